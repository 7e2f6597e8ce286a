// Moving an account's archive with the engine: on one disk, onto a second file system made for the
// test (a tmpfs where mounting is allowed), into a folder that already holds something, a copy
// that runs out of room, and a move whose process is killed with SIGKILL and tried again.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "archive/store.h"
#include "base/file.h"
#include "engine/disk/room.h"
#include "engine/disk/space.h"
#include "engine/folders/move.h"
#include "testing/forgetful_files.h"
#include "testing/sync_rig.h"

extern char** environ;

namespace ambervale::engine {
namespace {
using testing::kEmail;
using testing::LogLines;
using testing::SyncRig;
using testing::TempDir;
using testing::TestMessage;
namespace fs = std::filesystem;

constexpr const char* kChildRoot = "MOVE_CHILD_ROOT";

// A second file system for the test: a tmpfs mounted in a fresh folder, else /dev/shm when that
// is another disk; none: the test is skipped (the copy itself is tested with a forced cross-disk
// rename in move_test.cpp).
class SecondDisk {
 public:
  explicit SecondDisk(const fs::path& where, const std::string& size = "256m") {
    fs::create_directories(where);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0) {
      path_ = where;
      mounted_ = true;
      return;
    }
    TempDir probe;
    if (fs::is_directory("/dev/shm") && !sameDisk("/dev/shm", probe.path())) {
      char tmpl[] = "/dev/shm/move-test-XXXXXX";
      if (::mkdtemp(tmpl)) path_ = tmpl;
    }
  }
  ~SecondDisk() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  bool ok() const { return !path_.empty(); }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// Room as the engine sees it: plenty on the test's second disk (a small tmpfs has less than the
// reserve), the real figure elsewhere.
std::function<Result<Space>(const fs::path&)> plentyOn(const fs::path& disk) {
  return [disk](const fs::path& p) -> Result<Space> {
    if (p.string().starts_with(disk.string())) return Space{int64_t{1} << 40, int64_t{1} << 41};
    return diskSpace(p);
  };
}

// Every regular file below root with its mode and bytes; links and the like are named as such.
std::map<std::string, std::string> tree(const fs::path& root,
                                        const std::function<bool(const std::string&)>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    if (skip && skip(name)) {
      it.disable_recursion_pending();
      continue;
    }
    const auto st = it->symlink_status();
    if (st.type() == fs::file_type::directory) continue;
    struct stat s {};
    ::lstat(it->path().c_str(), &s);
    std::string what = fmt::format("{:o} ", s.st_mode & 07777);
    what += st.type() == fs::file_type::regular ? *ReadFile(it->path()) : "other";
    out[name] = what;
  }
  return out;
}

// The account's archive as the tree function sees it, without what a running engine rewrites: the
// index, the history, and the owner file, which it replaces through a temporary beside it that a
// listing may catch.
std::map<std::string, std::string> archiveFiles(const fs::path& dir) {
  return tree(dir, [](const std::string& name) {
    return name.starts_with("index.nosync") || name == "history" || name.starts_with("history/") ||
           name.ends_with("ambervale-owner.json") || name.starts_with(".partial-ambervale-owner.json-");
  });
}

std::string configuredDir(const fs::path& support) {
  auto text = ReadFile(support / "config.json");
  if (!text) return "?";
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j["accounts"].is_array() || j["accounts"].empty()) return "?";
  return j["accounts"][0].value("dir", "");
}

// Adds n files of size bytes below the archive's mail folder (as a long archive has them).
void addMail(const fs::path& dir, int n, size_t bytes, std::string_view prefix = "ff") {
  auto st = archive::Store::Open(dir);
  ASSERT_TRUE(st);
  (*st)->SetIndexOnRecord(false);
  for (int i = 0; i < n; ++i) {
    archive::MessageMeta m{fmt::format("{}{:04x}", prefix, i), "t", {"INBOX"}, 1764583200000 + i, "", "", false};
    ASSERT_TRUE((*st)->SaveMessage(TestMessage(i, bytes), m));
  }
  (void)(*st)->Close();
}

