// Files written so that a crash leaves the old file or the new one, never half of either.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/atomic_file.h"
#include "base/error.h"

namespace ambervale {

// Writes data to a fresh exclusive temporary beside path, syncs it, renames it over path and
// syncs the folder (an AtomicFile). On failure the temporary is gone and the old file untouched.
using WriteOptions = AtomicFileOptions;
Result<void> WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& opts = {});

// Creates a fresh exclusive temporary <prefix><random> in dir through Files(); returns its
// descriptor and fills path. With exactMode the file gets mode whatever the umask.
Result<int> CreateTemp(const std::filesystem::path& dir, std::string_view prefix, mode_t mode,
                       std::filesystem::path& path, bool exactMode = true);

// fsyncs a folder.
Result<void> SyncFolder(const std::filesystem::path& dir);

// The whole file. Fails with an Errno payload (ENOENT for a missing file).
Result<std::string> ReadFile(const std::filesystem::path& path);
// The same into out, whose memory is reused: one buffer serves a run of files.
Result<void> ReadFileInto(const std::filesystem::path& path, std::string& out);

// A file from outside, open for reading: opened without blocking (a FIFO or device is never
// waited on), then kept only when fstat shows a regular file ("not a regular file"); its stat into
// st when given. The caller closes the descriptor.
Result<int> OpenRegular(const std::filesystem::path& path, bool followLinks = true, struct stat* st = nullptr);
// A file from outside: opened without blocking (a FIFO or device is never waited on), then taken
// only when fstat shows a regular file of at most maxBytes ("not a regular file", "larger than
// 35 MB"). With followLinks false a symbolic link is refused too. Errors keep errno as payload.
Result<std::string> ReadRegularFile(const std::filesystem::path& path, int64_t maxBytes, bool followLinks = true);

// Writes all of data to fd, retrying short writes and EINTR.
Result<void> WriteAll(int fd, std::string_view data);

// Makes dir and its missing parents with mode.
Result<void> MakeDirs(const std::filesystem::path& dir, mode_t mode);
// Makes dir (root itself or a folder below it) and its missing parents below root, which must be
// there already: a folder gone from under a write (its disk unplugged, renamed away) is never
// made again by it. A missing root is the system's error (ENOENT) naming it.
Result<void> MakeDirsIn(const std::filesystem::path& root, const std::filesystem::path& dir, mode_t mode);

// A per-user private folder for transient files: <$XDG_RUNTIME_DIR or $XDG_CACHE_HOME>/name,
// made 0700 when missing; each level is checked with lstat to be a real folder owned by the user
// and the last to have no access for others.
Result<std::filesystem::path> UserPrivateDir(std::string_view name);

// $HOME, else the password database's home.
std::filesystem::path HomeDir();
// $XDG_DATA_HOME or ~/.local/share; $XDG_CACHE_HOME or ~/.cache.
std::filesystem::path DataHome();
std::filesystem::path CacheHome();

}  // namespace ambervale
