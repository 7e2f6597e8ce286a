/*
 * Writes byte counts as text and looks up the sizes and devices of folders. device is the base of
 * sameDisk and mountPoint, which turn its errors into a plain answer, while treeSize reports its
 * own together with what it had counted.
 */
#include "engine/disk/space.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

namespace ambervale::engine {

namespace {
std::string humanBytesWith(int64_t bytes, int decimals) {
  // Decimal units, as the program shows sizes: one figure reads the same in the log and on the page.
  if (bytes < 1000) return fmt::format("{} bytes", std::max<int64_t>(bytes, 0));
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // 2,000,000,000 starts as 2,000,000 kB and is divided twice to 2 GB; EB is the last unit,
  // however large the value.
  while (v >= 1000 && unit + 1 < std::size(kUnits)) {
    v /= 1000;
    ++unit;
  }
  return fmt::format("{:.{}f} {}", v, decimals, kUnits[unit]);
}

std::string groupedBytes(int64_t bytes) {
  std::string digits = std::to_string(std::max<int64_t>(bytes, 0));
  // Goes from the right, so a comma never shifts a place still to come: ten digits get theirs at
  // 7, 4 and 1.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits + " bytes";
}
}  // namespace

std::string humanBytes(int64_t bytes) { return humanBytesWith(bytes, 1); }

std::pair<std::string, std::string> humanBytesApart(int64_t a, int64_t b) {
  // Equal sizes read alike at any precision and would otherwise fall through to whole bytes.
  if (a == b) return {humanBytes(a), humanBytes(b)};
  for (int decimals = 1; decimals <= 3; ++decimals) {
    auto x = humanBytesWith(a, decimals), y = humanBytesWith(b, decimals);
    // 1.96 and 2.00 GB both read 2.0 with one decimal and part at two.
    if (x != y) return {x, y};
  }
  return {groupedBytes(a), groupedBytes(b)};
}

Result<int64_t> treeSize(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  // Holds total by reference, so the payload has the count at the moment of failure.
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
    const fs::file_status st = it->symlink_status(sec);
    if (sec || st.type() != fs::file_type::regular) continue;
    const uintmax_t size = it->file_size(sec);
    if (sec) continue;
    total += static_cast<int64_t>(size);
  }
  // A failed increment makes the iterator the end, so the loop stops before its own check and the
  // error is caught here.
  if (ec) return fail(ec, folder);
  return total;
}

bool sameDisk(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto da = device(a), db = device(b);
  // False can also mean that a path could not be examined.
  return da && db && *da == *db;
}

Result<uint64_t> device(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError("examining " + path.string(), errno));
  return static_cast<uint64_t>(st.st_dev);
}

std::filesystem::path mountPoint(const std::filesystem::path& path) {
  std::filesystem::path at = path.lexically_normal();
  if (at.has_relative_path() && at.filename().empty()) at = at.parent_path();  // "a/b/" → "a/b"
  const auto dev = device(at);
  if (!dev) return path;
  while (at.has_relative_path()) {
    const std::filesystem::path up = at.parent_path();
    // A relative path stops at its first name, as its empty parent cannot be examined.
    if (auto d = device(up); !d || *d != *dev) break;
    at = up;
  }
  return at;
}

}  // namespace ambervale::engine
