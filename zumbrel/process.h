// Child processes with piped standard streams, started with posix_spawn.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "base/error.h"

namespace zumbrel {

using ambervale::Result;

struct Child {
  pid_t pid = -1;
  int in = -1;   // our end of its standard input
  int out = -1;  // our end of its standard output
  int err = -1;  // our end of its standard error
};

// Starts path with args (after the program name) in dir (empty: ours) with exactly env. Every
// descriptor of ours is close-on-exec, so the child inherits only its three streams.
Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                    const std::string& dir, const std::vector<std::string>& env);

// Blocks until pid has ended, without reaping it (so its id cannot be reused meanwhile).
void WaitExited(pid_t pid);
// Reaps pid; none for exit status 0, else "exit status N" or "signal: <name>".
Result<void> Reap(pid_t pid);

// The process's own environment as name=value entries.
std::vector<std::string> Environment();

}  // namespace zumbrel