// Adds n private files of size bytes below the archive's mail folder, written plainly (no sync):
// a long archive's many files, for copies that take a while.
void addFiles(const fs::path& dir, int n, size_t bytes) {
  fs::create_directories(dir / "mail/2019/03");
  for (int i = 0; i < n; ++i) {
    const fs::path p = dir / "mail/2019/03" / fmt::format("pad{:05}.eml", i);
    std::ofstream(p, std::ios::binary) << std::string(bytes, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  }
}

// An engine over one account that is not signed in (no Google needed): its store opens, nothing
// syncs.
class Rig {
 public:
  Rig() {
    ::unsetenv("AMBERVALE_CLIENT_ID");
    writeConfig(dir());
    addMail(dir(), 3, 100);
  }
  ~Rig() { stop(); }
  fs::path dir() const { return tmp_ / "archive" / kEmail; }
  const fs::path& root() const { return tmp_.path(); }
  fs::path support() const { return tmp_ / "support"; }
  LogLines& log() { return log_; }
  Options& options() { return opts_; }
  void writeConfig(const fs::path& accountDir) {
    fs::create_directories(support());
    ASSERT_TRUE(writeAtomic(support() / "config.json",
                            fmt::format(R"({{"archive":"{}","accounts":[{{"email":"{}","dir":"{}"}}]}})",
                                        (tmp_ / "archive").string(), kEmail, accountDir.string())));
  }
  void start() {
    Options o = opts_;
    o.Support = support();
    o.Exports = tmp_ / "exports";
    o.Log = log_.sink();
    auto e = Engine::New(o);
    ASSERT_TRUE(e) << e.error().text();
    engine_ = std::move(*e);
    engine_->Start(Context::Unbounded());
  }
  void stop() {
    if (engine_) engine_->Stop();
    engine_.reset();
  }
  Engine& engine() { return *engine_; }
  AccountStatus status() {
    auto s = engine_->Status();
    return s.Accounts.empty() ? AccountStatus{} : s.Accounts[0];
  }
  // Waits (bounded) until the account has left "moving" and runs in folder.
  // Waits until the account is no longer moving, in folder, and its error starts with error.
  bool settledIn(const fs::path& folder, std::string_view error = "") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
      auto s = status();
      if (s.State != "moving" && s.Dir == folder.string() && s.Error.starts_with(error)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "still " << status().State << " in " << status().Dir;
    return false;
  }

 private:
  TempDir tmp_;
  LogLines log_;
  Options opts_;
  std::unique_ptr<Engine> engine_;
};

TEST(SetLocation, OnOneDiskRenamesAndTheAccountSyncsOnThere) {
  SyncRig rig;
  for (int i = 0; i < 8; ++i) rig.mail().add(TestMessage(i), {"INBOX"});
  const Time started = Clock::Real().now();
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  // Contacts, calendars and settings too: a side still writing its files would be caught halfway.
  ASSERT_TRUE(rig.waitAllSynced(started));
  const auto before = archiveFiles(rig.dir());
  const fs::path to = rig.root() / "elsewhere";
  ASSERT_TRUE(fs::create_directory(to));
  const Time synced = rig.status().LastSync;

  ASSERT_TRUE(rig.engine().SetLocation({kEmail, to.string()}));
  const fs::path target = to / kEmail;
  ASSERT_TRUE(rig.waitFor([&](const AccountStatus& s) { return s.Dir == target.string() && s.State != "moving"; }));
  ASSERT_TRUE(rig.waitSynced(synced));
  EXPECT_TRUE(rig.log().has(fmt::format("{}: moved to {}", kEmail, target.string())));
  EXPECT_EQ(configuredDir(rig.root() / "support"), target.string());
  EXPECT_FALSE(fs::exists(rig.dir()));
  rig.stop();
  EXPECT_EQ(archiveFiles(target), before);
}

TEST(SetLocation, AFailedMoveStaysInTheStatusThroughTheSyncsAfterIt) {
  // The disk refuses the rename of the account's folder; it outlives the rig's tasks.
  ambervale::testing::ForgetfulFiles files;
  SyncRig rig;
  files.refuseRename = [dir = rig.dir()](const fs::path& from, const fs::path&, unsigned) {
    return from == dir ? EINVAL : 0;
  };
  rig.mail().add(TestMessage(1), {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  const fs::path to = rig.root() / "elsewhere";
  ASSERT_TRUE(fs::create_directory(to));
  const Time before = Clock::Real().now();
  ASSERT_TRUE(rig.engine().SetLocation({kEmail, to.string()}));
  // Started again in its old folder, it syncs well, twice; the failure is still what it shows.
  ASSERT_TRUE(rig.waitSynced(before));
  const Time first = rig.status().LastSync;
  EXPECT_EQ(rig.status().Dir, rig.dir().string());
  rig.engine().SyncNow({kEmail});
  ASSERT_TRUE(rig.waitSynced(first));
  const std::string error = rig.status().Error;
  EXPECT_TRUE(error.starts_with("Not moved: ")) << error;
  EXPECT_NE(error.find("Invalid argument"), std::string::npos) << error;
}

TEST(SetLocation, WhatTheTargetFolderAlreadyHolds) {
  Rig rig;
  const fs::path to = rig.root() / "to";
  const fs::path target = to / kEmail;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string folder;
    std::string error;      // empty: success
    std::string dirAfter;   // the configured folder afterwards
    bool oldStays = true;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"the folder it is in", [] {}, (rig.root() / "archive").string() + "/", "", rig.dir().string(), true, ""},
      {"a folder of that name with something else in it", [&] {
         fs::create_directories(target);
         std::ofstream(target / "notes.txt") << "x";
       },
       to.string(), fmt::format("there is already a folder named {} in {}, and it is not this account's archive",
                                kEmail, to.string()),
       rig.dir().string(), true, ""},
      {"this account's archive", [&] { addMail(target, 1, 10); }, to.string(), "", target.string(), true,
       fmt::format("{}: using the archive already in {}", kEmail, target.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.writeConfig(rig.dir());
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to);
    c.prepare();
    const auto before = archiveFiles(rig.dir());
    rig.start();
    auto r = rig.engine().SetLocation({kEmail, c.folder});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_TRUE(rig.settledIn(c.dirAfter));
    rig.stop();
    EXPECT_EQ(configuredDir(rig.support()), c.dirAfter);
    EXPECT_EQ(archiveFiles(rig.dir()), before);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(rig.log().has(c.logLine));
    }
  }
  // An empty folder of that name is removed and the archive moves in.
  rig.writeConfig(rig.dir());
  fs::remove_all(to);
  fs::create_directories(target);
  const auto before = archiveFiles(rig.dir());
  rig.start();
  ASSERT_TRUE(rig.engine().SetLocation({kEmail, to.string()}));
  EXPECT_TRUE(rig.settledIn(target));
  rig.stop();
  EXPECT_EQ(archiveFiles(target), before);
  EXPECT_FALSE(fs::exists(rig.dir()));
}

TEST(SetLocation, RefusedRequests) {
  Rig rig;
  rig.start();
  struct Case {
    std::string email, folder, error;
  };
  const std::vector<Case> cases = {
      {kEmail, "relative/folder", "relative/folder is not a full path"},
      {kEmail, (rig.root() / "missing").string(), (rig.root() / "missing").string() + " is not there"},
      {"nobody@example.com", rig.root().string(), "no account nobody@example.com"},
      {kEmail, "/", "/ is the root of the file system, not a folder for an archive"},
      {kEmail, "/proc", "/proc is on the system's proc file system, which holds no files"},
      {kEmail, "/sys/kernel", "/sys/kernel is on the system's sysfs file system, which holds no files"},
      // Into its own folder the copy would be made inside what it copies: refused before it starts.
      {kEmail, rig.dir().string(), "an archive cannot go inside " + std::string(kEmail) + "'s archive (" + rig.dir().string() + ")"},
      {kEmail, (rig.dir() / "mail").string(),
       "an archive cannot go inside " + std::string(kEmail) + "'s archive (" + rig.dir().string() + ")"},
  };
  for (const auto& c : cases) {
    auto r = rig.engine().SetLocation({c.email, c.folder});
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_NE(rig.engine().Status().Accounts[0].State, "moving");
  EXPECT_FALSE(fs::exists(rig.dir() / kEmail));
  EXPECT_FALSE(fs::exists(rig.dir() / ("." + std::string("partial-") + kEmail)));
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/") / kEmail, ec));
}

// Ways through /proc that lead back out of it (the worker's working folder, the root as a process
// sees it) are refused by every request that takes a folder or a file, wherever they lead: nothing
// is written or read there, and no setting keeps such a path.
TEST(ProcPaths, RefusedByEveryRequestThatTakesAPath) {
  Rig rig;
  rig.start();
  Engine& e = rig.engine();
  const fs::path cwd = fs::current_path();
  auto listing = [&cwd] {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(cwd)) names.insert(f.path().filename().string());
    return names;
  };
  const auto before = listing();
  const std::string pid = std::to_string(::getpid());
  fs::create_directories(rig.root() / "moved");
  for (const std::string& p : std::vector<std::string>{"/proc/self/cwd", "/proc/self/root/tmp", "/proc/" + pid + "/cwd",
                                                      "/proc/self/root" + (rig.root() / "moved").string()}) {
    SCOPED_TRACE(p);
    const std::string want = p + " is on the system's proc file system, which holds no files";
    auto text = [](const Result<void>& r) { return r ? std::string() : r.error().text(); };
    EXPECT_EQ(text(e.SetArchive({p})), want);
    EXPECT_EQ(text(e.SetBackup({.email = kEmail, .path = p, .every = 24, .keep = 3})), want);
    EXPECT_EQ(text(e.ExportTakeout({.email = kEmail, .path = p, .zipped = false})), want);
    auto snap = e.ExportSnapshot({.email = kEmail, .source = "history", .path = p});
    EXPECT_EQ(snap ? std::string() : snap.error().text(), want);
    EXPECT_EQ(text(e.SetLocation({kEmail, p})), want);
    auto signIn = e.StartSignIn({.hint = "", .dir = p});
    EXPECT_EQ(signIn ? std::string() : signIn.error().text(), want);
    e.CancelSignIn();
  }
  auto client = e.SetClient({"/proc/self/environ"});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text(), "/proc/self/environ is on the system's proc file system, which holds no files");
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(e.Status().Accounts[0].Dir, rig.dir().string());
}

