// One account's archive: the folder of message files and the SQLite index over them.
//
// The message files are the archive; the index can always be made again from them (Rebuild).
// Every public method of Store may be called from any thread: each takes the store's lock for its
// whole run, from its first statement to the end of its transaction, so one operation's statements
// never land inside another's transaction on the shared connection. Methods of a closed store fail
// with ErrClosed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "archive/mbox.h"
#include "archive/mime.h"
#include "archive/ics.h"
#include "archive/query.h"
#include "archive/vcard.h"

struct sqlite3;
struct fts5_api;

namespace ambervale::archive {

namespace db {
class Cache;
}

namespace fs = std::filesystem;

// A message file that is not as it was saved: a link in its place, or a size other than the one
// recorded when it was saved. The payload of ReadSaved's error.
struct Changed {
  std::string Path;  // relative to the account folder
  std::string How;   // "0 bytes, 345 when saved", "a link in its place", ...
};

// The error of every method called after Close.
extern const Error ErrClosed;  // "the archive is closed"

// The account's totals.
struct Counts {
  int64_t Messages = 0;       // rows not deleted
  int64_t Deleted = 0;        // rows flagged deleted
  int64_t Bytes = 0;          // sizes of all rows, deleted ones included
  int64_t Contacts = 0;       // contacts of kind "contact"
  int64_t OtherContacts = 0;  // contacts of kind "other"
  int64_t Calendars = 0;
  int64_t Events = 0;  // events that are not cancelled
};

// One message's place in the archive, as snapshots keep it.
struct Entry {
  std::string ID;
  std::string Thread;
  int64_t Date = 0;    // internal date, ms since 1970
  std::string Labels;  // ids separated by single blanks, no outer blanks
  bool Deleted = false;
  std::string Path;  // relative to the account folder; never in JSON
  int64_t Size = -1;  // the file's size when it was saved, -1 when not known; never in JSON
};

// One label as the engine hands it over.
struct LabelName {
  std::string ID;
  std::string Name;
  std::string Type;
};

// One label with its counts over the messages that are not deleted.
struct LabelCount {
  std::string ID;
  std::string Name;
  std::string Type;
  int64_t Total = 0;
  int64_t Unread = 0;
};

// What SaveMessage stores beside the raw bytes.
struct MessageMeta {
  std::string ID;  // [0-9A-Za-z]+
  std::string Thread;
  std::vector<std::string> Labels;
  int64_t Date = 0;  // internal date, ms since 1970
  std::string Snippet;
  std::string Source;  // "gmail" when empty, or "takeout"
  bool Deleted = false;
};

// The four texts that the index keeps from a message's header.
struct HeaderSummary {
  std::string MessageID;
  std::string Subject;
  std::string Sender;
  std::string Recipients;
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
};

// One message as the application shows it: the row's fields, then the parsed ones.
struct View {
  Row row;
  std::string Cc;
  std::string ReplyTo;
  std::string MessageID;
  std::string References;
  std::string HTML;  // cid: references made data: URLs
  std::string Text;
  std::vector<Attachment> AttachmentList;
  bool AttachmentListNull = false;  // the file did not parse: the list is written as null
  bool Remote = false;
  std::string Path;  // full path of the .eml file
};

// What Rebuild did: files recorded, and how many of them the given entries knew.
struct RebuildCounts {
  int Recorded = 0;
  int Found = 0;
  int Skipped = 0;  // .eml names that are not regular files, or could not be read
  std::vector<std::string> NotIDs;  // .eml files (below the archive) whose names are no message id
  std::vector<std::string> IDs;     // RecordLoose only: the ids it recorded
};

class Store {
 public:
  // Opens (creating when missing) the archive in dir with its index at index.nosync/ambervale.db.
  static Result<std::shared_ptr<Store>> Open(const fs::path& dir, Clock& clock = Clock::Real());
  // Opens with the index at dbPath: moves an old index from dir/ambervale.db, sets a damaged index
  // aside as .damaged (the store is then Fresh), creates the schema and adds missing columns.
  static Result<std::shared_ptr<Store>> OpenAt(const fs::path& dir, const fs::path& dbPath,
                                               Clock& clock = Clock::Real());
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; later calls fail with ErrClosed.
  Result<void> Close();

