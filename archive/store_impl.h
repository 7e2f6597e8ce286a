// The workings of Store, for archive/'s own files: the one connection and its lock, the group
// commit of saves, the search reader and its kept matches, the prefix bits' makers, and the
// helpers the implementation files share. A caller outside archive/ holds a Store (store.h).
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
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "archive/export/mbox.h"
#include "archive/mime/mime.h"
#include "archive/search/query.h"
#include "archive/store.h"

struct sqlite3;
struct fts5_api;

namespace ambervale::archive {

namespace db {
class Cache;
class Stmt;
}  // namespace db

// The four texts that the index keeps from a message's header.
struct HeaderSummary {
  std::string MessageID;
  std::string Subject;
  std::string Sender;
  std::string Recipients;
};

class StoreImpl final : public Store {
 public:
  StoreImpl(fs::path dir, fs::path dbPath, sqlite3* db, bool fresh, Clock& clock);
  ~StoreImpl() override;

  // Store
  Result<void> Close() override;
  bool Fresh() const override { return fresh_.load(); }
  const fs::path& Dir() const override { return dir_; }
  Result<std::string> Get(std::string_view key) override;
  Result<void> Set(std::string_view key, std::string_view value) override;
  Result<archive::Counts> Counts() override;
  Result<RebuildCounts> Rebuild(const std::map<std::string, Entry>& entries,
                                const std::function<void(int, int)>& progress = {}) override;
  Result<RebuildCounts> RecordLoose(const std::function<void(int, int)>& progress = {}) override;
  Result<std::optional<fs::path>> CheckDamage() override;
  void SetIndexOnRecord(bool on) override { indexOnRecord_.store(on); }

  // MailStore
  Result<void> SaveMessage(std::string_view raw, const MessageMeta& meta) override;
  std::vector<Result<void>> SaveMessages(const std::vector<Outgoing>& msgs) override;
  void SetFileSync(FileSync sync) override;
  void SetNotes(Notes notes) override;
  Result<std::map<std::string, bool>> Known() override;
  Result<bool> Has(std::string_view id) override;
  Result<void> SetThread(std::string_view id, std::string_view thread,
                         const std::vector<std::string>& labels) override;
  Result<bool> SetLabels(std::string_view id, const std::vector<std::string>& labels) override;
  Result<void> MarkDeleted(const std::vector<std::string>& ids) override;
  Result<void> SetLabelNames(const std::vector<LabelName>& labels) override;
  Result<std::map<std::string, std::string>> LabelNames() override;
  Result<std::set<std::string>> WithLabel(std::string_view label) override;
  Result<void> AdjustLabels(const std::vector<std::string>& ids, const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) override;
  Result<std::vector<LabelCount>> LabelCounts() override;
  Result<FileCheck> CheckFiles(int64_t from, int n) override;
  Result<std::vector<std::string>> SetAsideChanged(const std::vector<std::string>& ids) override;
  Result<View> Message(std::string_view id, Parsed* parse = nullptr) override;
  Result<View> MessagePage(std::string_view id, const AttachmentWindow& window, bool bodies) override;
  Result<fs::path> AttachmentFile(std::string_view id, int n, const fs::path& folder) override;
  Result<Parsed> ParseMessage(std::string_view id) override;
  Result<std::vector<Entry>> Entries() override;
  Result<int64_t> WriteAllMbox(Writer& w, std::vector<std::string>* unread = nullptr,
                               std::vector<Changed>* changed = nullptr) override;
  Result<MboxFile> ExportMbox(std::string_view label, const fs::path& folder) override;

  // SearchStore
  Result<int> IndexPending(const Context& ctx, int n) override;
  Result<Results> Search(const Query& q, const Context& ctx = Context::Unbounded()) override;
  void ForgetSearches() override;
  Result<bool> BuildPrefixes(int n) override;
  Result<bool> BuildSortKeys(int n) override;
  Result<void> WarmSearches(int n) override;
  void SetPlainSearches(bool on) override { plainSearches_ = on; }