// A folder inside an account's folder, and the support folder (settings, OAuth client) or one inside
// it, are refused in words by every request that takes a folder: no account's rebuild ever takes in
// another's mail, and nothing is written beside the settings.
TEST(NestedFolders, RefusedByEveryRequestThatTakesAFolder) {
  Rig rig;
  rig.start();
  Engine& e = rig.engine();
  fs::create_directories(rig.support() / "inside");
  fs::create_directories(rig.dir() / "mail/deeper");
  const std::string acct = fmt::format("{}'s archive ({})", kEmail, rig.dir().string());
  struct Case {
    fs::path folder;
    std::function<std::string(std::string_view what)> text;
  };
  const std::vector<Case> cases = {
      {rig.dir(), [&](std::string_view what) { return fmt::format("{} cannot go inside {}", what, acct); }},
      {rig.dir() / "mail/deeper", [&](std::string_view what) { return fmt::format("{} cannot go inside {}", what, acct); }},
      {rig.support(),
       [&](std::string_view what) {
         return fmt::format("{} cannot go into {}, where ambervale keeps its settings", what, rig.support().string());
       }},
      {rig.support() / "inside",
       [&](std::string_view what) {
         return fmt::format("{} cannot go into {}, where ambervale keeps its settings", what,
                            (rig.support() / "inside").string());
       }},
  };
  auto text = [](const auto& r) { return r ? std::string() : r.error().text(); };
  for (const auto& c : cases) {
    const std::string p = c.folder.string();
    SCOPED_TRACE(p);
    EXPECT_EQ(text(e.SetArchive({p})), c.text("an archive"));
    EXPECT_EQ(text(e.StartSignIn({.hint = "", .dir = p})), c.text("an archive"));
    EXPECT_FALSE(e.Status().SignIn.Waiting);
    EXPECT_EQ(text(e.SetLocation({kEmail, p})), c.text("an archive"));
    EXPECT_EQ(text(e.SetBackup({.email = kEmail, .path = p, .every = 24, .keep = 3})), c.text("a backup"));
    EXPECT_EQ(text(e.ExportTakeout({.email = kEmail, .path = p, .zipped = false})), c.text("an export"));
    EXPECT_EQ(text(e.ExportSnapshot({.email = kEmail, .source = "history", .path = p})), c.text("an export"));
  }
  rig.stop();
  auto cfg = nlohmann::json::parse(*ReadFile(rig.support() / "config.json"));
  EXPECT_EQ(cfg["archive"], (rig.root() / "archive").string());
  EXPECT_FALSE(cfg["accounts"][0].contains("backup"));
  EXPECT_EQ(configuredDir(rig.support()), rig.dir().string());
  EXPECT_TRUE(fs::is_empty(rig.support() / "inside"));
  EXPECT_TRUE(fs::is_empty(rig.dir() / "mail/deeper"));
}

