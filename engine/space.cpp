/*
 * Puts byte counts into short texts, adds up the sizes of the regular files under a folder, and
 * tells whether two paths lie on one disk. Failures come back as error values, and a measurement
 * that breaks off also hands over the bytes counted so far.
 */
#include "engine/space.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

namespace ambervale::engine {

// Units are powers of 1024: 1,610,612,736 bytes give "1.5 GB" and 1,023 bytes give "0 KB".
// Rounding makes one byte under 1 GiB read "1024 MB".
std::string humanBytes(int64_t bytes) {
  constexpr double kGiB = 1024.0 * 1024 * 1024;
  constexpr int64_t kMiB = 1024 * 1024;
  if (bytes >= static_cast<int64_t>(kGiB)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGiB);
  if (bytes < kMiB) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{:.0f} MB", static_cast<double>(bytes) / kMiB);
}


Result<int64_t> treeSize(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  // Captures total by reference, so PartialSize holds the sum at the moment of failure.
  auto fail = [&](const std::error_code& ec, const fs::path& where) -> Result<int64_t> {
    return std::unexpected(Error::WithPayload(
        fmt::format("measuring {}: {}", where.string(), ec.message()), PartialSize{total}));
  };
  std::error_code ec;
  // The default options never follow a link to a folder.
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return fail(ec, folder);
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(ec, folder);
    std::error_code sec;
    // Looks at the link itself, so a link to a file adds nothing.
    const fs::file_status st = it->symlink_status(sec);
    if (sec || st.type() != fs::file_type::regular) continue;
    const uintmax_t size = it->file_size(sec);
    if (sec) continue;
    total += static_cast<int64_t>(size);
  }
  // A failed increment turns the iterator into the end one and so ends the loop; its error is
  // caught here.
  if (ec) return fail(ec, folder);
  return total;
}

// False also when either path cannot be examined.
bool sameDisk(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto da = device(a), db = device(b);
  return da && db && *da == *db;
}

Result<uint64_t> device(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError("examining " + path.string(), errno));
  return static_cast<uint64_t>(st.st_dev);
}

}  // namespace ambervale::engine