  // ContactStore
  Result<void> SaveContact(std::string_view kind, std::string_view person) override;
  Result<void> DeleteContact(std::string_view resourceName) override;
  Result<int> DeleteContactsExcept(std::string_view kind, const std::set<std::string>& keep) override;
  Result<std::vector<std::string>> Contacts(std::string_view kind) override;
  std::pair<std::string, std::string> PhotoURL(std::string_view person) override;
  Result<void> SavePhoto(std::string_view resourceName, std::string_view url,
                         const std::optional<std::string>& picture) override;
  Result<std::vector<ContactRow>> ContactRows(std::string_view query) override;
  Result<std::pair<std::string, std::string>> Contact(std::string_view resourceName) override;
  Result<int> WriteVCards(std::string_view kind, const std::map<std::string, std::string>& groupNames) override;
  Result<std::string> VCards(std::string_view kind) override;

  // CalendarStore
  Result<std::vector<std::string>> SetCalendars(const std::vector<std::string>& entries) override;
  Result<std::vector<Calendar>> Calendars() override;
  Result<std::pair<int64_t, int64_t>> EventCount() override;
  Result<void> SaveEvent(std::string_view calendarID, std::string_view event) override;
  Result<void> DeleteEvent(std::string_view calendarID, std::string_view eventID) override;
  Result<int> DeleteEventsExcept(std::string_view calendarID, const std::set<std::string>& keep) override;
  Result<fs::path> CalendarFile(const Calendar& cal) override;
  Result<int> WriteICS(const Calendar& cal) override;
  Result<std::string> ICS(const Calendar& cal) override;
  Result<std::vector<Occurrence>> Occurrences(Time from, Time to, const std::set<std::string>& calendars,
                                              const std::function<void(const std::string&)>& note = {}) override;
  Result<std::vector<CalendarInfo>> CalendarInfos() override;
  archive::SeriesTimes SeriesTimes(std::string_view calendarID, std::string_view eventID) override;

  // What record and index write, worked out from the bytes alone (no lock needed); also what the
  // index bench inserts bare.
  struct IndexRow {
    HeaderSummary h;
    bool parsed = false;     // body and attachments filled (only when indexing)
    std::string body;        // the parsed text, capped
    std::string attachText;  // names of attachments that are not inline, each + " "
    int64_t count = 0;       // those attachments
    uint64_t digest = 0;     // FileDigest of the bytes
  };
  static IndexRow indexRow(std::string_view raw, bool parse = true);

 private:
  // Writes the rows that are not deleted and, when label is given, carry it.
  Result<int64_t> writeMbox(Writer& w, std::string_view label, const std::map<std::string, std::string>& names,
                            std::vector<std::string>* unread, std::vector<Changed>* changed);
  // Writes the rows that meet where (an SQL condition of ours with args bound in order).
  Result<int64_t> writeMboxWhere(Writer& w, std::string_view where, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& names,
                                 std::vector<std::string>* unread = nullptr,
                                 std::vector<Changed>* changed = nullptr);

  // Takes the store's lock; fails with kArchiveClosed once the store is closed. Every public method
  // starts here and keeps the lock until its last statement is done.
  Result<std::unique_lock<std::mutex>> lock();
  // Called without the lock by a writer that takes it again and again (the save's rows): lets a
  // caller waiting in lock() have it first, waiting at most 5 ms.
  void yieldToWaiters();
  // Whole seconds since 1970 from the store's clock (fetched_at, updated_at).
  int64_t now() const;
  // A batch build's cursor, kept in its state row: the rowid it goes on from (0 before its first
  // batch, or over a value not ours: built again from the start), or nullopt once it is done
  // ('all'). mu_ held.
  Result<std::optional<int64_t>> buildCursor(std::string_view key);
  // Stores the cursor after a batch: 'all' when done, else next. mu_ held, in the batch's transaction.
  Result<void> setBuildCursor(std::string_view key, bool done, int64_t next);

