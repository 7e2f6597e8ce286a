// The archive survives the sync process being killed at any moment: a child process runs the
// engine against the fake Google in this process and is killed with SIGKILL at several points of
// a full and of an incremental sync; after a restart the archive holds exactly the mailbox.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/sync_test_support.h"

extern char** environ;

namespace ambervale::engine {
namespace {
using testing::SyncRig;
using testing::TestMessage;

constexpr const char* kChildRoot = "MAILSYNC_CHILD_ROOT";

// The child: the engine over the folders the parent made, until it is killed. Its status goes to
// <root>/status.json for the parent to watch.
TEST(SyncChild, Run) {
  const char* root = ::getenv(kChildRoot);
  if (!root) GTEST_SKIP() << "runs only as the child of the kill test";
  const fs::path dir = root;
  Options o;
  o.Support = dir / "support";
  o.Exports = dir / "exports";
  o.Hosts = *google::Hosts::FromBase(::getenv("AMBERVALE_GOOGLE_BASE"));
  auto e = Engine::New(o);
  ASSERT_TRUE(e) << e.error().text();
  google::OAuthToken tok;
  tok.accessToken = ::getenv("MAILSYNC_ACCESS");
  tok.tokenType = "Bearer";
  tok.refreshToken = ::getenv("MAILSYNC_REFRESH");
  tok.expiry = AddClamped(Clock::Real().now(), std::chrono::hours(1));
  ASSERT_TRUE((*e)->saveToken(testing::kEmail, tok));
  (*e)->Start(Context::Background());
  for (;;) {
    auto s = (*e)->Status();
    if (!s.Accounts.empty()) {
      const auto& a = s.Accounts[0];
      nlohmann::json j = {{"state", a.State}, {"synced", !IsZero(a.LastSync)}, {"error", a.Error}};
      (void)WriteFileAtomic(dir / "status.json", j.dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs this test binary again as the child.
class Child {
 public:
  Child(SyncRig& rig) {
    auto t = rig.google().issueToken();
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p) env.push_back(*p);
    env.push_back(std::string(kChildRoot) + "=" + rig.root().string());
    env.push_back("AMBERVALE_GOOGLE_BASE=" + rig.google().base());
    env.push_back("MAILSYNC_ACCESS=" + t.accessToken);
    env.push_back("MAILSYNC_REFRESH=" + t.refreshToken);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SyncChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(::posix_spawn(&pid_, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { kill(); }
  // SIGKILL, then reaped.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits (bounded) until pred holds.
bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool childSynced(SyncRig& rig) {
  auto text = ReadFile(rig.root() / "status.json");
  if (!text) return false;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_object() && j["state"] == "idle" && j["synced"] == true;
}

int downloads(SyncRig& rig) { return rig.google().count("GET", ".*/users/me/messages/[0-9a-f]+"); }

// Starts the child, kills it once `point` holds, and waits for the kill.
void killWhen(SyncRig& rig, const std::function<bool()>& point, std::string_view what) {
  SCOPED_TRACE(what);
  std::filesystem::remove(rig.root() / "status.json");
  Child c(rig);
  EXPECT_TRUE(eventually(point)) << "never reached: " << what;
  c.kill();
}

void syncToTheEnd(SyncRig& rig) {
  std::filesystem::remove(rig.root() / "status.json");
  Child c(rig);
  ASSERT_TRUE(eventually([&] { return childSynced(rig); })) << "the child never finished its sync";
  c.kill();  // killed while idle, too
}

TEST(MailSyncKilled, AtSeveralPointsEndsWithExactlyTheMailbox) {
  SyncRig rig;
  std::vector<std::string> ids;
  const std::string work = rig.mail().labelId("Work");
  for (int i = 0; i < 150; ++i) {
    ids.push_back(rig.mail().add(TestMessage(i, 100 + 500 * (i % 9)), i % 4 ? std::vector<std::string>{"INBOX"}
                                                                             : std::vector<std::string>{"INBOX", work}));
  }
  rig.highBudget();

  // A full sync: during the listing, early in the downloads, in the middle, near the end.
  killWhen(rig, [&] { return rig.google().count("GET", ".*/users/me/messages") > 0; }, "listing");
  for (int more : {5, 30, 60}) {
    const int base = downloads(rig);
    killWhen(rig, [&] { return downloads(rig) >= base + more; }, "downloading");
  }
  syncToTheEnd(rig);
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(rig.state("fullSync"), "1");

  // An incremental sync: new mail, deletions and label changes, killed while reading the history
  // and while downloading.
  for (int i = 0; i < 60; ++i) rig.mail().add(TestMessage(1000 + i, 200), {"INBOX", "UNREAD"});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.mail().remove(ids[i]));
  for (int i = 10; i < 20; ++i) ASSERT_TRUE(rig.mail().modify(ids[i], {"STARRED"}, {"INBOX"}));
  const int history = rig.google().count("GET", ".*/history");
  killWhen(rig, [&] { return rig.google().count("GET", ".*/history") > history; }, "history");
  const int base = downloads(rig);
  killWhen(rig, [&] { return downloads(rig) >= base + 25; }, "incremental downloads");
  syncToTheEnd(rig);
  std::set<std::string> gone(ids.begin(), ids.begin() + 10);
  rig.expectArchiveIsMailbox(gone);
  EXPECT_EQ(rig.state("historyId"), std::to_string(rig.mail().historyId()));
}

}  // namespace
}  // namespace ambervale::engine