  // True when the index did not exist before this open or was set aside as damaged.
  bool Fresh() const { return fresh_.load(); }
  const fs::path& Dir() const { return dir_; }

  // The state value of key; "" when absent.
  Result<std::string> Get(std::string_view key);
  // Stores value under key; an empty value removes the key.
  Result<void> Set(std::string_view key, std::string_view value);
  // The account's totals.
  Result<archive::Counts> Counts();
  // Calendars, and events whose stored status is not "cancelled" (unreadable JSON counts).
  Result<std::pair<int64_t, int64_t>> EventCount();
  // Makes the message rows and the search index again from the files under mail/. entries (from a
  // snapshot) give thread, labels, date and deleted flag; progress(i, n) is called every 200 files.
  // Files that are not regular or cannot be read are skipped (and counted). A recording error ends it; the counts so far ride on that error
  // (As<RebuildCounts>).
  Result<RebuildCounts> Rebuild(const std::map<std::string, Entry>& entries,
                                const std::function<void(int, int)>& progress = {});
  // Records, as Rebuild does with no entries, only the files under mail/ whose id has no row:
  // what a save cut short (a kill, a full disk) wrote without recording it.
  Result<RebuildCounts> RecordLoose(const std::function<void(int, int)>& progress = {});
  // Damage that the open's quick check cannot see shows later, as a statement failing with a
  // damaged-file code (Damaged) or the index contradicting itself. CheckDamage then runs the full
  // integrity check: an intact index answers nullopt; a damaged one is set aside beside itself as
  // <name>.damaged-<UTC time> (with its -wal and -shm), an empty index takes its place, the store
  // is Fresh, and the set-aside path is the answer. Message files are never touched.
  Result<std::optional<fs::path>> CheckDamage();

  // Sets a stored message's thread and labels (deleted flag untouched); a missing row is no error.
  Result<void> SetThread(std::string_view id, std::string_view thread,
                         const std::vector<std::string>& labels);

  // With false, recorded messages are left for IndexPending instead of being indexed at once
  // (bulk loads, and measuring the store without the index). On by default.
  void SetIndexOnRecord(bool on) { indexOnRecord_.store(on); }

  // Messages and labels ---------------------------------------------------------------------

  // Writes raw to mail/YYYY/MM/<id>.eml (UTC month of the date), then records and indexes it.
  // Refuses an id that is not [0-9A-Za-z]+. The file stays when the row cannot be written.
  // Returns once the file and its row are durable. Concurrent calls are committed in groups: one
  // caller syncs every file of the group; one then renames them into place and syncs their
  // folders while the next group's files sync; one then writes the rows of the synced and named
  // files, in slices of their own transactions, the store's lock let go between them (never held
  // while files sync). A failed sync fails every call of its group, and none of them leaves a row
  // or a file.
  Result<void> SaveMessage(std::string_view raw, const MessageMeta& meta);
  // One message handed to SaveMessages; raw and meta stay the caller's until the call returns.
  struct Outgoing {
    std::string_view Raw;
    const MessageMeta& Meta;
  };
  // SaveMessage for many messages of one caller (an import reading a mailbox): they join the
  // groups together, and the call returns once every one of them is durable or failed. The result
  // of each, in order.
  std::vector<Result<void>> SaveMessages(const std::vector<Outgoing>& msgs);
  // How SaveMessage makes a group of written temporaries durable: writeback started for all of
  // them, then one sync of their file system. Tests replace it to see or fail the syncs.
  using FileSync = std::function<Result<void>(const std::vector<int>& fds)>;
  void SetFileSync(FileSync sync);
  // Hears, one line each, of what the store did on its own that a person should know of: an odd
  // entry in a message file's place set aside. Called from the thread that did it, no lock held.
  using Notes = std::function<void(const std::string& line)>;
  void SetNotes(Notes notes);
  // Every stored id: true when not deleted, false when flagged deleted.
  Result<std::map<std::string, bool>> Known();
  // Whether the row exists and its file is on disk.
  Result<bool> Has(std::string_view id);
  // Replaces the label set and clears the deleted flag; false when there is no such row.
  Result<bool> SetLabels(std::string_view id, const std::vector<std::string>& labels);
  // Flags each id deleted in order; stops at the first error (earlier ids stay flagged).
  Result<void> MarkDeleted(const std::vector<std::string>& ids);
  // Replaces the label table in one transaction.
  Result<void> SetLabelNames(const std::vector<LabelName>& labels);
  // Label id → name.
  Result<std::map<std::string, std::string>> LabelNames();
  // Ids of all rows (deleted or not) whose label set holds the label.
  Result<std::set<std::string>> WithLabel(std::string_view label);
  // Adds and removes labels of each message, keeping the old order; unreadable rows are skipped.
  Result<void> AdjustLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                            const std::vector<std::string>& remove);
  // Every label with its counts, sorted by lower-cased name (then id); mail in Trash or Spam
  // counts only under TRASH and SPAM.
  Result<std::vector<LabelCount>> LabelCounts();

