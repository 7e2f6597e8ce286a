// Adding a snapshot to a tree: the message objects a backup lacks, the contacts, calendar and
// settings files by content, then one full or delta snapshot when anything changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/ranges.h>

#include "base/crypto.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/room.h"
#include "engine/snapshots.h"
#include "engine/space.h"

namespace ambervale::engine {
using namespace std::chrono_literals;

namespace {

// A message object counts as there when it has bytes: a gzip file is never empty, while a crash
// can leave an empty file under its final name.
bool objectThere(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

int64_t fileSize(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_size;
}

// Flushes what was written to the tree's disk before a snapshot names it.
void syncDisk(const fs::path& tree) {
  const int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::syncfs(fd);
  ::close(fd);
}

bool sameEntry(const archive::Entry& a, const archive::Entry& b) {
  return a.Labels == b.Labels && a.Deleted == b.Deleted && a.Thread == b.Thread && a.Date == b.Date;
}

}  // namespace

Result<std::map<std::string, std::string>> Account::takeoutFiles() {
  std::map<std::string, std::string> out;
  if (auto v = store_->VCards("contact")) out["Contacts/All Contacts/All Contacts.vcf"] = std::move(*v);
  if (auto v = store_->VCards("other")) out["Contacts/Other Contacts/Other Contacts.vcf"] = std::move(*v);
  auto cals = store_->Calendars();
  if (!cals) return std::unexpected(cals.error());
  for (const auto& cal : *cals) {
    auto file = store_->CalendarFile(cal);
    if (!file) continue;
    auto bytes = store_->ICS(cal);
    if (!bytes) continue;
    out["Calendar/" + file->filename().string()] = std::move(*bytes);
  }
  std::error_code ec;
  for (fs::directory_iterator it(store_->Dir() / "settings", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    if (auto bytes = ReadFile(it->path())) out["Mail/User Settings/" + name] = std::move(*bytes);
  }
  return out;
}

Result<bool> Account::backUp(const Context& ctx, const fs::path& tree, bool history,
                             const std::function<void(const std::string&)>& progress, std::string* note) {
  auto st = store_;
  if (!st) return Fail("{} has no archive yet", email_);
  (void)MakeDirs(tree, 0700);
  clearPartial(tree);

  auto entries = st->Entries();
  if (!entries) return std::unexpected(entries.error());
  // A row the id rule refuses names no file a tree may hold, and no reader would take it back.
  std::erase_if(*entries, [](const archive::Entry& e) { return !archive::ValidMessageID(e.ID); });
  {
    std::lock_guard l(storedMu_);
    if (storedIn_ != tree) {
      stored_.clear();
      storedIn_ = tree;
    }
  }
  auto known = [&](const std::string& id) {
    std::lock_guard l(storedMu_);
    return storedIn_ == tree && stored_.contains(id);
  };
  auto remember = [&](const std::string& id) {
    std::lock_guard l(storedMu_);
    if (storedIn_ == tree) stored_.insert(id);
  };

  std::vector<const archive::Entry*> fresh;
  int64_t needed = 0;
  // One unreadable file must not stop every backup for good: it is left out (and tried again next
  // run), named in the log line and the status, and the rest is backed up. History keeps no
  // copies: its exports read the archive's files, so each one is checked here instead, once
  // while the worker runs (a run does not open every file of a large archive again).
  // A file changed since it was saved (a link or a folder in its place, another size, other bytes)
  // is not the message: it is left out the same way, named apart, and downloaded again while Gmail
  // has it. History's check here is of the size alone; the weekly check of the files reads them.
  std::vector<std::string> unread;
  std::vector<archive::Changed> changed;
  auto leftOut = [&](const Error& err) {
    if (const archive::Changed* c = err.as<archive::Changed>()) {
      changed.push_back(*c);
    } else {
      unread.push_back(err.text());
    }
  };
  if (history) {
    for (const auto& e : *entries) {
      if (auto err = ctx.err()) return std::unexpected(*err);
      if (readable_.contains(e.Path)) continue;
      auto ok = archive::CheckSaved(st->Dir(), e.Path, e.Size);
      if (ok) {
        readable_.insert(e.Path);
        continue;
      }
      if (const Errno* n = As<Errno>(ok.error()); n && n->code == ENOENT) continue;  // gone meanwhile
      leftOut(ok.error());
    }
  } else {
    for (const auto& e : *entries) {
      if (known(e.ID)) continue;
      if (objectThere(objectPath(tree, e))) {
        remember(e.ID);
        continue;
      }
      fresh.push_back(&e);
      needed += fileSize(st->Dir() / e.Path);
    }
  }
  if (auto sp = host_.space(tree); !fresh.empty() && sp) {
    const uint64_t free = static_cast<uint64_t>(std::max<int64_t>(sp->Free, 0));
    if (free < static_cast<uint64_t>(needed) + static_cast<uint64_t>(kReserve)) {
      return Fail("the backup needs about {} and its disk has {} free", humanBytes(needed), humanBytes(sp->Free));
    }
  }

  const int64_t total = static_cast<int64_t>(fresh.size());
  for (int64_t i = 0; i < total; ++i) {
    if (auto err = ctx.err()) return std::unexpected(*err);
    if (i % 100 == 0) progress(fmt::format("Mail: {} of {} new messages", i, total));
    const archive::Entry& e = *fresh[static_cast<size_t>(i)];
    auto raw = archive::ReadSaved(st->Dir(), e.Path, e.Size, e.Digest);
    if (!raw) {
      if (const Errno* n = As<Errno>(raw.error()); n && n->code == ENOENT) continue;  // gone meanwhile
      leftOut(raw.error());
      continue;
    }
    if (auto w = writeGzip(objectPath(tree, e), *raw); !w) return std::unexpected(w.error());
    remember(e.ID);
  }

  std::string left;
  if (!unread.empty() && history) {
    left = fmt::format("{} message {} could not be read, so {} history cannot give {} back: {}", unread.size(),
                       unread.size() == 1 ? "file" : "files", unread.size() == 1 ? "its" : "their",
                       unread.size() == 1 ? "it" : "them", fmt::join(unread, "; "));
  } else if (!unread.empty()) {
    left = fmt::format("{} message {} could not be read and {} left out: {}", unread.size(),
                       unread.size() == 1 ? "file" : "files", unread.size() == 1 ? "was" : "were",
                       fmt::join(unread, "; "));
  }
  if (!changed.empty()) {
    // History keeps no copies: until it is had again, its history cannot give the message back.
    const std::string c = history ? fmt::format("{}: {}", changedFiles(changed.size()), listChanged(changed))
                                  : changedLeftOut(changed);
    left = left.empty() ? c : left + "; " + c;
    noteChanged(changedIDs(changed));
  }
  if (note) *note = left;

  progress("Contacts, calendars and settings");
  auto files = takeoutFiles();
  if (!files) return std::unexpected(files.error());

  auto times = snapshotTimes(tree);
  if (!times) return std::unexpected(times.error());
  Time now = std::chrono::floor<std::chrono::seconds>(host_.clock().now());
  // Names stay strictly increasing, so a snapshot never replaces another (nor its own base).
  if (!times->empty() && now <= times->front()) now = times->front() + 1s;

  Snapshot snap;
  snap.time = now;
  snap.account = email_;
  snap.messages = std::move(*entries);
  auto labels = st->LabelNames();
  if (!labels) return std::unexpected(labels.error());
  snap.labels = std::move(*labels);
  for (const auto& [path, bytes] : *files) {
    const std::string h = Sha256Hex(bytes);
    const fs::path obj = tree / "files" / h.substr(0, 2) / (h + ".gz");
    if (!objectThere(obj)) {
      if (auto w = writeGzip(obj, bytes); !w) return std::unexpected(w.error());
    }
    snap.files[path] = h;
  }

  // Compare with the newest snapshot resolved, and find the full snapshot a delta could build on.
  std::optional<Snapshot> base;
  if (!times->empty()) {
    auto newest = readSnapshot(tree, times->front());
    if (newest && IsZero(newest->base)) {
      if (unchanged(*newest, snap)) return false;
      base = std::move(*newest);
    } else if (newest) {
      if (auto b = readSnapshot(tree, newest->base); b && newest->base < newest->time) {
        Snapshot resolved = *newest;
        resolved.messages = merge(b->messages, newest->messages);
        if (unchanged(resolved, snap)) return false;
      }
    }
    for (size_t i = base ? times->size() : 1; i < times->size(); ++i) {
      auto s = readSnapshot(tree, (*times)[i]);
      if (s && IsZero(s->base)) {
        base = std::move(*s);
        break;
      }
    }
  }
  if (base && now - base->time < 24h) {
    std::unordered_map<std::string_view, const archive::Entry*> before;
    before.reserve(base->messages.size());
    for (const auto& e : base->messages) before[e.ID] = &e;
    std::vector<archive::Entry> changed;
    for (const auto& e : snap.messages) {
      auto it = before.find(e.ID);
      if (it == before.end() || !sameEntry(*it->second, e)) changed.push_back(e);
    }
    if (5 * changed.size() < snap.messages.size()) {
      snap.base = base->time;
      snap.messages = std::move(changed);
    }
  }
  base.reset();

  if (!fresh.empty()) syncDisk(tree);
  {
    auto f = GzipFile::Create(tree / "snapshots" / (stampOf(now) + std::string(kSnapshotSuffix)));
    if (!f) return std::unexpected(f.error());
    if (auto w = encodeSnapshot(snap, **f); !w) return std::unexpected(w.error());
    if (auto c = (*f)->commit(); !c) return std::unexpected(c.error());
  }

  progress("Thinning old snapshots");
  auto thinned = thin(tree, host_.clock().now());
  if (!thinned) return std::unexpected(thinned.error());
  if (!history) {
    const std::string kind = IsZero(snap.base) ? "base" : fmt::format("delta of {}", snap.messages.size());
    const std::string extra = *thinned > 0 ? fmt::format(", {} old snapshots thinned", *thinned) : "";
    log(fmt::format("backed up to {}: {} new messages, snapshot ({}) {}{}{}", tree.string(), total, kind,
                    localMinute(now), extra, left.empty() ? "" : "; " + left));
  }
  return true;
}

}  // namespace ambervale::engine