TEST(SetLocation, AcrossFileSystemsCopiesWithProgressAndRefusesWhileMoving) {
  Rig rig;
  SecondDisk disk(rig.root() / "disk2");
  if (!disk.ok()) GTEST_SKIP() << "no second file system here";
  addMail(rig.dir(), 6, 1 << 20, "aa");  // 6 MB in six files
  addFiles(rig.dir(), 1500, 200);         // and many small ones, so the copy takes a while
  fs::create_symlink("/etc/hostname", rig.dir() / "mail/link.eml");
  const auto before = archiveFiles(rig.dir());
  const int64_t size = *treeSize(rig.dir());
  rig.options().DiskSpace = plentyOn(disk.path());
  rig.start();
  const fs::path target = disk.path() / kEmail;

  std::vector<std::pair<int64_t, int64_t>> seen;  // done, total while moving
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto s = rig.status();
      if (s.State == "moving") seen.emplace_back(s.Done, s.Total);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto r = rig.engine().SetLocation({kEmail, disk.path().string()});
  ASSERT_TRUE(r) << r.error().text();
  // Requests that change the account wait for the move.
  EXPECT_EQ(rig.engine().SetLocation({kEmail, rig.root().string()}).error().text(), kStillMoving.text());
  EXPECT_EQ(rig.engine().SetPaused({kEmail, true}).error().text(), kStillMoving.text());
  EXPECT_EQ(rig.engine().ImportTakeout({kEmail, {rig.root()}}).error().text(), kStillMoving.text());
  EXPECT_TRUE(rig.settledIn(target));
  watcher.request_stop();
  watcher.join();

  // The size as the started engine measures it: the index it opened (and keeps its figures in) included.
  const auto lines = rig.log().lines();
  const std::string head = fmt::format("{}: moving ", kEmail);
  const std::string tail = fmt::format(" from {} to {}", rig.dir().string(), target.string());
  EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
    if (!l.starts_with(head) || !l.ends_with(tail)) return false;
    const std::string shown = l.substr(head.size(), l.size() - head.size() - tail.size());
    // At least the files put there before the start, in the same units.
    return std::strtod(shown.c_str(), nullptr) >= std::strtod(humanBytes(size).c_str(), nullptr);
  }));
  EXPECT_TRUE(rig.log().has(fmt::format("{}: moved to {}", kEmail, target.string())));
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, size / 1000000);  // MB as sizes are shown
    EXPECT_LE(seen[i].first, seen[i].second);
    if (i > 0) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  rig.stop();
  auto moved = before;
  moved.erase("mail/link.eml");  // links stay behind, with the old folder
  EXPECT_EQ(archiveFiles(target), moved);
  EXPECT_EQ(configuredDir(rig.support()), target.string());
  EXPECT_FALSE(fs::exists(rig.dir()));
  EXPECT_FALSE(fs::exists(workFolder(target)));
  EXPECT_FALSE(fs::exists(workFolder(rig.dir())));
}

