// Adding a snapshot to a tree: the message objects a backup lacks, the contacts, calendar and
// settings files by content, then one full or delta snapshot when anything changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/ranges.h>

#include "archive/entries.h"
#include "base/crypto.h"
#include "base/file.h"
#include "engine/account.h"
#include "engine/folders/folders.h"
#include "engine/engine.h"
#include "engine/internal.h"
#include "engine/disk/room.h"
#include "engine/history/snapshots.h"
#include "engine/disk/space.h"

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

namespace {

// The rows of the index as a snapshot names them, in its order: those the id rule lets through (a
// row the rule refuses names no file a tree may hold, and no reader would take it back).
Result<void> eachNamed(archive::EntryReader& rows, const std::function<Result<void>(archive::Entry&&)>& fn) {
  return rows.each([&](archive::Entry&& e) -> Result<void> {
    if (!archive::ValidMessageID(e.ID)) return {};
    return fn(std::move(e));
  });
}

// Ends a pass over the rows early; not a failure.
const Error kEnough = Errorf("enough rows read");

bool before(const archive::Entry& a, const archive::Entry& b) {
  return a.Date != b.Date ? a.Date < b.Date : a.ID < b.ID;
}

// The messages of a snapshot resolved against its base, in the snapshot's order, one at a time:
// the base's read as they come, less those the delta holds, with the delta's put in place.
class Resolved {
 public:
  Resolved(std::unique_ptr<SnapshotReader> base, std::vector<archive::Entry> delta)
      : base_(std::move(base)), delta_(std::move(delta)) {
    std::stable_sort(delta_.begin(), delta_.end(), before);
    for (const auto& e : delta_) ids_.insert(e.ID);
  }
  Result<std::optional<archive::Entry>> next() {
    if (!fromBase_) {
      for (;;) {
        auto e = base_->next();
        if (!e) return e;
        if (!*e || !ids_.contains((*e)->ID)) {
          fromBase_ = std::move(*e);
          break;
        }
      }
    }
    if (*fromBase_ && (at_ == delta_.size() || !before(delta_[at_], **fromBase_))) {
      auto out = std::move(*fromBase_);
      fromBase_.reset();
      return out;
    }
    if (at_ == delta_.size()) return std::optional<archive::Entry>();
    return std::optional<archive::Entry>(delta_[at_++]);
  }

 private:
  std::unique_ptr<SnapshotReader> base_;
  std::vector<archive::Entry> delta_;
  std::unordered_set<std::string> ids_;
  size_t at_ = 0;
  std::optional<std::optional<archive::Entry>> fromBase_;  // the base's next, read ahead
};

// Whether the rows are the messages next gives, one for one.
template <class Messages>
Result<bool> sameRows(archive::EntryReader& rows, Messages& next) {
  bool same = true;
  auto r = eachNamed(rows, [&](archive::Entry&& e) -> Result<void> {
    auto m = next.next();
    if (!m) return std::unexpected(m.error());
    if (!*m || (*m)->ID != e.ID || (*m)->Labels != e.Labels || (*m)->Deleted != e.Deleted ||
        (*m)->Thread != e.Thread || (*m)->Date != e.Date) {
      same = false;
      return std::unexpected(kEnough);
    }
    return {};
  });
  if (!r && !same) return false;
  if (!r) return std::unexpected(r.error());
  auto more = next.next();
  if (!more) return std::unexpected(more.error());
  return !*more;
}

// Whether the newest snapshot (resolved) has the rows and head's labels and files.
Result<bool> sameAsNewest(archive::EntryReader& rows, const fs::path& tree, Time newest, const Snapshot& head) {
  auto s = SnapshotReader::Open(tree, newest);
  if (!s) return false;
  const Snapshot& was = (*s)->head();
  if (was.labels != head.labels) return false;
  Result<bool> same = false;
  if (IsZero(was.base)) {
    same = sameRows(rows, **s);
  } else {
    if (was.base >= was.time) return false;
    auto base = SnapshotReader::Open(tree, was.base);
    if (!base) return false;
    std::vector<archive::Entry> delta;
    for (;;) {
      auto e = (*s)->next();
      if (!e) return false;
      if (!*e) break;
      delta.push_back(std::move(**e));
    }
    Resolved resolved(std::move(*base), std::move(delta));
    same = sameRows(rows, resolved);
  }
  // A snapshot that cannot be read through is not the same (a new one is written); a failing
  // read of the rows fails again when they are written.
  if (!same || !*same) return false;
  if (!(*s)->finish()) return false;
  return (*s)->head().files == head.files;
}

// What the first pass over the rows found: the messages the backup has no copy of yet and the
// bytes they take, the number of rows, and the files left out.
// One unreadable file must not stop every backup for good: it is left out (and tried again next
// run), named in the log line and the status, and the rest is backed up. History keeps no
// copies: its exports read the archive's files, so each one is checked here instead, once
// while the worker runs (a run does not open every file of a large archive again).
// A file changed since it was saved (a link or a folder in its place, another size, other bytes)
// is not the message: it is left out the same way, named apart, and downloaded again while Gmail
// has it. History's check here is of the size alone; the weekly check of the files reads them.
struct Looked {
  std::vector<archive::Entry> fresh;
  int64_t needed = 0, named = 0;
  std::vector<std::string> unread;
  std::vector<archive::Changed> changed;

