// What a killed worker leaves of its own writing: temporaries of the archive and unfinished
// exports. Only names this program makes, and only files last changed before the worker started.
#include <algorithm>

#include "engine/config.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/snapshots.h"

namespace ambervale::engine {

namespace {

bool allOf(std::string_view s, size_t n, bool (*ok)(char)) { return s.size() == n && std::all_of(s.begin(), s.end(), ok); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }

// ".tmp-" and 12 lower-case hex digits: CreateTemp's names.
bool temporary(std::string_view name) {
  return name.starts_with(".tmp-") && allOf(name.substr(5), 12, hex);
}

// ".partial-takeout-<account>-<YYYYMMDD>-<HHMMSS>[.zip]-<8 hex>[-old]": an ExportTarget's names.
bool partialExport(std::string_view name) {
  constexpr std::string_view kStart = ".partial-takeout-";
  if (!name.starts_with(kStart)) return false;
  name.remove_prefix(kStart.size());
  if (name.ends_with("-old")) name.remove_suffix(4);
  if (name.size() < 9 || name[name.size() - 9] != '-' || !allOf(name.substr(name.size() - 8), 8, hex)) return false;
  name.remove_suffix(9);
  if (name.ends_with(".zip")) name.remove_suffix(4);
  // "<account>-" before a stamp of 15 characters.
  if (name.size() < 17 || name[name.size() - 16] != '-' || name[name.size() - 7] != '-') return false;
  const std::string_view stamp = name.substr(name.size() - 15);
  return allOf(stamp.substr(0, 8), 8, digit) && allOf(stamp.substr(9), 6, digit);
}

// Removes the entries of dir that match and were last changed before `before`; links are never
// followed, folders only where folders says so.
int removeIn(const fs::path& dir, bool (*match)(std::string_view), bool folders, fs::file_time_type before) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!match(name)) continue;
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    const bool file = fs::is_regular_file(st), folder = fs::is_directory(st);
    if (sec || !(file || (folders && folder))) continue;
    const auto changed = fs::last_write_time(it->path(), sec);
    if (sec || changed >= before) continue;
    if (folder) {
      fs::remove_all(it->path(), sec);
    } else {
      fs::remove(it->path(), sec);
    }
    if (!sec) ++removed;
  }
  return removed;
}

}  // namespace

int removeTemporaries(const fs::path& account, fs::file_time_type before) {
  int removed = removeIn(account, temporary, false, before);
  std::error_code ec;
  for (fs::directory_iterator y(account / "mail", ec), end; !ec && y != end; y.increment(ec)) {
    if (!allOf(y->path().filename().string(), 4, digit)) continue;
    std::error_code mec;
    for (fs::directory_iterator m(y->path(), mec); !mec && m != end; m.increment(mec)) {
      if (allOf(m->path().filename().string(), 2, digit)) removed += removeIn(m->path(), temporary, false, before);
    }
  }
  return removed;
}

int removePartialExports(const fs::path& folder, fs::file_time_type before) {
  return removeIn(folder, partialExport, true, before);
}

void Engine::clearLeftovers() {
  std::vector<std::pair<std::string, fs::path>> accounts;
  for (const AccountConfig& ac : cfg_.Accounts) {
    if (!ac.Dir.empty()) accounts.emplace_back(ac.Email, ac.Dir);
  }
  // Listing every month folder of a large archive takes a while: not under the engine mutex.
  spawn([this, accounts, exports = opts_.Exports, before = started_] {
    for (const auto& [email, dir] : accounts) {
      if (int n = removeTemporaries(dir, before); n > 0) {
        log(fmt::format("{}: removed {} temporary files an earlier run left", email, n));
      }
    }
    if (int n = removePartialExports(exports, before); n > 0) {
      log(fmt::format("removed {} unfinished exports an earlier run left in {}", n, exports.string()));
    }
  });
}

}  // namespace ambervale::engine