  // Search ------------------------------------------------------------------------------------

  // Indexes up to n rows not yet indexed, oldest first; an unreadable file is marked indexed.
  // Writes in transactions of about 2 MB of index text each. Stops between messages when ctx
  // ends (with ctx's error). Returns how many rows were handled.
  Result<int> IndexPending(const Context& ctx, int n);
  // The n the indexer passes: large enough that a catch-up writes full transactions.
  static constexpr int kIndexBatch = 2000;
  // One page of matches of the query and the number of all matches. Mail in Trash or Spam is
  // left out unless a label of the query is TRASH or SPAM, or the query is of deleted mail.
  // Searches read through a connection of their own under a lock of their own, beside the
  // writes; one search runs at a time. Ends with ctx's error soon after ctx ends.
  Result<Results> Search(const Query& q, const Context& ctx = Context::Background());
  // Drops the matches kept from earlier searches (they are also dropped by any change to the
  // index): the next search reads everything again, as a first search does.
  void ForgetSearches();
  // Short prefixes (one to three letters) have the rows of each column kept as bits beside the
  // full-text index, written with it. An index made before them gains them here, up to n
  // full-text rows a call, oldest first; searches use them once every row is in. True when done.
  Result<bool> BuildPrefixes(int n);
  static constexpr int kPrefixBatch = 500;
  // Each row keeps the keys a sort by sender or subject orders by (SenderKey, SubjectKey), with
  // indexes of both orders and of the rows with attachments. An index made before them gains
  // them here, up to n rows a call, oldest first, and the indexes once every row has its keys;
  // searches sort by the fields until then. True when done.
  Result<bool> BuildSortKeys(int n);
  static constexpr int kSortKeyBatch = 2000;
  // Every search as one SQL statement of all its conditions, for tests that hold the plans to it.
  void SetPlainSearches(bool on) { plainSearches_ = on; }

  // Message view --------------------------------------------------------------------------------

  // The message as the application shows it; "no message %s" when there is no row.
  Result<View> Message(std::string_view id);
  // Writes attachment n of the message to its AttachmentPath and returns that path.
  Result<fs::path> AttachmentFile(std::string_view id, int n, const fs::path& folder);
  // The stored message of that id, parsed; "no message %s" when there is no row.
  Result<Parsed> ParseMessage(std::string_view id);

  // Contacts and calendars — contacts.cpp, calendars.cpp, occurrences.cpp

  // Stores the person JSON as given under kind ("contact" or "other"), keyed by its resourceName;
  // fails, storing nothing, when the text is not a person.
  Result<void> SaveContact(std::string_view kind, std::string_view person);
  // Deletes the contact row (its photo row stays); an absent row is no error.
  Result<void> DeleteContact(std::string_view resourceName);
  // Deletes every contact of kind whose resource name is not in keep; the number deleted.
  Result<int> DeleteContactsExcept(std::string_view kind, const std::set<std::string>& keep);
  // The stored person texts of kind, by name without regard to ASCII case, then resource name.
  Result<std::vector<std::string>> Contacts(std::string_view kind);
  // The photo address the person should have (first primary custom photo, else the last custom
  // one, else "") and the address of the stored photo; two empty texts for undecodable JSON.
  std::pair<std::string, std::string> PhotoURL(std::string_view person);
  // Stores the contact's photo downloaded from url; with no picture, deletes the photo row.
  Result<void> SavePhoto(std::string_view resourceName, std::string_view url,
                         const std::optional<std::string>& picture);
  // The app's contact list: contacts of kind "contact", named ones first, filtered by the
  // lower-cased query as a substring of name, e-mails, phone and organization.
  Result<std::vector<ContactRow>> ContactRows(std::string_view query);
  // The stored person text and photo bytes (empty when none); "no contact <name>" when absent.
  Result<std::pair<std::string, std::string>> Contact(std::string_view resourceName);
  // Writes contacts.vcf, or other-contacts.vcf for kind "other", atomically, one card at a time;
  // the number of stored contacts of kind. groupNames maps contact groups to shown names.
  Result<int> WriteVCards(std::string_view kind, const std::map<std::string, std::string>& groupNames);

