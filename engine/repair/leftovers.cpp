// What a killed worker leaves of its own writing: temporaries of the archive and unfinished
// exports. Only names this program makes, and only files last changed before the worker started.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/history/snapshots.h"
#include "engine/internal.h"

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

// ".partial-<file>.mbox-<12 hex>": the temporary an mbox export writes beside its file.
bool partialMbox(std::string_view name) {
  constexpr std::string_view kStart = ".partial-";
  if (!name.starts_with(kStart) || name.size() < kStart.size() + 6 + 13) return false;
  return name.substr(name.size() - 18, 6) == ".mbox-" && allOf(name.substr(name.size() - 12), 12, hex);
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

// The folder name below the open folder at, opened without following a link: -1 for a link, a
// file or anything that cannot be opened.
int openFolder(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the open folder fd (which it keeps open).
std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> out;
  const int own = ::dup(fd);
  if (own < 0) return out;
  DIR* d = ::fdopendir(own);
  if (!d) {
    ::close(own);
    return out;
  }
  while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

// Removes the temporaries directly in the open folder fd: regular files only, never followed.
int removeTemporariesIn(int fd, fs::file_time_type before) {
  int removed = 0;
  const auto limit = std::chrono::file_clock::to_sys(before);
  for (const std::string& name : namesIn(fd)) {
    if (!temporary(name)) continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed >= limit) continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

int removeTemporaries(const fs::path& account, fs::file_time_type before) {
  // The account folder is the one the settings name; every folder below it is opened without
  // following a link, so a link planted there never leads the removal elsewhere.
  const int top = ::open(account.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return 0;
  int removed = removeTemporariesIn(top, before);
  if (const int mail = openFolder(top, "mail"); mail >= 0) {
    for (const std::string& y : namesIn(mail)) {
      if (!allOf(y, 4, digit)) continue;
      const int year = openFolder(mail, y.c_str());
      if (year < 0) continue;
      for (const std::string& m : namesIn(year)) {
        if (!allOf(m, 2, digit)) continue;
        if (const int month = openFolder(year, m.c_str()); month >= 0) {
          removed += removeTemporariesIn(month, before);
          ::close(month);
        }
      }
      ::close(year);
    }
    ::close(mail);
  }
  ::close(top);
  return removed;
}

int removePartialExports(const fs::path& folder, fs::file_time_type before) {
  return removeIn(folder, partialExport, true, before);
}

int removePartialMboxes(const fs::path& folder, fs::file_time_type before) {
  return removeIn(folder, partialMbox, false, before);
}

namespace {
constexpr const char* kUnfinished = "unfinished.json";
}  // namespace

void Engine::loadWork() {
  if (workLoaded_) return;
  workLoaded_ = true;
  auto text = ReadFile(opts_.Support / kUnfinished);
  if (!text) return;
  const auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return;
  auto read = [&](const char* key, std::set<fs::path>& into) {
    if (auto it = j.find(key); it != j.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (p.is_string() && !p.get<std::string>().empty() && p.get<std::string>()[0] == '/') into.insert(p.get<std::string>());
      }
    }
  };
  read("moves", leftMoves_);
  read("exports", leftExports_);
}

void Engine::saveWork() {
  loadWork();
  auto list = [](const auto& now, const std::set<fs::path>& left) {
    std::set<std::string> all;
    for (const auto& p : now) all.insert(p.string());
    for (const auto& p : left) all.insert(p.string());
    return nlohmann::json(all);
  };
  const nlohmann::json j = {{"moves", list(moving_, leftMoves_)}, {"exports", list(exporting_, leftExports_)}};
  // A missing list is an empty one: with nothing to keep, none is made (a fresh start has no
  // support folder yet).
  std::error_code ec;
  if (j["moves"].empty() && j["exports"].empty() && !fs::exists(fs::symlink_status(opts_.Support / kUnfinished, ec))) {
    return;
  }
  if (auto w = writeAtomic(opts_.Support / kUnfinished, j.dump()); !w) {
    log(fmt::format("keeping the list of unfinished work: {}", w.error()));
  }
}

void Engine::beginWork(Work kind, const fs::path& path) {
  std::lock_guard l(workMu_);
  (kind == Work::Move ? moving_ : exporting_).insert(path);
  saveWork();
}

void Engine::endWork(Work kind, const fs::path& path) {
  std::lock_guard l(workMu_);
  auto& now = kind == Work::Move ? moving_ : exporting_;
  if (auto it = now.find(path); it != now.end()) now.erase(it);
  saveWork();
}

void Engine::clearUnfinishedWork() {
  std::set<fs::path> moves, exports;
  {
    std::lock_guard l(workMu_);
    loadWork();
    // A move or export this run started meanwhile keeps its own.
    for (const auto& p : leftMoves_) {
      if (!moving_.contains(p)) moves.insert(p);
    }
    for (const auto& p : leftExports_) {
      if (!exporting_.contains(p)) exports.insert(p);
    }
  }
  spawn([this, moves, exports, before = started_] {
    for (const fs::path& p : moves) {
      // Only a move's own copy or old tree: a real folder (never a link) of its private name.
      std::error_code ec;
      if (!p.filename().string().starts_with(".partial-") || !fs::is_directory(fs::symlink_status(p, ec))) continue;
      if (fs::remove_all(p, ec); !ec) log(fmt::format("removed what a move an earlier run left unfinished: {}", p.string()));
    }
    for (const fs::path& folder : exports) {
      if (int n = removePartialExports(folder, before); n > 0) {
        log(fmt::format("removed {} unfinished exports an earlier run left in {}", n, folder.string()));
      }
    }
    std::lock_guard l(workMu_);
    for (const auto& p : moves) leftMoves_.erase(p);
    for (const auto& p : exports) leftExports_.erase(p);
    saveWork();
  });
}

void Engine::clearLeftovers() {
  {
    std::lock_guard l(leftoversMu_);
    leftoversBefore_ = started_;
    cleared_.clear();
  }
  clearUnfinishedWork();
  // The account folders are each cleared once their store is open (clearTemporaries), and their
  // reading-in of files without rows waits for it: the two never walk one folder at once.
  spawn([this, exports = opts_.Exports, before = started_] {
    // Mbox exports are made there only.
    if (int n = removePartialExports(exports, before) + removePartialMboxes(exports, before); n > 0) {
      log(fmt::format("removed {} unfinished exports an earlier run left in {}", n, exports.string()));
    }
  });
}

void Engine::clearTemporaries(std::string_view email, const fs::path& dir) {
  fs::file_time_type before;
  {
    std::unique_lock l(leftoversMu_);
    // Once per folder and start of the engine: a restart of the account finds only its own. A
    // second caller waits for the first to finish.
    if (auto [it, fresh] = cleared_.try_emplace(dir, false); !fresh) {
      leftoversCv_.wait(l, [&] {
        auto f = cleared_.find(dir);
        return f == cleared_.end() || f->second;
      });
      return;
    }
    before = leftoversBefore_;
  }
  const int n = removeTemporaries(dir, before);
  {
    std::lock_guard l(leftoversMu_);
    cleared_[dir] = true;
  }
  leftoversCv_.notify_all();
  if (n > 0) log(fmt::format("{}: removed {} temporary files an earlier run left", email, n));
}

}  // namespace ambervale::engine
