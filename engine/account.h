// One running account: its open store, its signed-in client, its live status and its tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "archive/store.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/account_host.h"
#include "engine/config.h"
#include "engine/edits/edits.h"
#include "engine/status.h"
#include "engine/sync/mail_changes.h"
#include "google/client.h"

namespace ambervale::engine {

class Engine;
class Sink;

// Picks one side record (contacts, calendars, settings) from a status.
using SidePicker = SideStatus AccountStatus::*;
// One round of a side loop's or the mail loop's work.
using Work = std::function<Result<void>(const Context&)>;

// The mailbox's labels as a full sync reads them: message id → label ids, label id → name.
struct MailLabels {
  std::map<std::string, std::vector<std::string>> byMessage;
  std::map<std::string, std::string> names;
};

class Account : public std::enable_shared_from_this<Account> {
 public:
  Account(AccountHost& host, std::string email);
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string& email() const { return email_; }

  // Status ------------------------------------------------------------------------------------

  // Runs fn on the live status under the status mutex; fn must only assign fields.
  void updateStatus(const std::function<void(AccountStatus&)>& fn);
  // A copy of the live status with its words filled in (outside the lock).
  AccountStatus Status();
  // Phase, done and total; the state becomes "syncing" unless the phase is "Looking for changes"
  // or the account is "choosing" or "importing".
  void progress(std::string_view phase, int64_t done, int64_t total);
  // Phase and done of one side record.
  void sideProgress(SidePicker side, std::string_view phase, int64_t done);
  // The client's learned budget into limit; kept in the store when it moved by more than 1 %.
  void noteLimit();
  // The client learned a budget of unitsAMinute from a refusal: logged as messages a minute, then
  // noteLimit.
  void limitLearned(double unitsAMinute);
  // Has the free task read the store's volume again, without waiting for it: a disk slow to answer
  // holds up no caller, one read runs at a time and asks meanwhile make one more. The status keeps
  // the last figure read.
  void freshenFree() { freeKick_.offer(); }

  // The open store (or the face of it a service takes) or nullptr; the client or nullptr. Set
  // before start, fixed afterwards.
  template <class Face = archive::Store>
  std::shared_ptr<Face> store() const {
    return store_;
  }
  std::shared_ptr<google::Client> client() const { return client_; }

  // Life -----------------------------------------------------------------------------------------

  // Launches the nine tasks and the waiter that closes done once they all ended.
  void start(const Context& ctx);
  // Ends everything the account launched (waits for it) and closes its store; callers on other
  // threads meanwhile wait for the same end.
  void stop();
  // Wakes the mail loop and the three side loops.
  void SyncNow();
  void kickHistory() { historyKick_.offer(); }
  // "<email>: <text>" into the engine's log.
  void log(const std::string& text) const;

  // Puts the work of the mail pass and of the three side loops in place (before the loops run);
  // an empty one is the account's own sync.
  void setWork(Work mail, Work contacts, Work calendars, Work settings);

  // The step the mail loop runs once before its first pass (a Takeout import).
  void setFirstStep(std::function<Result<void>(const Context&, Account&)> step) { then_ = std::move(step); }
  // The run-once step of a Takeout import of paths: importTakeout, its failure named as the
  // import's stop. A stop for a pause leaves it to go on at the resume.
  static std::function<Result<void>(const Context&, Account&)> takeoutStep(std::vector<std::filesystem::path> paths);

  // The mail loop, one side loop, the history task and the backup task; public for tests that
  // drive them on their own.
  void run(const Context& ctx);
  void runSide(const Context& ctx, WakeQueue& kick, SidePicker side, const Work& work);
  void runHistory(const Context& ctx);
  void runBackups(const Context& ctx);
  // Puts an open store in place before anything runs (the engine opens its own; tests bring one).
  void setStore(std::shared_ptr<archive::Store> st) { store_ = std::move(st); }