TEST(SetLocation, AcrossFileSystemsRoomAndACopyThatRunsOutOfIt) {
  Rig rig;
  SecondDisk disk(rig.root() / "disk2", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "needs a small file system of its own (mounting is not allowed here)";
  addMail(rig.dir(), 4, 1 << 20, "aa");
  const auto before = archiveFiles(rig.dir());
  const int64_t size = *treeSize(rig.dir());
  // The disk's room as the engine sees it: first too little by a byte, then plenty (while the file
  // system itself holds 2 MB).
  // Shared with the engine, whose threads may still ask after this test's locals are gone.
  auto free = std::make_shared<std::atomic<int64_t>>(size + kReserve - 1);
  rig.options().DiskSpace = [free, on = disk.path().string()](const fs::path& p) -> Result<Space> {
    if (p.string().starts_with(on)) return Space{free->load(), 1 << 30};
    return diskSpace(p);
  };
  rig.start();
  // The room check says beforehand that this move cannot begin.
  auto room = rig.engine().Room({kEmail, "location", disk.path().string(), {}});
  ASSERT_TRUE(room) << room.error().text();
  EXPECT_FALSE(room->ok);
  EXPECT_FALSE(room->begins);
  auto r = rig.engine().SetLocation({kEmail, disk.path().string()});
  ASSERT_FALSE(r);
  // The archive as the started engine measures it (its index included), the disk's free room.
  const std::string text = r.error().text();
  EXPECT_TRUE(text.starts_with(fmt::format("{}'s archive is ", kEmail))) << text;
  // Free and reserve differ, so they read differently.
  const auto [freeText, reserveText] = humanBytesApart(size + kReserve - 1, kReserve);
  EXPECT_NE(freeText, reserveText);
  EXPECT_TRUE(text.ends_with(fmt::format(", and that disk has {} free; ambervale leaves {} free on a disk", freeText,
                                         reserveText)))
      << text;

  *free = int64_t{1} << 40;
  ASSERT_TRUE(rig.engine().SetLocation({kEmail, disk.path().string()}));
  // Back in its folder, the account starts again (a stand-in shows it starting meanwhile), then
  // shows why it was not moved.
  ASSERT_TRUE(rig.settledIn(rig.dir(), "Not moved: "));
  auto s = rig.status();
  // Said in words on the page; the log keeps the system's text with its path after them.
  EXPECT_EQ(s.Error, "Not moved: the disk is full");
  bool logged = false;
  for (const auto& l : rig.log().lines()) {
    logged = logged || (l.starts_with(fmt::format("{}: not moved, still in {}: the disk is full (", kEmail,
                                                  rig.dir().string())) &&
                        l.find(disk.path().string()) != std::string::npos &&
                        l.find("No space left on device") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  rig.stop();
  EXPECT_EQ(archiveFiles(rig.dir()), before);
  EXPECT_EQ(configuredDir(rig.support()), rig.dir().string());
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// The child of the kill test: an engine that starts the move it is told of, until it is killed.
// Its suite ends in "Child", so ctest never lists it.
TEST(MoveChild, Run) {
  const char* root = ::getenv(kChildRoot);
  if (!root) GTEST_SKIP() << "runs only as the child of the kill test";
  Options o;
  o.Support = fs::path(root) / "support";
  o.Exports = fs::path(root) / "exports";
  o.DiskSpace = plentyOn(::getenv("MOVE_CHILD_TO"));
  auto e = Engine::New(o);
  ASSERT_TRUE(e) << e.error().text();
  (*e)->Start(Context::Unbounded());
  ASSERT_TRUE((*e)->SetLocation({kEmail, ::getenv("MOVE_CHILD_TO")}));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int regularFiles(const fs::path& root) {
  int n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) ++n;
  }
  return n;
}

// Starts the kill test's child, which moves the archive to to; its pid.
pid_t moveChild(const fs::path& root, const fs::path& to) {
  std::vector<std::string> env;
  for (char** p = environ; *p; ++p) env.push_back(*p);
  env.push_back(std::string(kChildRoot) + "=" + root.string());
  env.push_back("MOVE_CHILD_TO=" + to.string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=MoveChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Killed while it removes the old tree (the copy whole and recorded), a move leaves that tree
// under its hidden name beside the old folder; the next start removes it.
TEST(SetLocation, AMoveKilledWhileRemovingTheOldTreeLeavesNothingAfterTheNextStart) {
  Rig rig;
  SecondDisk disk(rig.root() / "disk2");
  if (!disk.ok()) GTEST_SKIP() << "no second file system here";
  addFiles(rig.dir(), 8000, 50);
  const auto before = archiveFiles(rig.dir());
  const fs::path target = disk.path() / kEmail;
  const fs::path oldSide = rig.dir().parent_path();
  const std::string hidden = ".partial-" + std::string(kEmail) + "-";

  // The old tree takes its hidden name by a rename: killed as soon as that name appears.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, oldSide.c_str(), IN_MOVED_TO), 0);
  const pid_t pid = moveChild(rig.root(), disk.path());
  ASSERT_GT(pid, 0);
  fs::path removal;
  alignas(inotify_event) char buf[4096];
  while (removal.empty()) {
    pollfd pf{watch, POLLIN, 0};
    if (::poll(&pf, 1, 90000) != 1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      FAIL() << "the move never removed its old tree";
    }
    const ssize_t n = ::read(watch, buf, sizeof buf);
    ASSERT_GT(n, 0);
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      if (ev->len > 0 && std::string_view(ev->name).starts_with(hidden)) removal = oldSide / ev->name;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ::close(watch);
  ASSERT_GT(regularFiles(removal), 0) << "killed too late: the old tree was gone";
  EXPECT_EQ(configuredDir(rig.support()), target.string());
  EXPECT_FALSE(fs::exists(rig.dir()));

  rig.options().DiskSpace = plentyOn(disk.path());
  rig.start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(removal) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(fs::exists(removal));
  ASSERT_TRUE(rig.settledIn(target));
  rig.stop();
  EXPECT_TRUE(rig.log().has("removed what a move an earlier run left unfinished: " + removal.string()));
  EXPECT_EQ(archiveFiles(target), before);
  EXPECT_FALSE(fs::exists(workFolder(target)));
  for (const auto& f : fs::directory_iterator(oldSide)) {
    EXPECT_FALSE(f.path().filename().string().starts_with(".partial-")) << f.path();
  }
}

TEST(SetLocation, AMoveKilledWithSigkillIsTriedAgainFromTheStart) {
  Rig rig;
  SecondDisk disk(rig.root() / "disk2");
  if (!disk.ok()) GTEST_SKIP() << "no second file system here";
  addFiles(rig.dir(), 3000, 300);
  const auto before = archiveFiles(rig.dir());
  const fs::path target = disk.path() / kEmail;
  const fs::path work = workFolder(target);

  // The child copies across; it is killed once the copy is under way.
  const pid_t pid = moveChild(rig.root(), disk.path());
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (regularFiles(work) < 100 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_GE(regularFiles(work), 100) << "the copy never got under way";

  // Killed half-way: the settings and the archive are as they were, the copy is a leftover only.
  ASSERT_FALSE(fs::exists(target)) << "killed too late: the copy had finished";
  EXPECT_EQ(configuredDir(rig.support()), rig.dir().string());
  EXPECT_EQ(archiveFiles(rig.dir()), before);

  // Tried again: the leftover is not used, the copy starts afresh and completes.
  rig.options().DiskSpace = plentyOn(disk.path());
  rig.start();
  ASSERT_TRUE(rig.engine().SetLocation({kEmail, disk.path().string()}));
  ASSERT_TRUE(rig.settledIn(target));
  EXPECT_FALSE(rig.status().Error.starts_with("Not moved")) << rig.status().Error;
  rig.stop();
  EXPECT_EQ(archiveFiles(target), before);
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(rig.dir()));
  EXPECT_EQ(configuredDir(rig.support()), target.string());
}

}  // namespace
}  // namespace ambervale::engine
