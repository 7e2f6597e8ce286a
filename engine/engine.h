// The sync engine: the worker's one Engine, its settings, its accounts and the requests they serve.
//
// Lock order: the engine mutex, then one account's status mutex; the logbook and the store are
// leaves. Account tasks never take the engine mutex (debug builds assert it). Nothing waits for an
// account's tasks while holding the engine mutex: a restart releases it while the old account
// stops, so status and every other request still answer when an account is slow to end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/store.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/account_host.h"
#include "engine/config.h"
#include "engine/edits/edits.h"
#include "engine/folders/folders.h"
#include "engine/history/snapshots.h"
#include "engine/mail/compose.h"
#include "engine/mail/mailboxes.h"
#include "engine/mail/search_merge.h"
#include "engine/requests.h"
#include "engine/status.h"
#include "google/client.h"
#include "google/hosts.h"
#include "google/oauth.h"
#include "google/token.h"
#include "internal/keychain/keychain.h"

namespace ambervale::engine {

namespace fs = std::filesystem;
class Account;

// The payload of the error that stops downloads when the disk lacks room.
struct DiskFull {
  Space space;
};

// The answer of a room check: whether the action fits above the reserve, and the alert when not.
struct Room {
  bool ok = false;
  uint64_t free = 0;
  uint64_t needed = 0;
  uint64_t reserve = 0;
  std::string title;
  std::string message;
  // False when the action itself refuses to start on that disk (a move, an export, a Takeout
  // import check the room before anything is written), so going ahead anyway would only fail.
  bool begins = true;
};
// ok, free, needed, reserve, title, message, begins.
nlohmann::ordered_json ToJSON(const Room& r);

// The tree of a folder given for an export: <folder>/history for an account folder, else itself.
fs::path snapshotSource(const fs::path& folder);
// Writes the snapshot of the tree (or account folder) from, newest not after when (the newest for
// the zero time), as a Takeout into folder: "no snapshot in %s from then". A message or file whose
// object the tree lost is left out, and missing (when given) gets one line naming them all, else
// is emptied; a message file of the archive that changed since it was saved is left out, named
// there too, and added to changedFiles (when given). The export's root; a failure leaves nothing of it.
Result<fs::path> ExportFromBackup(const fs::path& from, Time when, const fs::path& folder, bool zipped,
                                  std::string* missing = nullptr, std::vector<archive::Changed>* changedFiles = nullptr);

// "not started": an account that cannot run; a sign-in before Start.
extern const Error kNotStarted;
// "wait for the account to finish moving"
extern const Error kStillMoving;
// The chosen backup folder cannot be looked up (its disk is not connected).
extern const Error kBackupFolderMissing;

// The pause between backups: every hours (at most ten years of them), or 5 min for 0 or less.
std::chrono::microseconds backupInterval(int64_t every);

using NewClientFunc = std::function<std::shared_ptr<google::Client>(
    const std::string& clientId, const std::string& clientSecret, std::optional<google::OAuthToken> tok,
    google::SaveHook save)>;

// What the worker passes to New; a zero or empty value takes its default.
struct Options {
  fs::path Support;      // DefaultSupport()
  std::string Keychain;  // keychain service of the token items; empty: token files only
  std::function<void(const std::string&)> Log;  // every engine message; default: nothing
  std::chrono::microseconds MailEvery{0};       // 15 s
  std::chrono::microseconds ContactsEvery{0};   // 15 min
  int Fetchers = 0;                             // 0: the speed's
  std::chrono::microseconds WaitEvery{0};       // 10 s
  std::chrono::microseconds HistoryEvery{0};    // 5 min
  std::chrono::microseconds ActWithin{0};       // 4.5 s: a mail action at Gmail, lock wait included; a send's tries
  std::chrono::microseconds SendStall{0};       // 30 s: a send's upload ends when no byte moved so long
  std::chrono::microseconds RoomEvery{0};       // 15 s: how often a disk-full pause looks at the disk again
  std::chrono::microseconds FilesCheckAfter{0};  // 1 min: from an account's start to the check of its message files
  fs::path Exports;                             // ~/Downloads
  std::function<Result<Space>(const fs::path&)> DiskSpace;                        // diskSpace
  std::function<Result<void>(const Context&, const google::OAuthToken&)> Revoke;  // google::Revoke
  NewClientFunc NewClient;                                                        // google::NewClient
  std::optional<google::Hosts> Hosts;  // where Google is; Google's own by default
  Clock* Clk = nullptr;                // every loop's time; Clock::Real()
};

// The volume's free and total bytes (statvfs); free is what an unprivileged user may use.
Result<Space> diskSpace(const fs::path& path);

class Engine : public AccountHost {
 public:
  // Fills the defaults, reads config.json ("reading the settings: <why>") and the OAuth client (a
  // failure there is logged and leaves no client). Starts nothing.
  static Result<std::unique_ptr<Engine>> New(Options opts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts every configured account under ctx; called once before requests are served.
  void Start(const Context& ctx);
  // Stops every account and closes a pending sign-in.
  void Stop();

  // The engine's status record; accounts that do not run get a "retrying" placeholder.
  engine::Status Status();

  // Checks a client_secret.json, keeps its bytes as ClientFile() and puts the client in force.
  Result<void> SetClient(const PathRequest& r);
  fs::path ClientFile() const;
  // Puts a preset in force ("no speed \"<name>\"" for any other name) and hands its share to every client.
  Result<void> SetSpeed(const SpeedRequest& r);
  // Makes an existing folder (a full path) the default parent of new account folders.
  Result<void> SetArchive(const PathRequest& r);
  // Keeps spam or not; a running account restarts (keeping spam: with a full sync next).
  Result<void> SetSpam(const SetSpamRequest& r);
  // Exports an account's mail (or one label's) as mbox into Exports; the file and message count.
  Result<std::pair<fs::path, int64_t>> ExportMbox(const ExportMboxRequest& r);

  // Sign-in and accounts ---------------------------------------------------------------------

  // Starts a browser sign-in; the dir (when given, a full path of an existing folder) becomes the
  // parent of the new account's folder. Answers the consent page to open.
  Result<std::string> StartSignIn(const SignInRequest& r);
  // Drops the sign-in in progress; its wait ends without changing anything.
  void CancelSignIn();
  // Stops and forgets an account and its sign-in (given back to Google in the background).
  Result<void> RemoveAccount(const EmailRequest& r);
  Result<void> SetPaused(const SetPausedRequest& r);
  // Wakes (or restarts, when stuck) one account, or every account for an empty address; "no
  // account %s" for an address that is none.
  Result<void> SyncNow(const EmailRequest& r);

  // Mail services (mail_services.cpp) -------------------------------------------------------

  // Applies an action word to messages, at Gmail first and then in each account's archive;
  // accounts in the order they first appear, each under its change lock with a 120 s deadline.
  Result<void> Act(const ActRequest& r);
  // One page of matches over the accounts' stores, merged in the query's order; the full total.
  // order: the request's place among the requests (ListSearches::begin); a superseded search
  // answers kCancelled.
  Result<archive::Results> SearchAll(const SearchRequest& r, uint64_t order = 0);
  Result<std::vector<archive::LabelCount>> Labels(const EmailRequest& r);
  Result<archive::View> Message(const MessageRequest& r);
  // Writes attachment index of a message into the private attachment folder; its path. "no
  // attachment %d" for an index out of range.
  Result<fs::path> AttachmentFile(const AttachmentRequest& r);
  // The sidebar of the accounts asked for.
  Result<Sidebar> Mailboxes(const MailboxesRequest& r);
  // History and backups (history.cpp, backup.cpp) -------------------------------------------

  // Sets (a full path of an existing folder) or, with an empty path, removes the account's backup;
  // a negative every is kept as 0. Saved, then put in force on the running account.
  Result<void> SetBackup(const SetBackupRequest& r);
  // Asks the running account's backup task for a backup now.
  Result<void> BackupNow(const EmailRequest& r);
  // The snapshots of the account's history and backup trees, newest first (history first on equal
  // times); a tree that cannot be had adds nothing.
  Result<std::vector<SnapshotInfo>> Snapshots(const EmailRequest& r);

  // Exports and the room check (takeout_export.cpp, room_check.cpp) -------------------------

  // Starts a Takeout-shaped export of the account's archive into the path (a full path of an
  // existing folder) on a task of the engine; its progress and outcome are the status's export.
  // "%s has no archive yet", "an export is already under way", "the export needs about %s and
  // that disk has %s free".
  Result<void> ExportTakeout(const ExportTakeoutRequest& r);
  // Exports a snapshot of the history or backup tree (source "history"; anything else, and empty,
  // is the backup) at the time into the path, as ExportFromBackup does; its root.
  Result<fs::path> ExportSnapshot(const ExportSnapshotRequest& r);
  // Whether what ("backup", "export", "takeout", "location") fits on the disk of folder (of the
  // account's own folder for a Takeout, whose paths are measured): "no account <email>", "room for \"<what>\"?".
  Result<engine::Room> Room(const RoomRequest& r);


  // Takeout import (takeout_import.cpp) ------------------------------------------------------

  // Checks the paths and the account, then restarts the account with the import of the paths as
  // its mail loop's first step; the import runs there, later, followed by the usual sync.
  Result<void> ImportTakeout(const ImportTakeoutRequest& r);

  // Outgoing mail (answer.cpp) ----------------------------------------------------------------

  // Composes the draft and sends it through Gmail, then wakes the account's loops so the sent message
  // reaches the archive; the sent message's id. Gmail's refusals and failures are tried again only
  // within ActWithin, then answered in words ("...; the message was not sent"); the upload goes on
  // while bytes move and ends after SendStall without any; the engine's end cuts it short.
  Result<std::string> Send(const SendRequest& r);
  // The starting draft of "reply", "replyAll" or "forward" to an archived message; a forward's
  // attachments are written out as files.
  Result<engine::Answer> Answer(const AnswerRequest& r);

  // Contacts and calendars (contact_edits.cpp, event_edits.cpp) --------------------------------
  // Edits go to Google first (60 s), then into the archive from Google's answer, then the file.

  // The app's contact list, filtered by a search text.
  Result<std::vector<archive::ContactRow>> Contacts(const ContactsRequest& r);
  // The stored person JSON and photo bytes of a resource name.
  Result<std::pair<std::string, std::string>> Contact(std::string_view email, std::string_view resourceName);
  Result<ContactCard> Card(const ContactRequest& r);
  // Creates (no resource name) or updates a contact; the person JSON Google answered.
  Result<std::string> SaveContact(const SaveContactRequest& r);
  Result<void> DeleteContact(const ContactRequest& r);
  Result<std::vector<archive::CalendarInfo>> Calendars(const EmailRequest& r);
  // The occurrences between two instants (at most 400 days) of the calendars named, or of all.
  Result<std::vector<archive::Occurrence>> Occurrences(const OccurrencesRequest& r);
  // Saves a new event, one event or occurrence, or a whole series; the event JSON Google answered.
  Result<std::string> SaveEvent(const SaveEventRequest& r);
  // Deletes an event, an occurrence (its instance id) or a series, and keeps it as cancelled.
  Result<void> DeleteEvent(const DeleteEventRequest& r);

  // Archive location (location.cpp) ----------------------------------------------------------

  // Keeps the account's archive in <path>/<lower-cased address>: adopts an archive already there,
  // renames the folder on one disk, or copies it across disks in the background while the account
  // shows "moving"; the account then starts again in the folder its settings name.
  Result<void> SetLocation(const EmailPathRequest& r);

  // The support folder: settings, the OAuth client, tokens without a keychain.
  const fs::path& support() const { return opts_.Support; }
  // Keeps an address's token (in the keychain, or a file); how tests and benchmarks sign in.
  Result<void> saveToken(std::string_view email, const google::OAuthToken& tok);

 private:
  // The engine's own helpers: its files and its tests reach them through EngineInternals
  // (engine/internal.h), so this header stays the worker's API.
  friend class EngineInternals;

  // The running account of an address, or nullptr.
  std::shared_ptr<Account> running(std::string_view email);

  // The tree of a source: "history" is <folder>/history, anything else the backup tree. "no
  // account %s", "it has no folder yet", "it is not backed up".
  Result<fs::path> snapshotDir(std::string_view email, std::string_view source);

  // The account's open store, or the face of it a service takes (archive::MailStore, SearchStore,
  // ContactStore, CalendarStore): "no account %s", "%s has no archive yet", or why its archive could
  // not be opened (Account::noStore).
  template <class Face = archive::Store>
  Result<std::shared_ptr<Face>> store(std::string_view email) {
    auto st = accountStore(email);
    if (!st) return std::unexpected(st.error());
    return std::shared_ptr<Face>(std::move(*st));
  }
  // The running account with client and store: "%s is not signed in".
  Result<std::shared_ptr<Account>> connected(std::string_view email);
  // Hands a store error met while serving the account's requests to its index check
  // (Account::noteStoreError); err is passed through.
  Error storeFailed(std::string_view email, Error err);

  const Options& options() const { return opts_; }

  // Owners of account folders (folders.cpp): this computer's identity, read from machine.json or
  // made (and kept) once.
  Owner me();
  // The owner record of another computer with a fresh claim on folder, if any.
  std::optional<Owner> otherOwner(const fs::path& folder);
  // Whether an account folder can be used now; archiveRoot (the configured one) is created when
  // it is the missing parent and is not where external disks are mounted. A folder that held the
  // archive (heldArchive) must still hold it: missing or without it, it is waited for.
  Result<void> ready(const fs::path& folder, const fs::path& archiveRoot, bool held = false);

  // The keychain item (or file) of an address's token.
  keychain::Item tokenItem(std::string_view email) const;
  // The stored token, or nothing when the address never signed in.
  Result<std::optional<google::OAuthToken>> loadToken(std::string_view email);

  // A copy of the configuration in force.
  Config config();

  // What accounts use of the engine; read without the engine mutex, like the rest of AccountHost.
  Clock& clock() const override { return *opts_.Clk; }
  void log(const std::string& text) const override { opts_.Log(text); }
  Intervals intervals() const override;
  Result<Space> space(const fs::path& path) const override { return opts_.DiskSpace(path); }
  // Options' Fetchers when above 0, else the speed's.
  int fetchers() const override;
  void claim(const fs::path& folder) override;
  // The account's folder went away under it: it starts again, which waits for the folder.
  void folderGone(const std::shared_ptr<Account>& a) override;
  // Run on an engine task once the account's store is open, and by the account's run before it
  // reads in the files without rows.
  void clearTemporaries(std::string_view email, const fs::path& dir) override;

  Result<std::shared_ptr<archive::Store>> accountStore(std::string_view email);
  // The preset in force; read without the engine mutex.
  Speed speed() const;
  // The archive root as configured now; read without the engine mutex.
  fs::path archiveRoot() const;
  Result<void> removeToken(std::string_view email);
  fs::path configPath() const { return opts_.Support / "config.json"; }

  // The draft's files that a forward wrote out from this account's messages, with the parts they
  // came from (answer.cpp).
  Forwarded forwardedFiles(std::string_view email, const Draft& d);
  explicit Engine(Options opts);

  Result<Config> loadConfig();
  Result<void> saveConfig();  // mu_ held
  void setCurrent(std::string_view name);
  // The context requests derive their deadlines from: the engine's, once started.
  Context requestContext();

  // Account lifecycle (mu_ held).
  using Step = std::function<Result<void>(const Context&, Account&)>;
  // Runs on the new account's store once it is open, before anything else uses it.
  using Opened = std::function<Result<void>(archive::Store&)>;
  // Replaces the account of ac's address by a fresh one. An account still running there is
  // stopped first with mu_ released meanwhile (see awaitStopped): pointers into cfg_ and
  // accounts_ taken before the call may be stale after it.
  void startAccount(const AccountConfig& ac);
  void startAccountThen(const AccountConfig& ac, Step then, Opened opened = nullptr);
  // Makes, opens, connects and starts the account (no old one is left running for its address).
  // surveyed: the average message size measured before the folder was chosen, 0 when none.
  void openAccount(const AccountConfig& ac, Step then, Opened opened, int64_t surveyed = 0);
  // Hands an account taken out of accounts_ to awaitStopped.
  void retire(std::shared_ptr<Account> a);
  // Stops the retired accounts of a lower-cased address (all of them for ""), with mu_ released
  // while they stop and held again on return.
  void awaitStopped(std::string_view key);
  Result<void> connect(Account& a, const AccountConfig& ac);
  // held: the folder held the archive (heldArchive), so it must come back with it.
  void waitFor(const std::shared_ptr<Account>& a, const std::string& key, bool held);
  // The address Gmail says signed in.
  // again: the account Sign In Again… proposed (empty for a new sign-in); when another is chosen,
  // the log says first that again is still signed out.
  Result<std::string> addAccount(const Context& ctx, const google::OAuthToken& tok, std::string_view again);
  void signInDone(const std::shared_ptr<google::Login>& login, Result<void> result);

  // Removes, on a task of its own, what a killed run left in the exports folder, and has each
  // account folder cleared at its account's next start (mu_ held).
  void clearLeftovers();
  // Work built outside the folders a start clears by itself: a move's copy beside its target, and
  // the folders exports are built in. They are named in the support folder's unfinished.json
  // while under way, so that the start after a kill removes what they left.
  enum class Work { Move, Export };
  void beginWork(Work kind, const fs::path& path);
  void endWork(Work kind, const fs::path& path);
  // What the last run left named there, read once; then what is under way and still left is
  // written back (workMu_ held).
  void loadWork();
  void saveWork();
  // Removes, on a task of its own, what the work an earlier run left named was building.
  void clearUnfinishedWork();
  // Restarts requested by account tasks run here, on a thread of the engine, never on the task;
  // why (when not empty) is logged for the account first.
  void restartLater(std::string key, std::weak_ptr<Account> which, std::string why);
  // The move task of SetLocation: moves the files, records the new folder and starts the account.
  void moveArchive(const fs::path& from, const fs::path& to, const std::shared_ptr<Account>& holder,
                   const std::string& key, const std::string& email);

  Options opts_;
  std::optional<Context> ctx_;  // guarded by mu_; set by Start
  ListSearches searches_;       // the lists' running searches (own lock)
  fs::file_time_type started_{};  // guarded by mu_; set by Start, in the clock of file times
  std::mutex leftoversMu_;        // taken by account tasks: never the engine mutex there
  fs::file_time_type leftoversBefore_{};  // guarded by leftoversMu_; started_ of the last Start
  std::condition_variable leftoversCv_;  // a folder's clearing ended
  std::map<fs::path, bool> cleared_;     // guarded by leftoversMu_; folders being (false) or cleared
  std::set<std::string> unlisted_;       // guarded by leftoversMu_; snapshots Snapshots said it left out
  std::mutex workMu_;                    // never held while taking another lock
  bool workLoaded_ = false;              // guarded by workMu_
  std::multiset<fs::path> moving_, exporting_;  // guarded by workMu_; under way in this run
  std::set<fs::path> leftMoves_, leftExports_;  // guarded by workMu_; named by an earlier run
  std::mutex mu_;               // the engine mutex
  Config cfg_;                  // guarded by mu_
  google::Credentials creds_;   // guarded by mu_
  std::map<std::string, std::shared_ptr<Account>> accounts_;  // guarded by mu_; by lower-cased address
  std::vector<std::shared_ptr<Account>> stopping_;            // guarded by mu_; retired, maybe still running
  engine::SignIn signIn_;                                     // guarded by mu_
  std::shared_ptr<google::Login> login_;                      // guarded by mu_
  std::string signInDir_;                                     // guarded by mu_
  std::atomic<const Speed*> current_{&kSpeeds[0]};
  std::atomic<std::shared_ptr<const fs::path>> root_;  // cfg_.Archive, for account tasks
  std::once_flag meOnce_;
  Owner me_;  // set once under meOnce_

  // Ends with the engine: cuts sign-in waits short when the engine goes away.
  Context life_ = Context::Unbounded();
  std::function<void()> endLife_;

  // Runs fn on a thread of the engine (sign-in waits, revokes, restarts asked for by accounts).
  void spawn(std::function<void()> fn);
  struct EngineTask {
    std::shared_ptr<std::atomic<bool>> over;
    std::jthread thread;
  };
  std::mutex tasksMu_;
  std::vector<EngineTask> tasks_;  // guarded by tasksMu_
};

// Debug check: true on threads that run an account's tasks, which must never take the engine mutex.
bool InAccountTask();

}  // namespace ambervale::engine