  // Brings the stored calendars in line with the provider's list of entries; the ids removed with
  // their events and files. A list with an entry that cannot be read removes nothing.
  Result<std::vector<std::string>> SetCalendars(const std::vector<std::string>& entries);
  // Every stored calendar, by stored name without regard to ASCII case.
  Result<std::vector<Calendar>> Calendars();
  // Stores the event JSON as given; fails, storing nothing, when the text is not an event.
  Result<void> SaveEvent(std::string_view calendarID, std::string_view event);
  // Deletes one event; an absent row is no error.
  Result<void> DeleteEvent(std::string_view calendarID, std::string_view eventID);
  // Deletes the calendar's events whose ids are not in keep; the number deleted.
  Result<int> DeleteEventsExcept(std::string_view calendarID, const std::set<std::string>& keep);
  // The calendar's file relative to the account folder, telling apart stored calendars whose
  // names give the same file name.
  Result<fs::path> CalendarFile(const Calendar& cal);
  // Writes the calendar's iCalendar file atomically; the number of events written.
  Result<int> WriteICS(const Calendar& cal);

  // The occurrences overlapping (from, to) of the calendars in the set (every calendar when the
  // set is empty), by start with all-day ones first on equal starts. note hears once of each
  // series that needs too many steps and is shown once instead.
  Result<std::vector<Occurrence>> Occurrences(Time from, Time to,
                                              const std::set<std::string>& calendars,
                                              const std::function<void(const std::string&)>& note = {});
  // Every stored calendar as the app lists it, in the order of Calendars.
  Result<std::vector<CalendarInfo>> CalendarInfos();
  // The stored start, end and recurrence of an event, read in the machine's zone.
  archive::SeriesTimes SeriesTimes(std::string_view calendarID, std::string_view eventID);

  // Exports — mbox.cpp, export.cpp
  // The exports read their rows under the lock and the message files without it, so the sync goes
  // on meanwhile; rows added after the selection are not in that export.

  // Every message row, ordered by internal date then id, label sets without their outer blanks.
  Result<std::vector<Entry>> Entries();
  // The bytes of other-contacts.vcf when kind is "other", else of contacts.vcf; a missing file
  // fails with an Errno payload of ENOENT.
  Result<std::string> VCards(std::string_view kind);
  // The bytes of the calendar's iCalendar file, at the place CalendarFile gives it.
  Result<std::string> ICS(const Calendar& cal);
  // Writes every message, deleted ones included, in the mbox form through a buffer of at least
  // 1 MiB and flushes it. The number written; the first unreadable file (named in the error) or
  // write error. With unread given, a file that cannot be read is left out and its error added
  // there instead; with changed given, a file changed since it was saved (ReadSaved) is left out
  // and named there instead of in unread.
  Result<int64_t> WriteAllMbox(Writer& w, std::vector<std::string>* unread = nullptr,
                               std::vector<Changed>* changed = nullptr);
  // Writes the mail of one label (the label whose id, else name, else name without regard to
  // case equals label; "" for all mail), deleted messages left out, to
  // folder/"<account folder name> - <SafeName(name)>.mbox" through a ".partial-" file renamed when
  // complete. "no label %q" when none matches; a failed export leaves no file of its own behind.
  // A message file changed since it was saved (ReadSaved) is left out and named in the answer's
  // changed.
  Result<MboxFile> ExportMbox(std::string_view label, const fs::path& folder);

