// Making the index again from the message files.
#include <gmime/gmime.h>
#include <re2/re2.h>

#include <algorithm>
#include <mutex>

#include "archive/store_impl.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// The Date header, else the first day of the month that the path's folders name, else now.
int64_t dateOf(std::string_view raw, std::string_view rel, Clock& clock) {
  if (auto h = ReadHeader(raw); h && h->has("Date")) {
    initGMime();
    std::string date = h->get("Date");
    // A three-digit year counts from 1900 (RFC 5322 section 4.3): "2 Apr 101" is in 2001.
    static const RE2 kYear(R"((?i)(\b\d{1,2}\s+[a-z]{3}\s+)(\d{3})\b)");
    std::string day, year;
    if (RE2::PartialMatch(date, kYear, &day, &year)) {
      RE2::Replace(&date, kYear, day + std::to_string(1900 + std::stoi(year)));
    }
    if (GDateTime* dt = g_mime_utils_header_decode_date(date.c_str())) {
      int64_t ms = g_date_time_to_unix(dt) * 1000 + g_date_time_get_microsecond(dt) / 1000;
      g_date_time_unref(dt);
      return ms;
    }
  }
  std::vector<std::string_view> parts;
  for (size_t i = 0;;) {
    size_t j = rel.find('/', i);
    parts.push_back(rel.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  auto digits = [](std::string_view s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (parts.size() > 2 && digits(parts[1], 4) && digits(parts[2], 2)) {
    int y = std::stoi(std::string(parts[1]));
    unsigned m = static_cast<unsigned>(std::stoi(std::string(parts[2])));
    if (m >= 1 && m <= 12) return DaysFromCivil(y, m, 1) * 86400000;
  }
  return UnixMillis(clock.now());
}

// Collects the .eml files below dir, folder by folder in byte order, never entering index.nosync
// or a linked folder. Only regular files count: a FIFO would block the read for ever; the others
// are counted in skipped. A file whose name is no message id goes to odd instead: as an id it would
// break every snapshot and backup that names it. What vanishes under the walk (a temporary renamed
// or removed meanwhile, a folder removed) is passed over: it has nothing left to record.
Result<void> walk(const fs::path& dir, std::vector<fs::path>& out, int& skipped, std::vector<fs::path>& odd) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(SystemError("reading " + dir.string(), ec.value()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    auto st = e.symlink_status(ec);
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return std::unexpected(SystemError("reading " + e.path().string(), ec.value()));
    if (fs::is_directory(st)) {
      if (name == "index.nosync") continue;
      if (auto r = walk(e.path(), out, skipped, odd); !r) return r;
      continue;
    }
    if (name.size() > 4 && name.ends_with(".eml") && name[0] != '.') {
      if (!ValidMessageID(std::string_view(name).substr(0, name.size() - 4))) {
        odd.push_back(e.path());
      } else if (fs::is_regular_file(st)) {
        out.push_back(e.path());
      } else {
        ++skipped;
      }
    }
  }
  return {};
}

}  // namespace

// Far above any message Gmail keeps; a bound all the same.
constexpr int64_t kMaxMessageFile = 1LL << 30;

Result<RebuildCounts> StoreImpl::Rebuild(const std::map<std::string, Entry>& entries,
                                     const std::function<void(int, int)>& progress) {
  return recordFiles(entries, nullptr, progress);
}

Result<RebuildCounts> StoreImpl::RecordLoose(const std::function<void(int, int)>& progress) {
  auto known = Known();
  if (!known) return std::unexpected(known.error());
  return recordFiles({}, &*known, progress);
}

Result<RebuildCounts> StoreImpl::recordFiles(const std::map<std::string, Entry>& entries,
                                         const std::map<std::string, bool>* skip,
                                         const std::function<void(int, int)>& progress) {
  if (auto l = lock(); !l) return std::unexpected(l.error());
  RebuildCounts counts;
  std::vector<fs::path> files;
  fs::path mail = dir_ / "mail";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(mail, ec))) {
    std::vector<fs::path> odd;
    if (auto r = walk(mail, files, counts.Skipped, odd); !r) return std::unexpected(r.error());
    for (const auto& p : odd) counts.NotIDs.push_back(p.lexically_relative(dir_).generic_string());
  }
  if (skip) {
    std::erase_if(files, [&](const fs::path& f) {
      const std::string name = f.filename().string();
      return skip->contains(name.substr(0, name.size() - 4));
    });
  }
  int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    if (progress && i % 200 == 0) progress(i, n);
    // Read without blocking and as a regular file still: it may have changed since the walk.
    auto raw = ReadRegularFile(files[i], kMaxMessageFile, false);
    if (!raw) {
      // One gone meanwhile was not passed over: there is nothing left of it.
      if (const Errno* en = As<Errno>(raw.error()); !en || en->code != ENOENT) counts.Skipped++;
      continue;
    }
    std::string rel = files[i].lexically_relative(dir_).generic_string();
    std::string name = files[i].filename().string();
    MessageMeta meta;
    meta.ID = name.substr(0, name.size() - 4);
    if (auto it = entries.find(meta.ID); it != entries.end()) {
      meta.Thread = it->second.Thread;
      meta.Labels = SplitLabels(it->second.Labels);
      meta.Date = it->second.Date;
      meta.Deleted = it->second.Deleted;
      counts.Found++;
    } else {
      meta.Thread = meta.ID;
      meta.Date = dateOf(*raw, rel, clock_);
    }
    // Files are read without the lock; each one's row and index entry are written under it.
    IndexRow pre = indexRow(*raw, indexOnRecord_.load());
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    if (auto r = record(rel, *raw, meta, &pre); !r) {
      return std::unexpected(
          Error::WithPayload(r.error().text(), counts).withCause(r.error()));
    }
    counts.Recorded++;
    if (skip) counts.IDs.push_back(std::move(meta.ID));
  }
  return counts;
}

}  // namespace ambervale::archive
