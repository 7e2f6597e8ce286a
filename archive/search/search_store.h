// The search face of an account's store: the full-text index over the message rows, what is kept
// beside it (the prefix bits, the sort keys), and the searches that read them.
//
// Rows are indexed as they are recorded, or later by IndexPending when recording was told not to.
// Searches read through a connection of their own under a lock of their own, beside the writes on
// the store's connection; everything else follows the store's lock rule (store.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/error.h"

namespace ambervale::archive {

// Where a message stands in a search's order: the key of its order (SenderKey, SubjectKey or
// RecipientsKey of its field; empty in the date order), its date and id.
struct Mark {
  std::string Key;
  int64_t Date = 0;
  std::string ID;
};

// One search.
struct Query {
  std::string Text;
  std::string Label;
  std::string LabelName;
  std::vector<std::string> Without;
  bool Deleted = false;
  bool Unread = false;
  bool Starred = false;
  bool Attachments = false;
  std::string Sort;  // "from", "to" (the recipients), "subject", else by date
  bool Ascending = false;
  int64_t Offset = 0;
  int64_t Limit = 0;  // below 1: 200; at most 20000
  // Messages (ids) whose places among the matches the results say (a message that is no match has
  // none), and marks of other accounts' messages before which the matches are counted, those of
  // the same key and date too when Ties (an account before the mark's in a merge).
  std::vector<std::string> Find;
  struct Before {
    Mark At;
    bool Ties = false;
  };
  std::vector<Before> Count;
  // The account's own addresses (its own and its send-as ones), which "me" of to:, cc: and from:
  // stands for; filled by the engine, not read from a request. Empty: "me" is a word.
  std::vector<std::string> Me;
};

// A message of Query::Find among the matches: how many come before it in the order.
struct Place {
  std::string Account;  // filled by the engine
  std::string ID;
  int64_t At = 0;
  Mark Where;  // its key, date and id
};

// One message of a result list.
struct Row {
  std::string Account;  // filled by the engine
  std::string ID;
  std::string Thread;
  int64_t Date = 0;
  std::string From;    // the stored sender
  std::string Sender;  // DisplayName of From
  std::string To;
  std::string Subject;
  std::string Snippet;
  std::vector<std::string> Labels;
  bool Unread = false;
  bool Starred = false;
  int64_t Attachments = 0;
  bool Deleted = false;
};

struct Results {
  std::vector<Row> Rows;
  int64_t Total = 0;
  std::vector<Place> Places;  // in the order of Query::Find
  std::vector<int64_t> Before;  // one for each of Query::Count
};

class SearchStore {
 public:
  virtual ~SearchStore() = default;

  // Indexes up to n rows not yet indexed, oldest first; an unreadable file is marked indexed.
  // Writes in transactions of about 2 MB of index text each. Stops between messages when ctx
  // ends (with ctx's error). Returns how many rows were handled.
  virtual Result<int> IndexPending(const Context& ctx, int n) = 0;
  // The n the indexer passes: large enough that a catch-up writes full transactions.
  static constexpr int kIndexBatch = 2000;
  // One page of matches of the query and the number of all matches. Mail in Trash or Spam is
  // left out unless a label of the query is TRASH or SPAM, or the query is of deleted mail.
  // Searches read through a connection of their own under a lock of their own, beside the
  // writes; one search runs at a time. Ends with ctx's error soon after ctx ends.
  virtual Result<Results> Search(const Query& q, const Context& ctx = Context::Unbounded()) = 0;
  // Drops the matches kept from earlier searches (they are also dropped by any change to the
  // index): the next search reads everything again, as a first search does.
  virtual void ForgetSearches() = 0;
  // Short prefixes (one to three letters) have the rows of each column kept as bits beside the
  // full-text index, written with it. An index made before them gains them here, up to n
  // full-text rows a call, oldest first; searches use them once every row is in. True when done.
  virtual Result<bool> BuildPrefixes(int n) = 0;
  static constexpr int kPrefixBatch = 500;
  // Each row keeps the keys a sort by sender or subject orders by (SenderKey, SubjectKey), with
  // indexes of both orders and of the rows with attachments. An index made before them gains
  // them here, up to n rows a call, oldest first, and the indexes once every row has its keys;
  // searches sort by the fields until then. True when done.
  virtual Result<bool> BuildSortKeys(int n) = 0;
  static constexpr int kSortKeyBatch = 2000;
  // Reads into the searches' memory what a first search after a change needs to put few matches in
  // date order without reading their rows: each row's date (n rows a statement), kept while no
  // row's date changes (rows added later are read as they come); then the rows of the Inbox, of
  // Trash and Spam and of the deleted mail, kept while those stay. Reads on a connection of its
  // own beside the searches.
  virtual Result<void> WarmSearches(int n = kWarmStep) = 0;
  static constexpr int kWarmStep = 100000;
  // Every search as one SQL statement of all its conditions, for tests that hold the plans to it.
  virtual void SetPlainSearches(bool on) = 0;
};

// What a sort by sender orders by: the name as shown (DisplayName), case folded; by subject: the
// subject case folded. Each row keeps both; a merge of several accounts' pages orders by them too.
std::string SenderKey(std::string_view from);
std::string SubjectKey(std::string_view subject);
// What a sort by the recipients (Sent's and Drafts' To column) orders by: each recipient's name as
// shown (else the address), case folded, joined by ", ".
std::string RecipientsKey(std::string_view to);

void from_json(const nlohmann::json& j, Query& q);
void to_json(nlohmann::json& j, const Row& r);
void to_json(nlohmann::ordered_json& j, const Row& r);
void to_json(nlohmann::json& j, const Results& r);
void to_json(nlohmann::ordered_json& j, const Results& r);

}  // namespace ambervale::archive