 private:
  // Writes the rows that are not deleted and, when label is given, carry it.
  Result<int64_t> writeMbox(Writer& w, std::string_view label,
                            const std::map<std::string, std::string>& names, std::vector<Changed>* changed);
  // Writes the rows that meet where (an SQL condition of ours with args bound in order).
  Result<int64_t> writeMboxWhere(Writer& w, std::string_view where, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& names,
                                 std::vector<std::string>* unread = nullptr,
                                 std::vector<Changed>* changed = nullptr);

 protected:
  Store(fs::path dir, fs::path dbPath, sqlite3* db, bool fresh, Clock& clock);

  // Takes the store's lock; fails with ErrClosed once the store is closed. Every public method
  // starts here and keeps the lock until its last statement is done.
  Result<std::unique_lock<std::mutex>> lock();
  // Called without the lock by a writer that takes it again and again (the save's rows): lets a
  // caller waiting in lock() have it first, waiting at most 5 ms.
  void yieldToWaiters();
  // Whole seconds since 1970 from the store's clock (fetched_at, updated_at).
  int64_t now() const;

  // Rebuild's and RecordLoose's work: records the files below mail/ but those whose id skip holds.
  Result<RebuildCounts> recordFiles(const std::map<std::string, Entry>& entries,
                                    const std::map<std::string, bool>* skip,
                                    const std::function<void(int, int)>& progress);
  // Lock-free steps of SaveMessage and Rebuild; the caller holds mu_.
  // What record and index write, worked out from the bytes alone (no lock needed).
  struct IndexRow {
    HeaderSummary h;
    bool parsed = false;     // body and attachments filled (only when indexing)
    std::string body;        // the parsed text, capped
    std::string attachText;  // names of attachments that are not inline, each + " "
    int64_t count = 0;       // those attachments
  };
  static IndexRow indexRow(std::string_view raw, bool parse = true);
  // pre: the bytes' IndexRow when the caller already made it outside the lock.
  // record writes the row and index entry in a transaction of its own; recordIn and writeIndex
  // inside the caller's transaction.
  Result<void> record(std::string_view relPath, std::string_view raw, const MessageMeta& meta,
                      const IndexRow* pre = nullptr);
  Result<void> recordIn(std::string_view relPath, std::string_view raw, const MessageMeta& meta,
                        const IndexRow* pre);
  Result<void> index(std::string_view id, std::string_view raw);
  // Makes the message's rows in message_labels those of its label set; inside the transaction
  // that writes the set.
  Result<void> setLabelRows(int64_t rowid, std::string_view set, bool deleted);
  Result<void> writeIndex(std::string_view id, const IndexRow& r);
  // The same for the message row numbered rowid.
  Result<void> writeIndexAt(int64_t rowid, std::string_view id, const IndexRow& r);

  // One message of a SaveMessage call waiting for its group, and a group (messages.cpp).
  struct Save;
  struct SaveGroup;
  // Syncs a group's files; notes the failure of each that failed.
  void syncGroup(const std::vector<Save*>& group);
  // Names the synced files of groups and syncs their folders; notes each failure.
  void nameGroups(const std::vector<std::shared_ptr<SaveGroup>>& groups);
  // Moves the folder standing at a message file's place (full) to a free name beside it,
  // <name>.set-aside-<UTC time>[-n], and says so to the notes; false when it could not.
  bool setAsideEntry(const fs::path& full);
  void note(const std::string& line);
  // Writes the rows of the group's files once they are synced and named, in slices of their own
  // transactions; the lock is let go between slices.
  void writeRows(SaveGroup& group);

  // The error for an id the lookup missed: when a scan of the table finds the row after all, the
  // index contradicts itself and the error says the file is damaged (Damaged); mu_ held.
  Error missing(std::string_view id);

  const fs::path dir_;
  const fs::path dbPath_;
  std::atomic<bool> fresh_;
  Clock& clock_;
  std::mutex mu_;
  std::atomic<int> waiters_{0};  // callers in lock() that do not have mu_ yet
  sqlite3* db_;  // guarded by mu_; null once closed
  std::atomic<bool> indexOnRecord_{true};
  std::unique_ptr<db::Cache> stmts_;  // guarded by mu_; statements prepared once

