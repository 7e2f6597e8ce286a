// The worker lock: an exclusive advisory lock on a per-user file named by the worker's key, so
// one worker runs per worker path and user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace zumbrel {

using ambervale::Result;

// The key for a worker: the real path of lock (else of path) when it names a file; else lock as
// it is, or the absolute form of path.
std::string LockKey(const std::string& lock, const std::string& path);

// "<$XDG_CACHE_HOME>/zumbrel/zumbrel-<16 hex of SHA-256(key)>.lock"; the folder is made 0700 and
// must be a folder of ours. Falls back to a private folder under $XDG_RUNTIME_DIR.
Result<std::filesystem::path> LockFilePath(const std::string& key);

class WorkerLock {
 public:
  // Takes the lock and writes our process id into the file. Fails with kAlreadyRunning (wrapped
  // with the holder's id when the file names one) or "cannot open the worker lock: ...".
  static Result<std::unique_ptr<WorkerLock>> Acquire(const std::string& key);
  // Releases the lock; the file stays.
  ~WorkerLock();
  WorkerLock(const WorkerLock&) = delete;
  WorkerLock& operator=(const WorkerLock&) = delete;

 private:
  explicit WorkerLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zumbrel