  // Snapshots and backups (snapshot_writer.cpp, history.cpp, backup.cpp) ------------------------

  // Adds one snapshot of the archive to tree when anything changed, and thins old ones; without
  // history it also copies each message the tree lacks and logs the run. A message file that
  // cannot be read (but exists) is left out, and note (when given) says which. Whether a snapshot
  // was written.
  Result<bool> backUp(const Context& ctx, const std::filesystem::path& tree, bool history,
                      const std::function<void(const std::string&)>& progress, std::string* note = nullptr);
  // The account's contacts, calendar and settings files by their path below Takeout/.
  Result<std::map<std::string, std::string>> takeoutFiles();
  // Makes the index again from the folder's files, with what the newest history snapshot knows.
  Result<void> rebuild();
  // A store error saying the index file is damaged (archive::Damaged) has the index checked in
  // full by a task of its own, one check at a time, and not again within 10 minutes of a check
  // that found it intact.
  void noteStoreError(const Error& e);
  // Puts a backup setting (or none) in force and wakes the backup task.
  void setBackup(const std::optional<BackupConfig>& cfg);
  // Writes the archive in the Takeout layout into sink (mail and settings, contacts, calendars,
  // each phase shown in the status's export), without closing it. A missing contacts or calendar
  // file is left out; ctx ending stops it after the mail. It reads through st, the account's own
  // store when null. A message file that cannot be read is left out, and note (when given) says
  // which, as a backup's does.
  Result<void> exportTakeout(const Context& ctx, Sink& sink, std::shared_ptr<archive::Store> st = nullptr,
                             std::string* note = nullptr);

  // Asks the backup task for a backup at its next turn, due or not, and wakes it.
  void backUpNow();
  // Whether start() ran, so the backup task is there to ask.
  bool started() const { return started_.load(); }

  // Pauses of the loops after n failures in a row (n ≥ 1).
  static std::chrono::microseconds mailRetry(int n);
  static std::chrono::microseconds sideRetry(int n, std::chrono::microseconds cap);

 private:
  // The engine assembles an account before anyone else sees it (status, store, client, the run-once
  // step, its first task, all without the locks) and holds its change lock across a mail action.
  friend class Engine;

  // Only the account's own code and the engine call these -------------------------------------

  // Shows text as the error of this run of the account: a sync that succeeds afterwards shows it
  // again instead of clearing it (a move or an import that failed stays in view until the user
  // acts, which starts the account afresh).
  void holdError(const std::string& text);
  // The store's counts into the status; nothing when they cannot be read.
  void refreshCounts();
  // Gmail refused a call that the client tries again after wait: an account that shows itself up
  // to date, starting or syncing shows "retrying" with the refusal and the retry's time meanwhile
  // (the next progress or the pass's end puts its own state back).
  void refused(const Error& refusal, std::chrono::microseconds wait);
  // The client's hook: Gmail answers again, so the error its failures left is over.
  void gmailAnswersAgain();
  // The mail loop's error after a failed pass: in words, and over once Gmail answers again when
  // it was Gmail's.
  void mailPassFailed(const Error& err);
  // noteLimit, then the free space of the store's volume.
  void updateFree();
  // Why there is no store, for a request that needs one: the open's failure in words ("<email>'s
  // archive cannot be opened: the index cannot be written"), else "<email> has no archive yet".
  Error noStore() const;
  // Message files found changed since they were saved (archive::Changed): the next mail pass
  // downloads them again while Gmail has them (their rows are not deleted). Wakes the mail loop.
  void noteChanged(const std::vector<std::string>& ids);
  // Said before a pause stops the account: an import it ends goes on at the resume.
  void pausing() { pausing_.store(true); }
  // A disk-full pause until until, a kick, or room on the archive's disk (looked at every
  // RoomEvery); false when ctx ended. Room that came back clears the pause's state and error.
  bool waitForRoom(const Context& ctx, Time until);
  // The full check; an index that fails it is set aside, made again from the folder (rebuild) and
  // its labels fetched again; the next mail pass compares everything with Gmail.
  Result<void> repairIndex();
  // The backup setting in force, or nullptr.
  std::shared_ptr<const BackupConfig> backupConfig() const { return backup_.load(); }
  // The account's backup tree under a setting: <dir>/<lower-case address>.
  std::filesystem::path backupTree(const BackupConfig& cfg) const;
  // Contacts, calendars and settings (contacts_sync.cpp, calendar_sync.cpp, settings_sync.cpp):
  // the side loops' work copies contacts and other contacts (with photos), every calendar's
  // events, and the Gmail settings into the archive; passes are incremental by sync token.
  Result<void> syncContacts(const Context& ctx);
  Result<void> syncCalendars(const Context& ctx);
  Result<void> syncSettings(const Context& ctx);
  // The contact groups of the last contacts sync: resource name → shown name; never null.
  std::shared_ptr<const std::map<std::string, std::string>> groups() const;
  // Brings the stored photo of a person in line with the photo its JSON names; fetch failures keep
  // the stored one.
  void contactPhoto(const Context& ctx, const std::string& resourceName, std::string_view person);
  // Rewrites contacts.vcf (a failure is logged) and refreshes the counts.
  void writeContacts();
  // Rewrites one calendar's iCalendar file (a failure is logged) and refreshes the counts.
  void writeCalendar(std::string_view calendarID);
  // The event edit settled against the stored series: a new series' rule, a whole series moved
  // by as much as its occurrence was (event_edits.cpp).
  Result<EventEdit> settleEventEdit(const EventEdit& edit);

