// One account's archive: the folder of message files and the SQLite index over them.
//
// The message files are the archive; the index can always be made again from them (Rebuild).
// Store is that archive whole: opening, state, counts, rebuild and damage here, and the faces it
// shows of the same index in headers of their own: MailStore (messages, labels, the message view,
// mbox), SearchStore (the full-text index and searches), ContactStore and CalendarStore. A part of
// the program that needs only one face may take it, but there is one store, one connection and
// one lock behind them all; the workings are archive/'s own (store_impl.h).
//
// Every public method of every face may be called from any thread: each takes the store's lock for
// its whole run, from its first statement to the end of its transaction, so one operation's
// statements never land inside another's transaction on the shared connection. Searches alone read
// beside it (SearchStore). Methods of a closed store fail with kArchiveClosed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "archive/calendar/calendar_store.h"
#include "archive/contacts/contact_store.h"
#include "archive/mail_store.h"
#include "archive/search/search_store.h"

namespace ambervale::archive {

namespace fs = std::filesystem;

// The error of every method called after Close.
extern const Error kArchiveClosed;  // "the archive is closed"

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

// What Rebuild did: files recorded, and how many of them the given entries knew.
struct RebuildCounts {
  int Recorded = 0;
  int Found = 0;
  int Skipped = 0;  // .eml names that are not regular files, or could not be read
  std::vector<std::string> NotIDs;  // .eml files (below the archive) whose names are no message id
  std::vector<std::string> IDs;     // RecordLoose only: the ids it recorded
};

class Store : public MailStore, public SearchStore, public ContactStore, public CalendarStore {
 public:
  // Opens (creating when missing) the archive in dir with its index at index.nosync/ambervale.db.
  static Result<std::shared_ptr<Store>> Open(const fs::path& dir, Clock& clock = Clock::Real());
  // Opens with the index at dbPath: moves an old index from dir/ambervale.db, sets a damaged index
  // aside as .damaged (the store is then Fresh), creates the schema and adds missing columns.
  static Result<std::shared_ptr<Store>> OpenAt(const fs::path& dir, const fs::path& dbPath,
                                               Clock& clock = Clock::Real());
  // Opens the archive of one account (its lower-cased address): an index that names another
  // account is set aside as .other-account (the store is then Fresh); one that names none (older,
  // or new) is given this one's.
  static Result<std::shared_ptr<Store>> OpenFor(const fs::path& dir, std::string_view account,
                                                Clock& clock = Clock::Real());
  // Closes the store when the last holder lets go.
  ~Store() override = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; later calls fail with kArchiveClosed.
  virtual Result<void> Close() = 0;

  // True when the index did not exist before this open or was set aside as damaged.
  virtual bool Fresh() const = 0;
  virtual const fs::path& Dir() const = 0;

  // The state value of key; "" when absent.
  virtual Result<std::string> Get(std::string_view key) = 0;
  // Stores value under key; an empty value removes the key.
  virtual Result<void> Set(std::string_view key, std::string_view value) = 0;
  // The account's totals.
  virtual Result<archive::Counts> Counts() = 0;
  // Makes the message rows and the search index again from the files under mail/. entries (from a
  // snapshot) give thread, labels, date and deleted flag; progress(i, n) is called every 200 files.
  // Files that are not regular or cannot be read are skipped (and counted). A recording error ends it; the counts so far ride on that error
  // (As<RebuildCounts>).
  virtual Result<RebuildCounts> Rebuild(const std::map<std::string, Entry>& entries,
                                        const std::function<void(int, int)>& progress = {}) = 0;
  // Records, as Rebuild does with no entries, only the files under mail/ whose id has no row:
  // what a save cut short (a kill, a full disk) wrote without recording it.
  virtual Result<RebuildCounts> RecordLoose(const std::function<void(int, int)>& progress = {}) = 0;
  // Damage that the open's quick check cannot see shows later, as a statement failing with a
  // damaged-file code (Damaged) or the index contradicting itself. CheckDamage then runs the full
  // integrity check: an intact index answers nullopt; a damaged one is set aside beside itself as
  // <name>.damaged-<UTC time> (with its -wal and -shm), an empty index takes its place, the store
  // is Fresh, and the set-aside path is the answer. Message files are never touched.
  virtual Result<std::optional<fs::path>> CheckDamage() = 0;

  // With false, recorded messages are left for IndexPending instead of being indexed at once
  // (bulk loads, and measuring the store without the index). On by default.
  virtual void SetIndexOnRecord(bool on) = 0;

 protected:
  Store() = default;
};

// Whether a store error says the index file is damaged or not a database (SQLite's corrupt and
// not-a-database codes, also as the cause of another error).
bool Damaged(const Error& e);

// Whether dir already holds an account archive (mail, history, index.nosync or ambervale.db).
bool IsArchive(const fs::path& dir);

// A name safe as one file name: / \ : * ? " < > | and control characters become "-", a leading
// "." or an empty name gets "_" in front, and the name is cut to 255 bytes on a character boundary.
std::string SafeName(std::string_view name);

void to_json(nlohmann::json& j, const Counts& c);
void to_json(nlohmann::ordered_json& j, const Counts& c);
void from_json(const nlohmann::json& j, Counts& c);

}  // namespace ambervale::archive
