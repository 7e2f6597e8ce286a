// A private Secret Service that a test starts for the programs it runs: a session bus of its own
// with an unlocked gnome-keyring-daemon in it, as on a desktop, for a test that runs the worker as
// a child with home folders of its own (the rest run under internal/keychain/run_with_keyring.sh,
// which starts one the same way). Where none can start, why() says so, for
// AMBERVALE_NEED_SECRET_SERVICE (testing/secret_service.h).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/wait.h"
#include "zumbrel/host.h"
#include "zumbrel/process.h"

namespace ambervale::testing {

// The full path of a program on PATH; empty when there is none.
inline std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Reads a stream to its end on a thread of its own, handing each line to fn.
class LineReader {
 public:
  LineReader(int fd, std::function<void(std::string_view)> fn)
      : thread_([fd, fn = std::move(fn)] {
          std::string buf;
          char chunk[4096];
          ssize_t n;
          while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            buf.append(chunk, static_cast<size_t>(n));
            for (size_t i; (i = buf.find('\n')) != std::string::npos; buf.erase(0, i + 1)) {
              fn(std::string_view(buf).substr(0, i));
            }
          }
          ::close(fd);
        }) {}

 private:
  std::jthread thread_;
};

// SIGKILL and reap a child the test started.
inline void KillChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  pid = -1;
}

// A private session bus with an unlocked keyring in it: the Secret Service the worker keeps its
// sign-in in, as on a desktop. Makes the home folders below home.
class PrivateSecretService {
 public:
  explicit PrivateSecretService(const std::filesystem::path& home) {
    for (const char* d : {"home", "data/ambervale", "cache", "config", "run"}) EXPECT_TRUE(MakeDirs(home / d, 0700));
    ::chmod((home / "run").c_str(), 0700);
    const std::string bus = OnPath("dbus-daemon"), keyring = OnPath("gnome-keyring-daemon"),
                      send = OnPath("dbus-send");
    if (bus.empty() || keyring.empty() || send.empty()) {
      why_ = "dbus-daemon, gnome-keyring-daemon or dbus-send is not installed";
      return;
    }
    auto b = zumbrel::Spawn(bus, {"--session", "--nofork", "--nopidfile", "--print-address=1"}, "",
                            zumbrel::Environment());
    if (!b) {
      why_ = b.error().text();
      return;
    }
    bus_ = b->pid;
    ::close(b->in);
    std::string line;
    char c;
    while (::read(b->out, &c, 1) == 1 && c != '\n') line += c;
    address_ = line;
    // A daemon whose streams are closed would die of the first line it writes.
    drains_.emplace_back(std::make_unique<LineReader>(b->out, [](std::string_view) {}));
    drains_.emplace_back(std::make_unique<LineReader>(b->err, [](std::string_view) {}));
    env_ = env(home);
    auto k = zumbrel::Spawn(keyring, {"--foreground", "--unlock", "--components=secrets"}, "", env_);
    if (!k) {
      why_ = k.error().text();
      return;
    }
    keyring_ = k->pid;
    (void)WriteAll(k->in, "ambervale-test");
    ::close(k->in);
    drains_.emplace_back(std::make_unique<LineReader>(k->out, [](std::string_view) {}));
    drains_.emplace_back(std::make_unique<LineReader>(k->err, [this](std::string_view l) {
      std::lock_guard g(mu_);
      said_ += std::string(l) + "\n";
    }));
    bool ended = false;  // the keyring ended without joining the bus
    const bool joined = WaitUntil(
        [&] {
          if (int st = 0; ::waitpid(keyring_, &st, WNOHANG) == keyring_) {
            keyring_ = -1;
            ended = true;
          }
          return ended || owned(send);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    if (joined && !ended) return;
    std::lock_guard g(mu_);
    why_ = "the keyring never joined the bus: " + said_;
  }
  ~PrivateSecretService() {
    KillChild(keyring_);
    KillChild(bus_);
    drains_.clear();
  }
  // Empty when it runs.
  const std::string& why() const { return why_; }
  // The environment of a program of this desktop, its home folders below home.
  std::vector<std::string> env(const std::filesystem::path& home) const {
    auto e = zumbrel::Environment();
    for (const char* name : {"ZUMBREL_SERVE", "ZUMBREL_HOST", "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "AMBERVALE_CLIENT_ID",
                             "AMBERVALE_CLIENT_SECRET", "AMBERVALE_GOOGLE_BASE"}) {
      e = zumbrel::Without(e, name);
    }
    e.push_back("HOME=" + (home / "home").string());
    e.push_back("XDG_DATA_HOME=" + (home / "data").string());
    e.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    e.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    e.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    e.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return e;
  }

 private:
  // Whether the keyring owns its name on the bus.
  bool owned(const std::string& send) const {
    auto q = zumbrel::Spawn(send, {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                            "", env_);
    if (!q) return false;
    ::close(q->in);
    ::close(q->err);
    std::string answer;
    char c;
    while (::read(q->out, &c, 1) == 1) answer += c;
    ::close(q->out);
    int st = 0;
    ::waitpid(q->pid, &st, 0);
    return answer.find("boolean true") != std::string::npos;
  }

  std::string why_;
  std::string address_;
  std::vector<std::string> env_;
  pid_t bus_ = -1, keyring_ = -1;
  std::mutex mu_;
  std::string said_;  // the keyring's messages; guarded by mu_
  std::vector<std::unique_ptr<LineReader>> drains_;
};

}  // namespace ambervale::testing