  // Ends the tasks (waiting for them) but leaves the store open.
  void stopTasks();
  // Launches fn as one of the account's tasks (counted in wg_ when counted).
  void launch(const Context& ctx, std::function<void(const Context&)> fn, bool counted);
  Result<void> syncMail(const Context& ctx);
  void runIndexer(const Context& ctx);
  // The free task: each freshenFree, one read of the store's volume into the status.
  void runFree(const Context& ctx);
  // The store's volume's free bytes into the status; nothing when they cannot be read.
  void readFree();
  // The check of every message file against what its save recorded (file_check.cpp): a while after
  // the start, again once a week, at the lowest CPU and disk priority; one a kill cut short goes on
  // where it was at the next start. A file found changed is named and had again.
  void runFileCheck(const Context& ctx);
  void survey(const Context& ctx);
  Result<std::pair<int64_t, int64_t>> measure(const Context& ctx);
  // The folder, which held the archive, holds it no more (renamed away, its disk unplugged, an
  // empty one in its place): the account shows "unavailable" and has the engine start it again
  // (once), which waits for the folder. True when it is gone; the task asking then ends.
  bool folderGone();
  // Google took the sign-in back (why, logged): the account says it is signed out.
  void signedOutByGoogle(const Error& why);

  // Mail synchronisation (mail_sync*.cpp, fetch.cpp, room.cpp); the mail loop's thread only.
  // Label names from Gmail into the store.
  Result<void> syncLabels(const Context& ctx);
  // Lists the whole mailbox, downloads what is missing, marks what Gmail lost, then incremental.
  Result<void> fullSync(const Context& ctx);
  // Applies Gmail's history from start; historyId advances only when every download succeeded.
  Result<void> incremental(const Context& ctx, uint64_t start);
  // Downloads again the messages noteChanged named whose rows are not deleted; those it could not
  // wait for the next pass.
  Result<void> refetchChanged(const Context& ctx);
  // Every label's messages, label by label (spam only when kept); the first error, no tables.
  Result<MailLabels> labelsNow(const Context& ctx);
  // Downloads ids with the speed's workers; the first failure or errDiskFull is the answer.
  // kept (when given) runs after every hundred downloads and at the end, to keep the count made.
  Result<void> fetch(const Context& ctx, const std::vector<std::string>& ids, int64_t base, int64_t total,
                     const std::function<void()>& kept = {});
  // One message saved under id; one Gmail no longer has is marked deleted.
  // first: a person waits for it (a message just sent), ahead of the sync's downloads.
  Result<void> fetchOne(const Context& ctx, const std::string& id, bool first = false);
  // A message Gmail has just accepted from a send, stored with its labels at once, whatever
  // phase the sync is in (any thread); the full sync's listing then finds it there.
  Result<void> storeSent(const Context& ctx, const std::string& id);
  // Writes the labels that listing brought for id through write, with the actions taken since
  // the listing opened on top; an action that ran while write did is applied again after it.
  Result<void> writeListed(const ActionLog::Listing& listing, const std::string& id,
                           std::vector<std::string> labels,
                           const std::function<Result<void>(const std::vector<std::string>&)>& write);
  // "-in:spam" unless spam is kept.
  std::string listQuery() const;
  // Lists the whole mailbox (listQuery, spam and trash included) page by page: progress(phase,
  // listed so far, total) before each page, take(page) answers the count listed so far. A page
  // token given twice ends it with an error rather than listing for ever.
  Result<void> listAll(const Context& ctx, std::string_view phase, int64_t total,
                       const std::function<int64_t(const google::MessagePage&)>& take);
  // Sets needed (and the space note, logged, when it will not fit above the reserve).
  void forecast(int64_t n);
  // errDiskFull when the store's disk has less than bytes + the reserve; unknown room is room.
  Result<void> roomFor(int64_t bytes);
  // Before a message of bytes is written: errDiskFull unless it fits above the reserve beside the
  // messages other downloads are writing (unknown room is room). With claim its bytes count for
  // the others until unclaimRoom gives them back, once it is written (or not).
  Result<void> roomToWrite(int64_t bytes, bool claim);
  void unclaimRoom(int64_t bytes);
  // Bytes per stored message; below 50 messages the survey's average when one was carried over,
  // else 76800.
  int64_t averageSize();
  // The average message size the survey measured (or was carried over); 0 when none.
  int64_t surveyedSize();