  void leftOut(const Error& err) {
    if (const archive::Changed* c = err.as<archive::Changed>()) {
      changed.push_back(*c);
    } else {
      unread.push_back(err.text());
    }
  }
};

// Whether the backup holds a message already, and noting that it does.
struct Copies {
  std::function<bool(const std::string&)> known;
  std::function<void(const std::string&)> remember;
};

// The first pass: a history checks each file (once per key in readable), a backup finds the rows
// it has no copy of.
Result<Looked> lookAtRows(const Context& ctx, archive::EntryReader& rows, const fs::path& dir, const fs::path& tree,
                          bool history, std::unordered_set<uint64_t>& readable, const Copies& copies) {
  Looked out;
  const std::hash<std::string_view> pathHash;
  auto looked = eachNamed(rows, [&](archive::Entry&& e) -> Result<void> {
    ++out.named;
    if (history) {
      if (auto err = ctx.err()) return std::unexpected(*err);
      const uint64_t key = pathHash(e.Path);
      if (readable.contains(key)) return {};
      auto ok = archive::CheckSaved(dir, e.Path, e.Size);
      if (ok) {
        readable.insert(key);
        return {};
      }
      if (const Errno* n = As<Errno>(ok.error()); n && n->code == ENOENT) return {};  // gone meanwhile
      out.leftOut(ok.error());
      return {};
    }
    if (copies.known(e.ID)) return {};
    if (objectThere(objectPath(tree, e))) {
      copies.remember(e.ID);
      return {};
    }
    out.needed += fileSize(dir / e.Path);
    out.fresh.push_back(std::move(e));
    return {};
  });
  if (!looked) return std::unexpected(looked.error());
  return out;
}

// Copies the messages found fresh into the tree's objects, leaving out those that cannot be read.
Result<void> copyFresh(const Context& ctx, const fs::path& dir, const fs::path& tree, Looked& looked,
                       const std::function<void(const std::string&)>& progress, const Copies& copies) {
  const int64_t total = static_cast<int64_t>(looked.fresh.size());
  for (int64_t i = 0; i < total; ++i) {
    if (auto err = ctx.err()) return std::unexpected(*err);
    if (i % 100 == 0) progress(fmt::format("Mail: {} of {} new messages", i, total));
    const archive::Entry& e = looked.fresh[static_cast<size_t>(i)];
    auto raw = archive::ReadSaved(dir, e.Path, e.Size, e.Digest);
    if (!raw) {
      if (const Errno* n = As<Errno>(raw.error()); n && n->code == ENOENT) continue;  // gone meanwhile
      looked.leftOut(raw.error());
      continue;
    }
    if (auto w = writeGzip(objectPath(tree, e), *raw, tree); !w) return std::unexpected(w.error());
    copies.remember(e.ID);
  }
  looked.fresh = {};
  return {};
}

// What a backup (or history) says of the files it could not read; "" for none.
std::string unreadNote(const std::vector<std::string>& unread, bool history) {
  if (unread.empty()) return "";
  if (history) {
    return fmt::format("{} message {} could not be read, so {} history cannot give {} back: {}", unread.size(),
                       unread.size() == 1 ? "file" : "files", unread.size() == 1 ? "its" : "their",
                       unread.size() == 1 ? "it" : "them", fmt::join(unread, "; "));
  }
  return fmt::format("{} message {} could not be read and {} left out: {}", unread.size(),
                     unread.size() == 1 ? "file" : "files", unread.size() == 1 ? "was" : "were",
                     fmt::join(unread, "; "));
}

// What a backup (or history) says of every file it left out; "" for none.
std::string leftOutNote(const Looked& looked, bool history) {
  std::string left = unreadNote(looked.unread, history);
  if (const auto& changed = looked.changed; !changed.empty()) {
    // History keeps no copies: until it is had again, its history cannot give the message back.
    const std::string c = history ? fmt::format("{}: {}", changedFiles(changed.size()), listChanged(changed))
                                  : changedLeftOut(changed);
    left = left.empty() ? c : left + "; " + c;
  }
  return left;
}

// A snapshot's head: its time, account and labels, and the account's files (contacts, calendars,
// settings), put into the tree's objects once each.
Result<Snapshot> headOf(archive::Store& st, const std::string& account, Time now, const fs::path& tree,
                        const std::map<std::string, std::string>& files) {
  Snapshot snap;
  snap.time = now;
  snap.account = account;
  auto labels = st.LabelNames();
  if (!labels) return std::unexpected(labels.error());
  snap.labels = std::move(*labels);
  for (const auto& [path, bytes] : files) {
    const std::string h = Sha256Hex(bytes);
    const fs::path obj = tree / "files" / h.substr(0, 2) / (h + ".gz");
    if (!objectThere(obj)) {
      if (auto w = writeGzip(obj, bytes, tree); !w) return std::unexpected(w.error());
    }
    snap.files[path] = h;
  }
  return snap;
}

// The newest full snapshot a delta could build on.
std::optional<Time> fullBase(const fs::path& tree, const std::vector<Time>& times) {
  for (Time t : times) {
    auto s = SnapshotReader::Open(tree, t);
    if (s && IsZero((*s)->head().base)) return t;
  }
  return std::nullopt;
}

// A delta holds the rows that are new or differ from the base's, found by reading both in their
// order; it is written when it holds fewer than a fifth of the rows.
std::optional<std::vector<archive::Entry>> deltaOf(archive::EntryReader& rows, const fs::path& tree, Time baseAt,
                                                   int64_t named) {
  auto base = SnapshotReader::Open(tree, baseAt);
  if (!base) return std::nullopt;
  std::vector<archive::Entry> differ;
  std::optional<archive::Entry> at;
  bool ended = false, many = false;
  auto read = eachNamed(rows, [&](archive::Entry&& e) -> Result<void> {
    while (!ended && (!at || before(*at, e))) {
      auto b = (*base)->next();
      if (!b) return std::unexpected(b.error());
      at = std::move(*b);
      ended = !at;
    }
    if (!at || at->ID != e.ID || !sameEntry(*at, e)) {
      differ.push_back(std::move(e));
      if (5 * differ.size() >= static_cast<size_t>(named)) {
        many = true;
        return std::unexpected(kEnough);
      }
    }
    return {};
  });
  if (read && !many) return differ;
  return std::nullopt;
}

// Writes the snapshot: its head, then the delta's rows or every row.
Result<void> writeSnapshot(archive::EntryReader& rows, const fs::path& tree, Snapshot& snap,
                           const std::optional<std::vector<archive::Entry>>& delta, std::optional<Time> baseAt) {
  auto f = GzipFile::Create(tree / "snapshots" / (stampOf(snap.time) + std::string(kSnapshotSuffix)), tree);
  if (!f) return std::unexpected(f.error());
  if (delta) snap.base = *baseAt;
  SnapshotEncoder enc(snap, **f);
  Result<void> w;
  if (delta) {
    for (const auto& e : *delta) {
      if (w = enc.add(e); !w) break;
    }
  } else {
    w = eachNamed(rows, [&](archive::Entry&& e) { return enc.add(e); });
  }
  if (w) w = enc.end();
  if (!w) return std::unexpected(w.error());
  return (*f)->commit();
}

}  // namespace

