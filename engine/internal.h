// Pieces the engine's files share and no other module uses.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/store.h"
#include "base/error.h"
#include "engine/engine.h"

namespace ambervale::engine {

// The engine's own helpers (engine.h documents each) for the engine's files and tests; engine.h
// itself stays the worker's API.
class EngineInternals {
 public:
  explicit EngineInternals(Engine& e) : e_(e) {}
  std::shared_ptr<Account> running(std::string_view email) { return e_.running(email); }
  Result<std::filesystem::path> snapshotDir(std::string_view email, std::string_view source) {
    return e_.snapshotDir(email, source);
  }
  template <class Face = archive::Store>
  Result<std::shared_ptr<Face>> store(std::string_view email) {
    return e_.store<Face>(email);
  }
  Result<std::shared_ptr<Account>> connected(std::string_view email) { return e_.connected(email); }
  Error storeFailed(std::string_view email, Error err) { return e_.storeFailed(email, std::move(err)); }
  const Options& options() const { return e_.options(); }
  Owner me() { return e_.me(); }
  std::optional<Owner> otherOwner(const std::filesystem::path& folder) { return e_.otherOwner(folder); }
  Result<void> ready(const std::filesystem::path& folder, const std::filesystem::path& archiveRoot,
                     bool held = false) {
    return e_.ready(folder, archiveRoot, held);
  }
  keychain::Item tokenItem(std::string_view email) const { return e_.tokenItem(email); }
  Result<std::optional<google::OAuthToken>> loadToken(std::string_view email) { return e_.loadToken(email); }
  Config config() { return e_.config(); }

 private:
  Engine& e_;
};
// EngineInternals(e), to read as internals(e).running(email).
inline EngineInternals internals(Engine& e) { return EngineInternals(e); }

// Marks the calling thread as one of an account's tasks for as long as it lives.
class AccountTaskScope {
 public:
  AccountTaskScope();
  ~AccountTaskScope();
  AccountTaskScope(const AccountTaskScope&) = delete;
  AccountTaskScope& operator=(const AccountTaskScope&) = delete;

 private:
  bool was_;
};

// Takes the engine mutex; in debug builds aborts when called from an account's task, which could
// deadlock with stop() waiting for that task under the same mutex.
std::unique_lock<std::mutex> engineLock(std::mutex& mu);

// The store's mbox export of one label (or everything) into dir: the file and the message count;
// the message files left out as changed since they were saved into changed, the errors of those
// left out as unreadable into unread.
Result<std::pair<std::filesystem::path, int64_t>> exportMbox(archive::MailStore& st, std::string_view label,
                                                             const std::filesystem::path& dir,
                                                             std::vector<archive::Changed>* changed = nullptr,
                                                             std::vector<std::string>* unread = nullptr);
// The calling thread's CPU and disk priority at their lowest: what it reads waits for the disk
// to be idle, so a person's lists are read first. Where the system refuses, it runs as it is.
void lowestPriority();
// What an export says of the message files it could not read: "1 message file could not be read
// and was left out: <error>", the errors joined by "; "; "" for none.
std::string unreadLeftOut(const std::vector<std::string>& errors);

// "1 message file has changed since it was saved", "3 message files have changed since they were
// saved".
std::string changedFiles(size_t n);
// The files listed as "<path> (<how>)", joined by ", ".
std::string listChanged(const std::vector<archive::Changed>& files);
// What a backup or export says of the changed files it left out: "<changedFiles> and was left
// out: <listChanged>"; "" for none.
std::string changedLeftOut(const std::vector<archive::Changed>& files);
// The message ids the files are named after.
std::vector<std::string> changedIDs(const std::vector<archive::Changed>& files);

// What a killed worker left, each removed only when last changed before `before` (the worker's
// start): the archive's ".tmp-" temporaries in the account folder and its mail/<YYYY>/<MM>
// folders; the ".partial-takeout-" places of unfinished exports in folder. The number removed.
int removeTemporaries(const std::filesystem::path& account, std::filesystem::file_time_type before);
int removePartialExports(const std::filesystem::path& folder, std::filesystem::file_time_type before);
// The ".partial-<file>.mbox-" temporaries of unfinished mbox exports in folder (files only).
int removePartialMboxes(const std::filesystem::path& folder, std::filesystem::file_time_type before);

struct Config;

// "no account <email>"; "the request names no account" when it names none.
Error noAccount(std::string_view email);

// A failure at Google of what a person asked for (an action's word, or "send") in words, with
// what was not done: "Google can't be reached; the star was not sent". A hint to try again stays
// last.
Error notSent(const Error& err, std::string_view action);
// A send whose answer was lost and whose fate Gmail could not tell: "<cause>; the message may have
// been sent: look in Sent before sending it again".
Error maybeSent(const Error& err);

// Refuses a folder for what ("a backup", "an export", "an archive") that lies in an account's
// archive: "%s cannot go inside %s's archive (%s)"; or in the support folder, beside the settings
// and the OAuth client: "%s cannot go into %s, where ambervale keeps its settings"; with roots, also
// the folder the archives live in (the archive setting, or the parent of an account's folder),
// where a backup's tree would be an account's folder: "%s cannot go into %s, where the archives
// live". Links are followed on both sides. Every request that takes a folder asks it.
Result<void> outsideArchives(const Config& cfg, const std::filesystem::path& support, const std::filesystem::path& folder,
                             std::string_view what, bool roots);

// The folder the app opens attachments from, and forwards take theirs from: private to this
// user (0700), never a shared one.
Result<std::filesystem::path> attachmentFolder();

}  // namespace ambervale::engine