  // Fills the archive from Takeout mailboxes (takeout_import.cpp): ImportTakeout's run-once step.
  // The state key takeoutImport is "1" from its first save until it ends without a failure, and
  // "paused" once a pause ended it (takeoutPaths then holds its paths, a JSON list).
  Result<void> importTakeout(const Context& ctx, const std::vector<std::filesystem::path>& paths);
  // The mail loop's first work: after a run that did not stop (the state key running still "1")
  // or an import that did not end (takeoutImport), records the message files that have no row;
  // says so when an import was left unfinished, and makes one a pause ended the run-once step.
  void recover();
  // Records the files without a row (Store::RecordLoose) and, when there were any, has the next
  // pass compare everything with Gmail; how many. One that fails (a full disk) is owed: the mail
  // loop tries again before a round once the disk has room.
  int recordLoose();
  // An owed reading-in, when the archive's disk has room above the reserve (or its room is unknown).
  void recordLooseOwed();
  Time labelsAt_ = kZeroTime;  // the last label refresh; the mail loop's thread only
  std::atomic<bool> labelsLost_{false};  // the index was made afresh: label names wanted again
  std::atomic<bool> repairing_{false};   // an index check is running
  std::atomic<Time> intactAt_{kZeroTime};   // the last check that found it intact

  // One page of contacts of a kind: (context, sync token, page token).
  using PeopleReader =
      std::function<Result<google::People>(const Context&, std::string_view, std::string_view)>;
  // One pass over a contact kind ("contact", "other"); a full pass for an empty token. The number
  // of changes; the sync token is stored only once the pass completed.
  Result<int> contactsPass(const Context& ctx, std::string_view kind, const PeopleReader& read,
                           std::string_view token);
  // One pass over a calendar's events, like contactsPass.
  Result<int> eventsPass(const Context& ctx, std::string_view token, const archive::Calendar& cal);
  mutable std::mutex groupsMu_;
  std::shared_ptr<const std::map<std::string, std::string>> groups_;  // guarded by groupsMu_