  // Rebuild's and RecordLoose's work: records the files below mail/ but those whose id skip holds.
  Result<RebuildCounts> recordFiles(const std::map<std::string, Entry>& entries,
                                    const std::map<std::string, bool>* skip,
                                    const std::function<void(int, int)>& progress);
  // Lock-free steps of SaveMessage and Rebuild; the caller holds mu_.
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
  // Moves the folder standing at a message file's place (full), or with how given the changed
  // entry there, to a free name beside it, <name>.set-aside-<UTC time>[-n], and says so to the
  // notes; false when it could not. placeMu_ held.
  bool setAsideEntry(const fs::path& full, std::string_view how = {});
  void note(const std::string& line);
  // Writes the rows of the group's files once they are synced and named, in slices of their own
  // transactions; the lock is let go between slices.
  void writeRows(SaveGroup& group);

  // The error for an id the lookup missed: when a scan of the table finds the row after all, the
  // index contradicts itself and the error says the file is damaged (Damaged); mu_ held.
  Error missing(std::string_view id);
  // Message and MessagePage: the view of the attachments window names (the bodies made only with
  // bodies), its parse moved to parse when given.
  Result<View> view(std::string_view id, Parsed* parse, const AttachmentWindow& window, bool bodies);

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
  uint64_t readerCloses_ = 0;                     // guarded by searchMu_: closeReader's calls
  void closeReader();                             // searchMu_ held
  Result<void> openReader();                      // searchMu_ held: opens reader_ when not open
  Result<Results> search(const Query& q, SearchCache& cache, const Context& ctx);  // searchMu_ held, in a read transaction

  // Prefix bits (prefixes.cpp). What a written full-text row adds, inside its transaction: its
  // keys in the pending table, which searches read beside the bits until they are merged.
  class KeyMaker;
  std::shared_ptr<KeyMaker> keyMaker_;  // guarded by mu_; made from db_ when first needed
  KeyMaker* keyMaker();                 // null when the tokenizer is not at hand
  Result<void> notePrefixes(int64_t rowid, const IndexRow& r, bool replaced);
  // Adds the words of a full-text row's address columns to those the columns have held (kept
  // for good: a word no row holds any more only costs a search a look).
  Result<void> noteColumnWords(KeyMaker& km, std::string_view sender, std::string_view recipients);
  Result<bool> buildKeys(const char* state, const char* select, int n,
                         const std::function<Result<std::string>(KeyMaker&, db::Stmt&)>& keysOf,
                         const std::function<Result<void>()>& begin = {});
  // Merges the pending keys into the bits when at least min rows wait; inside a transaction.
  Result<void> mergePrefixes(int64_t min);
  // Inside one plain transaction (the indexer's): the keys of new rows are gathered in memory
  // and written once, before the commit (applyPrefixes), instead of waiting as pending rows.
  struct PrefixChanges;
  std::shared_ptr<PrefixChanges> gathered_;  // guarded by mu_; set while gathering
  void gatherPrefixes(bool on);
  Result<void> applyPrefixes();
  static constexpr int64_t kMergeRows = 512;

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
  // Held while a save names its files and while a changed file is set aside: a file a save has
  // put in place, whose row is not written yet, is never taken for a changed one.
  std::mutex placeMu_;
  std::multiset<std::string> placing_;            // guarded by placeMu_: ids named, rows not yet written
  // False once Close began: SaveMessage refuses before writing a file, without waiting for the
  // lock that a group's rows may hold while their files sync.
  std::atomic<bool> open_{true};
};

// Writes data to path as an AtomicFile (0600, through a .tmp- file beside it, the folder synced);
// creates missing folders (0755). On failure ("writing <path>: ...") no temporary is left and an
// old file is untouched.
Result<void> writeFile(const fs::path& path, std::string_view data);

// The digest in column col of a row that joins message_digests; none for a NULL.
std::optional<uint64_t> DigestAt(const db::Stmt& st, int col);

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

}  // namespace ambervale::archive
