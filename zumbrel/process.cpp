/*
 * Starts a child with pipes as its three standard streams and later reports how it ended. Spawn
 * hands back the parent's ends, WaitExited blocks until the child is dead but leaves it as a
 * zombie, and Reap removes it and turns its status into a Result. Between the last two calls
 * another thread can still signal the pid without hitting a different process.
 */
#include "zumbrel/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zumbrel {

namespace {
void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    default: {
      const char* d = ::strsignal(sig);
      return d ? d : "signal " + std::to_string(sig);
    }
  }
}
}  // namespace

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::string& dir, const std::vector<std::string>& env) {
  // The -1 entries let closeAll skip pipes that were not made when a later pipe2 fails.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
    return std::unexpected(ambervale::SystemError("making pipes", e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves the copies without close-on-exec; the originals close at exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling even though we ignore SIGPIPE.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t none;
  sigemptyset(&none);
  // A spawned process inherits the caller's blocked signals; the empty mask keeps a signal blocked
  // in this thread from staying blocked in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Both arrays borrow the strings' buffers, so the strings must stay unchanged until posix_spawn
  // returns. The closing null pointer marks where each array ends.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent has to drop the child's ends: if it kept out[1] or err[1], reading the other end
  // would never reach end of file after the child exits.
  closeAll({in[0], out[1], err[1]});
  if (rc != 0) {
    closeAll({in[1], out[0], err[0]});
    // posix_spawn returns the error number, so rc is used here and not errno.
    return std::unexpected(ambervale::SystemError("fork/exec " + path, rc));
  }
  return Child{pid, in[1], out[0], err[0]};
}

void WaitExited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

Result<void> Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(ambervale::SystemError("wait", errno));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return ambervale::Fail("exit status {}", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return ambervale::Fail("signal: {}", signalName(WTERMSIG(status)));
  return ambervale::Fail("wait status {}", status);
}

}  // namespace zumbrel