  AccountHost& host_;
  const std::string email_;
  std::shared_ptr<archive::Store> store_;
  std::optional<Error> openFailed_;  // why store_ could not be opened; set before start, fixed after
  std::shared_ptr<google::Client> client_;
  ContextMutex changing_;  // orders the incremental mail sync against mail actions
  ActionLog acted_;        // the actions a listing still on its way must not undo
  WakeQueue historyKick_;
  WakeQueue kick_;
  WakeQueue side_[3];  // contacts, calendars, settings
  WakeQueue backupKick_;
  WakeQueue freeKick_;  // see freshenFree
  std::function<void()> cancel_;  // set once something was launched
  Signal done_;
  WaitGroup wg_;
  std::atomic<bool> keepSpam_{false};
  std::atomic<std::shared_ptr<const BackupConfig>> backup_;
  std::atomic<bool> backupNow_{false};
  std::atomic<bool> started_{false};  // start() ran: the backup task is there to ask
  Time lastLook_ = kZeroTime;         // the backup task's last run; its thread only
  std::mutex sentMu_;
  std::unordered_set<std::string> sent_;  // guarded by sentMu_; stored by storeSent since the last full listing began
  std::mutex changedMu_;
  std::set<std::string> changed_;  // guarded by changedMu_: ids whose files changed, to download again
  // The history task's memory of the message files it found readable: each is looked at once.
  // Kept as hashes of their paths, a tenth of the paths' room at a million messages; a hash
  // shared by two paths leaves one of them unlooked at for this run.
  std::unordered_set<uint64_t> readable_;  // the history task's thread only
  // The writer's memory of the message objects known to exist in one tree.
  std::mutex storedMu_;
  std::unordered_set<std::string> stored_;  // guarded by storedMu_
  std::filesystem::path storedIn_;          // guarded by storedMu_
  std::atomic<double> keptLimit_{0};
  std::function<Result<void>(const Context&, Account&)> then_;  // the run-once step
  std::atomic<bool> pausing_{false};  // see pausing
  std::atomic<bool> gone_{false};     // folderGone asked for the restart
  bool looseOwed_ = false;            // the mail loop's thread only: a reading-in that failed
  // Ids whose rows were read from their files alone since the last full comparison ended (kept in
  // the state key readIn, a JSON list): Gmail lacking one is no news of a message gone. The mail
  // loop's thread only.
  std::unordered_set<std::string> readIn_;
  // Messages saved from Gmail's answers since the start: a pass counts its own, not what a Takeout
  // or the folder's files brought meanwhile.
  std::atomic<int64_t> downloaded_{0};
  std::mutex roomMu_;      // orders the downloads' room checks
  int64_t claimed_ = 0;    // bytes of messages being written; guarded by roomMu_
  Work mailWork_;     // tests put their own mail pass here; empty: syncMail
  Work sideWork_[3];  // tests put their own side work here; empty: the account's own sync

  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;  // guarded by tasksMu_
  std::mutex stopMu_;                // held through stop()

  std::mutex mu_;
  AccountStatus status_;  // guarded by mu_
  std::string held_;      // guarded by mu_; see holdError
  bool googleError_ = false;  // guarded by mu_: the status's error is a failure at Google
  bool standIn_ = false;  // set before it is published: shows "starting" while an old one stops
  // Set before it is published: the survey's average message size, carried from the account this
  // one replaces (a folder was just chosen), so the first forecast uses the measured figure.
  int64_t surveyed_ = 0;
  std::atomic<int64_t> loggedLimit_{-1};  // the messages-a-minute figure last logged
};

}  // namespace ambervale::engine
