// Moving an archive folder: one rename on one disk; across disks a copy made beside the target,
// synced and measured against the original before it takes the target's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace ambervale::engine {

// Hears the running total of bytes copied, after each file.
using CopyProgress = std::function<void(int64_t bytes)>;

// Where a copy across disks is built: "<parent of to>/.partial-<name of to>". A later move removes
// what an interrupted one left there; nothing ever takes it for an archive.
std::filesystem::path workFolder(const std::filesystem::path& to);
// Where an old tree goes to be removed once moved: "<parent>/.partial-<name>-<random>", a name of
// its own, so a move straight back never builds its copy in a tree still being removed.
std::filesystem::path removalFolder(const std::filesystem::path& from);

// Renames from to to (through the file-system seam, as every step here) and syncs the folders of both names (a failed sync puts the old name back
// and is the answer). When the two lie on different disks, copies the tree into workFolder(to),
// compares the two trees' sizes, syncs the copy's file system, renames the copy to to and syncs
// that name's folder; any failure removes the copy ("the copy
// is %d bytes and the original %d" when the sizes differ). The
// copy stops between files when ctx ends. True when a copy was made: from is then still there, for
// the caller to remove once the move is recorded.
Result<bool> move(const Context& ctx, const std::filesystem::path& from, const std::filesystem::path& to,
                  const CopyProgress& progress);

// Copies the folders and regular files below from into to (made when missing), each folder's
// entries in name order, parents first; links, pipes, sockets and devices are left out. Folders
// and files keep their permission bits. Ends at the first failure, after progress heard the file.
Result<void> copyTree(const Context& ctx, const std::filesystem::path& from, const std::filesystem::path& to,
                      const CopyProgress& progress);

// Copies one file through "<to>.partial", renamed to to when complete and not synced (a whole
// copy's disk is synced at once); the partial file is removed on any failure. The copy keeps the
// source's permission bits. The bytes copied, also on failure
// (As<int64_t> is not used: the count rides on the error's CopiedBytes payload).
struct CopiedBytes {
  int64_t bytes = 0;
};
Result<int64_t> copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether an error is, or wraps, a rename's failure across disks (EXDEV).
bool crossDevice(const Error& e);

// Whether two paths name one folder once cleaned lexically ("//", trailing "/", "." and "..");
// byte for byte, case counts.
bool same(std::string_view a, std::string_view b);

}  // namespace ambervale::engine