  // Search: the matches of recent conditions, kept while the index is unchanged (search.cpp).
  // Searches use their own connection (opened at the first search, closed with the store or a
  // set-aside index) under searchMu_, never mu_; a writer may take searchMu_ while holding mu_.
  struct SearchCache;
  std::atomic<bool> plainSearches_{false};
  std::mutex searchMu_;
  sqlite3* reader_ = nullptr;                     // guarded by searchMu_
  std::unique_ptr<db::Cache> readStmts_;          // guarded by searchMu_
  std::shared_ptr<SearchCache> searchCache_;      // guarded by searchMu_
  bool readerClosed_ = false;                     // guarded by searchMu_: the store is closed
  void closeReader();                             // searchMu_ held
  Result<Results> search(const Query& q, SearchCache& cache, const Context& ctx);  // searchMu_ held, in a read transaction

  // Prefix bits (prefixes.cpp). What a written full-text row adds, inside its transaction: its
  // keys in the pending table, which searches read beside the bits until they are merged.
  class KeyMaker;
  std::shared_ptr<KeyMaker> keyMaker_;  // guarded by mu_; made from db_ when first needed
  KeyMaker* keyMaker();                 // null when the tokenizer is not at hand
  Result<void> notePrefixes(int64_t rowid, const IndexRow& r, bool replaced);
  // Merges the pending keys into the bits when at least min rows wait; inside a transaction.
  Result<void> mergePrefixes(int64_t min);
  // Inside one plain transaction (the indexer's): the keys of new rows are gathered in memory
  // and written once, before the commit (applyPrefixes), instead of waiting as pending rows.
  struct PrefixChanges;
  std::shared_ptr<PrefixChanges> gathered_;  // guarded by mu_; set while gathering
  void gatherPrefixes(bool on);
  Result<void> applyPrefixes();
  static constexpr int64_t kMergeRows = 512;

 private:
  // Group commit of SaveMessage (messages.cpp).
  std::mutex saveMu_;
  std::condition_variable saveCv_;
  std::vector<Save*> saveQueue_;                  // guarded by saveMu_: written, waiting for a sync
  std::deque<std::shared_ptr<SaveGroup>> rowQueue_;  // guarded by saveMu_: syncing or synced, rows not yet written
  std::deque<std::shared_ptr<SaveGroup>> nameQueue_;  // guarded by saveMu_: synced, waiting for their names
  bool syncing_ = false;                          // guarded by saveMu_: a caller is syncing a group
  bool naming_ = false;                           // guarded by saveMu_: a caller is naming groups
  bool writing_ = false;                          // guarded by saveMu_: a caller is writing rows
  FileSync fileSync_;                             // guarded by saveMu_
  std::mutex notesMu_;
  Notes notes_;                                   // guarded by notesMu_
  // False once Close began: SaveMessage refuses before writing a file, without waiting for the
  // lock that a group's rows may hold while their files sync.
  std::atomic<bool> open_{true};
};

// Whether a store error says the index file is damaged or not a database (SQLite's corrupt and
// not-a-database codes, also as the cause of another error).
bool Damaged(const Error& e);

// Whether id may be a message id: [0-9A-Za-z]+. The one rule of the store, the rebuild and the
// snapshot trees, since an id names files in all of them.
bool ValidMessageID(std::string_view id);
// Where a message's file lies below the account's folder: mail/YYYY/MM/<id>.eml by the UTC month
// of its internal date (in milliseconds).
std::string MessageFilePath(std::string_view id, int64_t dateMs);

// Whether dir already holds an account archive (mail, history, index.nosync or ambervale.db).
bool IsArchive(const fs::path& dir);

// A name safe as one file name: / \ : * ? " < > | and control characters become "-", a leading
// "." or an empty name gets "_" in front, and the name is cut to 255 bytes on a character boundary.
std::string SafeName(std::string_view name);
// Where attachment a of message id is written in folder: <id>/<SafeName(name)>, or
// <id>/<index>/<SafeName(name)> when an earlier attachment of the message has that file name.
fs::path AttachmentPath(const Parsed& p, const Attachment& a, std::string_view id, const fs::path& folder);

// Writes data to path as an AtomicFile (0600, through a .tmp- file beside it, the folder synced);
// creates missing folders (0755). On failure ("writing <path>: ...") no temporary is left and an
// old file is untouched.
Result<void> writeFile(const fs::path& path, std::string_view data);