Result<bool> Account::backUp(const Context& ctx, const fs::path& tree, bool history,
                             const std::function<void(const std::string&)>& progress, std::string* note) {
  auto st = store_;
  if (!st) return std::unexpected(noStore());
  // The account's folder is never made here: gone, its disk is; nor is a history put into an empty
  // disk mounted in the archive's place.
  if (history && !archiveThere(tree.parent_path())) return std::unexpected(notThere(tree.parent_path()));
  // A backup folder that is not there is the backup task's to say (kBackupFolderMissing).
  (void)(history ? MakeDirsIn(tree.parent_path(), tree, 0700) : MakeDirs(tree, 0700));
  clearPartial(tree);

  // The rows are read a pass at a time, all passes of one state of the index, never held whole:
  // a million of them would take about a gigabyte at once.
  auto rows = archive::EntryReader::Open(st->Dir());
  if (!rows) return std::unexpected(rows.error());
  {
    std::lock_guard l(storedMu_);
    if (storedIn_ != tree) {
      stored_.clear();
      storedIn_ = tree;
    }
  }
  const Copies copies{
      .known =
          [&](const std::string& id) {
            std::lock_guard l(storedMu_);
            return storedIn_ == tree && stored_.contains(id);
          },
      .remember =
          [&](const std::string& id) {
            std::lock_guard l(storedMu_);
            if (storedIn_ == tree) stored_.insert(id);
          },
  };
  auto looked = lookAtRows(ctx, *rows, st->Dir(), tree, history, readable_, copies);
  if (!looked) return std::unexpected(looked.error());
  if (auto sp = host_.space(tree); !looked->fresh.empty() && sp) {
    const uint64_t free = static_cast<uint64_t>(std::max<int64_t>(sp->Free, 0));
    if (free < static_cast<uint64_t>(looked->needed) + static_cast<uint64_t>(kReserve)) {
      return Fail("the backup needs about {} and its disk has {} free", humanBytes(looked->needed),
                  humanBytes(sp->Free));
    }
  }
  const int64_t total = static_cast<int64_t>(looked->fresh.size());
  if (auto c = copyFresh(ctx, st->Dir(), tree, *looked, progress, copies); !c) return std::unexpected(c.error());

  const std::string left = leftOutNote(*looked, history);
  if (!looked->changed.empty()) noteChanged(changedIDs(looked->changed));
  if (note) *note = left;

  progress("Contacts, calendars and settings");
  auto files = takeoutFiles();
  if (!files) return std::unexpected(files.error());
  auto times = snapshotTimes(tree);
  if (!times) return std::unexpected(times.error());
  Time now = std::chrono::floor<std::chrono::seconds>(host_.clock().now());
  // Names stay strictly increasing, so a snapshot never replaces another (nor its own base).
  if (!times->empty() && now <= times->front()) now = times->front() + 1s;

  // The snapshot's head; its messages are the rows, or those of them that differ from its base.
  auto snap = headOf(*st, email_, now, tree, *files);
  if (!snap) return std::unexpected(snap.error());

  // Compare with the newest snapshot resolved, and find the full snapshot a delta could build on.
  std::optional<Time> baseAt;
  if (!times->empty()) {
    auto same = sameAsNewest(*rows, tree, times->front(), *snap);
    if (!same) return std::unexpected(same.error());
    if (*same) return false;
    baseAt = fullBase(tree, *times);
  }
  std::optional<std::vector<archive::Entry>> delta;
  if (baseAt && now - *baseAt < 24h) delta = deltaOf(*rows, tree, *baseAt, looked->named);

  if (total > 0) syncDisk(tree);
  if (auto w = writeSnapshot(*rows, tree, *snap, delta, baseAt); !w) return std::unexpected(w.error());

  progress("Thinning old snapshots");
  auto thinned = thin(tree, host_.clock().now());
  if (!thinned) return std::unexpected(thinned.error());
  if (!history) {
    const std::string kind = delta ? fmt::format("delta of {}", delta->size()) : std::string("base");
    const std::string extra = *thinned > 0 ? fmt::format(", {} old snapshots thinned", *thinned) : "";
    log(fmt::format("backed up to {}: {}, snapshot ({}) {}{}{}", tree.string(),
                    counted(static_cast<int64_t>(total), "new message", "new messages"), kind,
                    localMinute(now), extra, left.empty() ? "" : "; " + left));
  }
  return true;
}

}  // namespace ambervale::engine