// The message file rel of the account folder dir as it was saved: opened without following a link
// in its place and without blocking, a regular file of exactly size bytes (any size when size is
// negative). A link or another size fails with a Changed payload: "<path> has changed since it was
// saved (<how>)"; a folder "read <path>: Is a directory", another entry that is no regular file
// "<path> is not a regular file"; other failures keep errno as payload (ENOENT for a missing file).
Result<std::string> ReadSaved(const fs::path& dir, std::string_view rel, int64_t size);
// The same into out, whose memory is reused.
Result<void> ReadSavedInto(const fs::path& dir, std::string_view rel, int64_t size, std::string& out);
// The same checks without reading the bytes.
Result<void> CheckSaved(const fs::path& dir, std::string_view rel, int64_t size);
// Where each message of the account folder dir keeps its file and the size it was saved with
// (Entry's ID, Path and Size), read from its index on a read-only connection: for readers of an
// archive they did not open (the exports of past states). Fails when the index cannot be read.
Result<std::unordered_map<std::string, Entry>> SavedFiles(const fs::path& dir);
// Whether the error is of a message file that has changed since it was saved.
inline bool IsChanged(const Error& e) { return e.as<Changed>() != nullptr; }

// The label set: " " + ids joined by " " + " ", or " " for none.
std::string LabelSet(const std::vector<std::string>& ids);
// The ids of a label set (split at blanks).
std::vector<std::string> SplitLabels(std::string_view set);
// ids without those of remove, then the ids of add not there yet, in order; as AdjustLabels
// changes a message's labels.
std::vector<std::string> AdjustedLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                                        const std::vector<std::string>& remove);
// What a sort by sender orders by: the name as shown (DisplayName), case folded; by subject: the
// subject case folded. Each row keeps both; a merge of several accounts' pages orders by them too.
std::string SenderKey(std::string_view from);
std::string SubjectKey(std::string_view subject);
// What a sort by the recipients (Sent's and Drafts' To column) orders by: each recipient's name as
// shown (else the address), case folded, joined by ", ".
std::string RecipientsKey(std::string_view to);
// The LIKE pattern that tests a label set for one id: "% " + id + " %". The test is SQLite's LIKE
// (ASCII case folded, % and _ inside an id act as wildcards); SQL uses `labels LIKE ?`.
std::string LabelPattern(std::string_view id);
// The same test done outside SQL, matching LIKE's semantics.
bool HasLabel(std::string_view set, std::string_view id);

// Message id, subject, sender and recipients of a message, decoded; all empty when raw is not a
// message.
HeaderSummary headers(std::string_view raw);
// The same from a header block already read.
HeaderSummary headers(const Header& h);

// A plain-text preview: words joined by single spaces, over 200 bytes cut + "…".
std::string snippet(std::string_view text);
// The same expression with each prefix term replaced by the index's words of that prefix, ORed
// (the rows are the same). allExact is false when some prefix term stays (more than maxWords).
std::string exactTerms(sqlite3* db, std::string_view match, bool* allExact, size_t maxWords);
// FTS5's C interface on the connection (tokenizers, auxiliary functions); null when unavailable.
fts5_api* Fts5API(sqlite3* db);

void to_json(nlohmann::json& j, const Counts& c);
void to_json(nlohmann::ordered_json& j, const Counts& c);
void from_json(const nlohmann::json& j, Counts& c);
void to_json(nlohmann::json& j, const Entry& e);
void to_json(nlohmann::ordered_json& j, const Entry& e);
void from_json(const nlohmann::json& j, Entry& e);
void to_json(nlohmann::json& j, const LabelCount& c);
void to_json(nlohmann::ordered_json& j, const LabelCount& c);
void from_json(const nlohmann::json& j, Query& q);
void to_json(nlohmann::json& j, const Row& r);
void to_json(nlohmann::ordered_json& j, const Row& r);
void to_json(nlohmann::json& j, const Results& r);
void to_json(nlohmann::ordered_json& j, const Results& r);
void to_json(nlohmann::json& j, const View& v);
void to_json(nlohmann::ordered_json& j, const View& v);

}  // namespace ambervale::archive
