// Messages and labels: storing a message, what is stored, label changes and label counts.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/chrono.h>

#include "archive/db.h"
#include "archive/readonly.h"
#include "archive/schema.h"
#include "archive/store_impl.h"
#include "archive/unicode.h"
#include "base/atomic_file.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

std::string MessageFilePath(std::string_view id, int64_t dateMs) {
  int64_t days = dateMs / 86400000;
  if (dateMs % 86400000 < 0) --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return fmt::format("mail/{:04d}/{:02d}/{}.eml", y, m, id);
}

bool ValidMessageID(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

struct StoreImpl::Save {
  std::string_view raw;
  const MessageMeta* meta = nullptr;  // null for a message refused before its file was written
  std::string rel;
  fs::path full;
  fs::path tmp;
  int fd = -1;
  IndexRow pre;
  std::optional<Error> fileError;  // set by the sync stage only
  bool placing = false;            // named, in placing_ until its row is written
  bool replaces = false;           // its name replaced an earlier entry
  bool done = false;               // guarded by saveMu_
  Result<void> result;             // final once done
};

struct StoreImpl::SaveGroup {
  std::vector<Save*> saves;
  bool synced = false;  // guarded by saveMu_: every file synced and named, or failed
};

namespace {

// One syncfs makes the whole group durable at the cost of one journal commit and one cache flush,
// where an fdatasync per file pays a flush for each. Writeback is started for every file first.
// Since Linux 5.8 syncfs reports a writeback error of the file system that it has not reported
// to this descriptor before.
Result<void> syncFiles(const std::vector<int>& fds) {
  if (fds.empty()) return {};
  // Only a start: whether it worked is the sync's to tell.
  for (int fd : fds) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return Files().syncDisk(fds[0]);
}

// 0, or the errno of a failed call of the file-system seam (EIO when it carries none).
int errnoOf(const Result<void>& r) {
  if (r) return 0;
  const Errno* e = As<Errno>(r.error());
  return e ? e->code : EIO;
}

// The folders' new names, made durable the same way.
Result<void> syncFolders(const std::set<fs::path>& folders) {
  if (folders.size() == 1) return Files().syncFolder(*folders.begin());
  if (folders.empty()) return {};
  int fd = ::open(folders.begin()->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError("open " + folders.begin()->string(), errno));
  auto synced = Files().syncDisk(fd);
  ::close(fd);  // only read: its close has nothing to tell
  return synced;
}

}  // namespace

void StoreImpl::SetFileSync(FileSync sync) {
  std::lock_guard g(saveMu_);
  fileSync_ = std::move(sync);
}

void StoreImpl::SetNotes(Notes notes) {
  std::lock_guard g(notesMu_);
  notes_ = std::move(notes);
}

void StoreImpl::note(const std::string& line) {
  Notes notes;
  {
    std::lock_guard g(notesMu_);
    notes = notes_;
  }
  if (notes) notes(line);
}

bool StoreImpl::setAsideEntry(const fs::path& full, std::string_view how) {
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0 || (how.empty() && !S_ISDIR(st.st_mode))) return false;
  const std::string base = fmt::format("{}.set-aside-{:%Y%m%dT%H%M%SZ}", full.filename().string(),
                                       std::chrono::floor<std::chrono::seconds>(clock_.now()));
  for (int n = 1; n < 100; ++n) {
    const fs::path to = full.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    // Never over an entry of that name: a folder set aside before may be empty, and a plain rename
    // would replace it. Disks that refuse the flag get the check and a plain rename.
    int err = errnoOf(Files().rename(full, to, RENAME_NOREPLACE));
    if (err == EINVAL) {
      struct stat there {};
      if (::lstat(to.c_str(), &there) == 0) continue;
      err = errnoOf(Files().rename(full, to));
    }
    if (err == 0) {
      const std::string rel = full.lexically_relative(dir_).generic_string();
      if (how.empty()) {
        note(fmt::format("a folder stood in the place of the message file {}: set aside as {}", rel,
                         to.filename().string()));
      } else {
        note(fmt::format("the message file {} had changed since it was saved ({}): set aside as {}", rel, how,
                         to.filename().string()));
      }
      return true;
    }
    if (err != EEXIST) return false;
  }
  return false;
}

Result<void> StoreImpl::SaveMessage(std::string_view raw, const MessageMeta& meta) {
  return std::move(SaveMessages({{raw, meta}})[0]);
}

std::vector<Result<void>> StoreImpl::SaveMessages(const std::vector<Outgoing>& msgs) {
  std::vector<Result<void>> out(msgs.size());
  std::vector<Save> saves(msgs.size());
  std::vector<Save*> queued;
  queued.reserve(msgs.size());
  for (size_t i = 0; i < msgs.size(); ++i) {
    const MessageMeta& meta = msgs[i].Meta;
    // Ids become file names: nothing but letters and digits may reach a path.
    if (!ValidMessageID(meta.ID)) {
      out[i] = Fail("message id {} is not valid", Quote(meta.ID));
      continue;
    }
    // Without the store's lock: a group's rows may hold it while their files sync.
    if (!open_.load()) {
      out[i] = std::unexpected(kArchiveClosed);
      continue;
    }
    Save& s = saves[i];
    s.raw = msgs[i].Raw;
    s.rel = MessageFilePath(meta.ID, meta.Date);
    s.full = dir_ / s.rel;
    // The temporary is written without any lock; the syncing caller syncs it and only then gives
    // it its name, so a name never points at bytes that are not on disk.
    fs::path folder = s.full.parent_path();
    if (auto r = MakeDirsIn(dir_ / "mail", folder, 0755); !r) {
      out[i] = std::unexpected(r.error());
      continue;
    }
    auto fd = CreateTemp(folder, ".tmp-", 0600, s.tmp);
    if (!fd) {
      out[i] = std::unexpected(fd.error());
      continue;
    }
    s.fd = *fd;
    if (auto w = Files().write(s.fd, s.raw); !w) {
      (void)Files().close(s.fd);  // the file goes: its close has nothing to tell
      Files().remove(s.tmp);
      out[i] = Fail("writing {}: {}", s.full.string(), w.error());
      continue;
    }
    s.pre = indexRow(s.raw, indexOnRecord_.load());
    // Only now: a message refused above keeps its own answer.
    s.meta = &meta;
    queued.push_back(&s);
  }

  // Three stages, each run by one waiting caller at a time for everyone queued at it: a group's
  // files are synced; then they are named and their folders synced, while the next group's files
  // sync; meanwhile another caller writes the group's rows into a transaction that waits for
  // both before it commits. The next group gathers all the while.
  std::unique_lock g(saveMu_);
  saveQueue_.insert(saveQueue_.end(), queued.begin(), queued.end());
  // The namer takes every synced group, again until none is left: a group whose sync ended must
  // never wait for a caller that may already have gone.
  auto nameAll = [&] {
    naming_ = true;
    while (!nameQueue_.empty()) {
      std::vector<std::shared_ptr<SaveGroup>> groups(nameQueue_.begin(), nameQueue_.end());
      nameQueue_.clear();
      g.unlock();
      nameGroups(groups);
      g.lock();
      for (const auto& group : groups) group->synced = true;
      saveCv_.notify_all();
    }
    naming_ = false;
  };
  for (;;) {
    if (std::ranges::all_of(queued, [](const Save* x) { return x->done; })) break;
    if (!syncing_ && !saveQueue_.empty()) {
      syncing_ = true;
      auto group = std::make_shared<SaveGroup>();
      group->saves.swap(saveQueue_);
      rowQueue_.push_back(group);
      saveCv_.notify_all();  // its rows can go in while it syncs
      g.unlock();
      syncGroup(group->saves);
      g.lock();
      nameQueue_.push_back(group);
      syncing_ = false;
      saveCv_.notify_all();
      // When another caller is naming, it takes this group too before it stops.
      if (!naming_) nameAll();
      continue;
    }
    if (!writing_ && !rowQueue_.empty()) {
      writing_ = true;
      std::shared_ptr<SaveGroup> group = std::move(rowQueue_.front());
      rowQueue_.pop_front();
      g.unlock();
      writeRows(*group);
      g.lock();
      for (Save* x : group->saves) x->done = true;
      writing_ = false;
      saveCv_.notify_all();
      continue;
    }
    saveCv_.wait(g);
  }
  g.unlock();
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (saves[i].meta) out[i] = std::move(saves[i].result);
  }
  return out;
}

void StoreImpl::syncGroup(const std::vector<Save*>& group) {
  FileSync sync;
  {
    std::lock_guard g(saveMu_);
    sync = fileSync_;
  }
  std::vector<int> fds;
  fds.reserve(group.size());
  for (Save* x : group) fds.push_back(x->fd);
  Result<void> synced = sync ? sync(fds) : syncFiles(fds);
  for (Save* x : group) {
    if (auto c = Files().close(x->fd); !c && synced) synced = std::unexpected(c.error());
    x->fd = -1;
  }
  if (!synced) {
    for (Save* x : group) Files().remove(x->tmp);
    for (Save* x : group) x->fileError = Errorf("writing {}: {}", x->full.string(), synced.error());
  }
}

void StoreImpl::nameGroups(const std::vector<std::shared_ptr<SaveGroup>>& groups) {
  std::vector<Save*> placed;
  std::set<fs::path> folders;
  std::lock_guard p(placeMu_);
  for (const auto& group : groups) {
    for (Save* x : group->saves) {
      if (x->fileError) continue;
      struct stat there {};
      x->replaces = ::lstat(x->full.c_str(), &there) == 0;
      int err = errnoOf(Files().rename(x->tmp, x->full));
      // A folder in the file's place would refuse this message for good: it is set aside, and
      // the message takes its place.
      if (err == EISDIR && setAsideEntry(x->full)) err = errnoOf(Files().rename(x->tmp, x->full));
      if (err != 0) {
        x->fileError = Errorf("writing {}: {}", x->full.string(), SystemError("rename", err));
        Files().remove(x->tmp);
        continue;
      }
      placed.push_back(x);
      placing_.insert(x->meta->ID);
      x->placing = true;
      folders.insert(x->full.parent_path());
    }
  }
  // The names must be durable too before a row says the message is stored; names that may not
  // last go, so that a failed call leaves no file. A file that replaced an earlier one stays: the
  // earlier one is gone already, and its row, not written again, calls these bytes changed.
  if (auto r = syncFolders(folders); !r) {
    for (Save* x : placed) {
      if (!x->replaces) Files().remove(x->full);
      x->fileError = Errorf("writing {}: {}", x->full.string(), r.error());
    }
  }
}

void StoreImpl::writeRows(SaveGroup& group) {
  // The rows go in once their files are synced and named, never while they sync: the store's lock
  // is not held across a wait for the disk, so a request beside a save waits for rows being
  // written at most. The next group syncs meanwhile.
  {
    std::unique_lock g(saveMu_);
    saveCv_.wait(g, [&] { return group.synced; });
  }
  struct Placed {
    StoreImpl& s;
    SaveGroup& group;
    ~Placed() {
      std::lock_guard p(s.placeMu_);
      for (Save* x : group.saves) {
        if (x->placing) s.placing_.erase(s.placing_.find(x->meta->ID));
        x->placing = false;
      }
    }
  } placed{*this, group};
  std::vector<Save*> rows;
  for (Save* x : group.saves) {
    if (x->fileError) {
      x->result = std::unexpected(*x->fileError);
    } else {
      rows.push_back(x);
    }
  }
  // In slices of their own transactions, with the lock let go between them and handed to a
  // request that waits for it: a large group never keeps a person waiting for all of its rows.
  constexpr size_t kSliceRows = 128;
  constexpr size_t kSliceBytes = size_t{1} << 20;
  size_t at = 0;
  while (at < rows.size()) {
    size_t end = at, bytes = 0;
    while (end < rows.size() && end - at < kSliceRows && bytes < kSliceBytes) bytes += rows[end++]->raw.size();
    std::vector<Save*> slice(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
    yieldToWaiters();
    auto l = lock();
    if (!l) {
      for (size_t k = at - slice.size(); k < rows.size(); ++k) rows[k]->result = std::unexpected(l.error());
      return;
    }
    // A row that cannot be written fails its own call: the transaction starts over without it
    // (rare, so no savepoint per row).
    while (!slice.empty()) {
      auto tx = db::Tx::Begin(db_);
      if (!tx) {
        for (Save* x : slice) x->result = std::unexpected(tx.error());
        break;
      }
      auto bad = std::ranges::find_if(slice, [&](Save* x) {
        auto r = recordIn(x->rel, x->raw, *x->meta, &x->pre);
        if (!r) x->result = std::unexpected(r.error());
        return !r;
      });
      if (bad != slice.end()) {
        slice.erase(bad);
        continue;
      }
      // What a failed merge leaves pending is read by searches as well.
      (void)mergePrefixes(kMergeRows);
      if (auto c = tx->commit(); !c) {
        for (Save* x : slice) x->result = std::unexpected(c.error());
      }
      break;
    }
  }
}

Result<void> StoreImpl::record(std::string_view relPath, std::string_view raw, const MessageMeta& meta,
                           const IndexRow* pre) {
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = recordIn(relPath, raw, meta, pre); !r) return r;
  (void)mergePrefixes(kMergeRows);
  return tx->commit();
}

Result<void> StoreImpl::recordIn(std::string_view relPath, std::string_view raw, const MessageMeta& meta,
                             const IndexRow* pre) {
  bool indexing = indexOnRecord_.load();
  IndexRow made;
  if (!pre || (indexing && !pre->parsed)) {
    made = indexRow(raw, indexing);
    pre = &made;
  }
  const HeaderSummary& h = pre->h;
  auto st = stmts_->get(
      db_,
      "INSERT INTO messages (id, thread_id, labels, internal_date, size, path, message_id, "
      "subject, sender, recipients, snippet, deleted, fetched_at, source, sender_key, subject_key, recipients_key) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET thread_id = excluded.thread_id, labels = excluded.labels, "
      "internal_date = excluded.internal_date, size = excluded.size, path = excluded.path, "
      "message_id = excluded.message_id, subject = excluded.subject, sender = excluded.sender, "
      "recipients = excluded.recipients, snippet = excluded.snippet, deleted = excluded.deleted, "
      "fetched_at = excluded.fetched_at, source = excluded.source, sender_key = excluded.sender_key, "
      "subject_key = excluded.subject_key, recipients_key = excluded.recipients_key");
  if (!st) return std::unexpected(st.error());
  (*st)->bindAll(meta.ID, meta.Thread, LabelSet(meta.Labels), meta.Date,
                 static_cast<int64_t>(raw.size()), relPath, h.MessageID, h.Subject, h.Sender,
                 h.Recipients, UnescapeHTML(meta.Snippet), meta.Deleted, now(),
                 meta.Source.empty() ? std::string_view("gmail") : std::string_view(meta.Source),
                 SenderKey(h.Sender), SubjectKey(h.Subject), RecipientsKey(h.Recipients));
  if (auto r = (*st)->run(); !r) return r;
  {
    auto rid = stmts_->get(db_, "SELECT rowid FROM messages WHERE id = ?");
    if (!rid) return std::unexpected(rid.error());
    (*rid)->bind(1, meta.ID);
    auto row = (*rid)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      const int64_t rowid = (*rid)->int64(0);
      if (auto r = setLabelRows(rowid, LabelSet(meta.Labels), meta.Deleted); !r) return r;
      // The digest of the bytes this row now stands for; they are on disk before this commits.
      auto dg = stmts_->get(db_, "INSERT INTO message_digests (message, digest) VALUES (?, ?) "
                                 "ON CONFLICT (message) DO UPDATE SET digest = excluded.digest");
      if (!dg) return std::unexpected(dg.error());
      (*dg)->bindAll(rowid, static_cast<int64_t>(pre->digest));
      if (auto r = (*dg)->run(); !r) return r;
    }
  }
  if (!indexing) return {};
  return writeIndex(meta.ID, *pre);
}

// Only the rows that differ are written: a star leaves the message's other label rows (and
// their counts of changes, which let searches keep those labels' rows) as they were. The rows
// end as a delete of all and an insert of the set would leave them: the first spelling of each
// label (the table folds case) with the flag given.
Result<void> StoreImpl::setLabelRows(int64_t rowid, std::string_view set, bool deleted) {
  std::map<std::string, std::string> want;  // label folded → as spelt
  for (const auto& id : SplitLabels(set)) want.try_emplace(ToLowerASCII(id), id);
  std::vector<std::string> gone;
  {
    auto have = stmts_->get(db_, "SELECT label, deleted FROM message_labels WHERE message = ?");
    if (!have) return std::unexpected(have.error());
    (*have)->bind(1, rowid);
    if (auto walked = (*have)->rows([&] {
      std::string label = (*have)->text(0);
      auto it = want.find(ToLowerASCII(label));
      if (it != want.end() && it->second == label && ((*have)->int64(1) != 0) == deleted) {
        want.erase(it);
      } else {
        gone.push_back(std::move(label));
      }
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  auto del = stmts_->get(db_, "DELETE FROM message_labels WHERE message = ? AND label = ?");
  if (!del) return std::unexpected(del.error());
  for (const auto& label : gone) {
    (*del)->reset();
    (*del)->bindAll(rowid, label);
    if (auto r = (*del)->run(); !r) return r;
  }
  auto ins = stmts_->get(
      db_, "INSERT OR IGNORE INTO message_labels (label, deleted, message) VALUES (?, ?, ?)");
  if (!ins) return std::unexpected(ins.error());
  for (const auto& [_, id] : want) {
    (*ins)->reset();
    (*ins)->bindAll(id, deleted, rowid);
    if (auto r = (*ins)->run(); !r) return r;
  }
  return {};
}

Result<std::map<std::string, bool>> StoreImpl::Known() {
  if (!open_.load()) return std::unexpected(kArchiveClosed);
  // Every row: on a connection of its own, so that no request waits for it.
  auto conn = ReadOnly::Open(dbPath_);
  if (!conn) return std::unexpected(conn.error());
  auto st = db::Stmt::Prepare(conn->get(), "SELECT id, deleted FROM messages");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, bool> out;
  if (auto walked = st->rows([&] {
    out[st->text(0)] = st->int64(1) == 0;
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<bool> StoreImpl::Has(std::string_view id) {
  std::string path;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, "SELECT path FROM messages WHERE id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    path = st->text(0);
  }
  std::error_code ec;
  return fs::exists(dir_ / path, ec);
}

Result<bool> StoreImpl::SetLabels(std::string_view id, const std::vector<std::string>& labels) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  auto st = db::Stmt::Prepare(db_, "UPDATE messages SET labels = ?, deleted = 0 WHERE id = ? RETURNING rowid");
  if (!st) return std::unexpected(st.error());
  std::string set = LabelSet(labels);
  st->bindAll(set, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  int64_t rowid = st->int64(0);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  if (auto r = setLabelRows(rowid, set, false); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return true;
}

Result<void> StoreImpl::MarkDeleted(const std::vector<std::string>& ids) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "UPDATE messages SET deleted = 1 WHERE id = ? RETURNING rowid");
  if (!st) return std::unexpected(st.error());
  auto rows = db::Stmt::Prepare(db_, "UPDATE message_labels SET deleted = 1 WHERE message = ?");
  if (!rows) return std::unexpected(rows.error());
  for (const auto& id : ids) {
    // Each id on its own: the ones before a failure stay flagged.
    auto tx = db::Tx::Begin(db_);
    if (!tx) return std::unexpected(tx.error());
    st->reset();
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      int64_t rowid = st->int64(0);
      if (auto r = st->run(); !r) return r;
      rows->reset();
      rows->bind(1, rowid);
      if (auto r = rows->run(); !r) return r;
    }
    if (auto c = tx->commit(); !c) return c;
  }
  return {};
}

Result<void> StoreImpl::SetLabelNames(const std::vector<LabelName>& labels) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = db::Exec(db_, "DELETE FROM labels"); !r) return r;
  auto st = db::Stmt::Prepare(db_, "INSERT INTO labels (id, name, type) VALUES (?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  for (const auto& lb : labels) {
    st->reset();
    st->bindAll(lb.ID, lb.Name, lb.Type);
    if (auto r = st->run(); !r) return r;
  }
  return tx->commit();
}

Result<std::map<std::string, std::string>> StoreImpl::LabelNames() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT id, name FROM labels");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string> out;
  if (auto walked = st->rows([&] {
    out[st->text(0)] = st->text(1);
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<std::set<std::string>> StoreImpl::WithLabel(std::string_view label) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT id FROM messages WHERE labels LIKE ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, LabelPattern(label));
  std::set<std::string> out;
  if (auto walked = st->rows([&] {
    out.insert(st->text(0));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<void> StoreImpl::AdjustLabels(const std::vector<std::string>& ids,
                                 const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  auto read = db::Stmt::Prepare(db_, "SELECT labels, rowid, deleted FROM messages WHERE id = ?");
  if (!read) return std::unexpected(read.error());
  auto write = db::Stmt::Prepare(db_, "UPDATE messages SET labels = ? WHERE id = ?");
  if (!write) return std::unexpected(write.error());
  for (const auto& id : ids) {
    read->reset();
    read->bind(1, id);
    auto row = read->step();
    if (!row || !*row) continue;
    std::vector<std::string> kept = AdjustedLabels(SplitLabels(read->text(0)), add, remove);
    int64_t rowid = read->int64(1);
    bool deleted = read->int64(2) != 0;
    read->reset();
    write->reset();
    std::string text = LabelSet(kept);
    write->bindAll(text, id);
    if (auto r = write->run(); !r) return r;
    if (auto r = setLabelRows(rowid, text, deleted); !r) return r;
  }
  return tx->commit();
}

Result<std::vector<LabelCount>> StoreImpl::LabelCounts() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  std::vector<LabelCount> out;
  {
    // The figures are kept by triggers as label rows change (label_counts): no message is read.
    auto st = db::Stmt::Prepare(db_,
                                "SELECT l.id, l.name, l.type, coalesce(c.total, 0), coalesce(c.unread, 0) "
                                "FROM labels AS l LEFT JOIN label_counts AS c ON c.label = l.id");
    if (!st) return std::unexpected(st.error());
    if (auto walked = st->rows([&] {
      out.push_back(LabelCount{st->text(0), st->text(1), st->text(2), st->int64(3), st->int64(4)});
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  // Equal lower-cased names fall back to the id so that the order is the same on every call.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(LowerUnicode(out[i].Name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return out[a.second].ID < out[b.second].ID;
  });
  std::vector<LabelCount> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

Result<MailStore::FileCheck> StoreImpl::CheckFiles(int64_t from, int n) {
  if (!open_.load()) return std::unexpected(kArchiveClosed);
  struct Item {
    int64_t rowid = 0;
    std::string path;
    int64_t size = -1;
    std::optional<uint64_t> digest;
  };
  constexpr const char* kRows =
      "SELECT m.rowid, m.path, m.size, d.digest FROM messages AS m "
      "LEFT JOIN message_digests AS d ON d.message = m.rowid WHERE m.rowid >= ? ORDER BY m.rowid LIMIT ?";
  // On a connection of its own: no request waits for these reads.
  auto conn = ReadOnly::Open(dbPath_);
  if (!conn) return std::unexpected(conn.error());
  auto readRows = [&](int64_t at, int64_t count) -> Result<std::vector<Item>> {
    auto st = db::Stmt::Prepare(conn->get(), kRows);
    if (!st) return std::unexpected(st.error());
    st->bindAll(at, count);
    std::vector<Item> out;
    if (auto walked = st->rows([&] {
      out.push_back({st->int64(0), st->text(1), st->int64(2), DigestAt(*st, 3)});
    }); !walked) {
      return std::unexpected(walked.error());
    }
    return out;
  };
  auto items = readRows(from, n);
  if (!items) return std::unexpected(items.error());
  FileCheck out;
  out.Done = static_cast<int>(items->size()) < n;
  out.Next = items->empty() ? from : items->back().rowid + 1;
  std::vector<std::pair<const Item*, uint64_t>> record;
  std::string raw;
  for (const Item& it : *items) {
    auto r = ReadSavedInto(dir_, it.path, it.size, raw, it.digest);
    ++out.Read;
    // The check reads every file once a week: what it read must not push out what a person reads.
    if (int fd = ::open((dir_ / it.path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); fd >= 0) {
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    if (r) {
      if (!it.digest) record.emplace_back(&it, FileDigest(raw));
      continue;
    }
    const Changed* c = r.error().as<Changed>();
    if (!c) continue;
    // Saved again meanwhile (a message had again from Gmail): then the row read now is the one
    // its file answers to.
    auto again = readRows(it.rowid, 1);
    if (!again) return std::unexpected(again.error());
    if (again->empty()) continue;
    const Item& now = again->front();
    auto r2 = ReadSavedInto(dir_, now.path, now.size, raw, now.digest);
    if (const Changed* c2 = r2 ? nullptr : r2.error().as<Changed>()) out.Changes.push_back(*c2);
  }
  raw.clear();
  if (!record.empty()) {
    yieldToWaiters();
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto tx = db::Tx::Begin(db_);
    if (!tx) return std::unexpected(tx.error());
    // Only while the row is still the one the file was read for; a save meanwhile wrote its own.
    auto put = stmts_->get(db_, "INSERT OR IGNORE INTO message_digests (message, digest) "
                                "SELECT rowid, ? FROM messages WHERE rowid = ? AND size = ? AND path = ?");
    if (!put) return std::unexpected(put.error());
    for (const auto& [it, digest] : record) {
      (*put)->reset();
      (*put)->bindAll(static_cast<int64_t>(digest), it->rowid, it->size, it->path);
      if (auto r = (*put)->run(); !r) return std::unexpected(r.error());
      out.Recorded += (*put)->changes();
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  }
  return out;
}

Result<std::vector<std::string>> StoreImpl::SetAsideChanged(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::lock_guard p(placeMu_);
    if (placing_.contains(id)) continue;
    std::string rel;
    int64_t size = -1;
    std::optional<uint64_t> digest;
    {
      auto l = lock();
      if (!l) return std::unexpected(l.error());
      auto st = stmts_->get(db_, "SELECT path, size, (SELECT digest FROM message_digests WHERE message = messages.rowid) "
                                 "FROM messages WHERE id = ?");
      if (!st) return std::unexpected(st.error());
      (*st)->bind(1, id);
      auto row = (*st)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      rel = (*st)->text(0);
      size = (*st)->int64(1);
      digest = DigestAt(**st, 2);
    }
    auto r = ReadSaved(dir_, rel, size, digest);
    const Changed* c = r ? nullptr : r.error().as<Changed>();
    if (c && setAsideEntry(dir_ / rel, c->How)) out.push_back(id);
  }
  return out;
}

// The sender's and subject's keys first, then (an index from before it has them already) the
// recipients' key; each key's cursor is its state row, a rowid or 'all', and each key's order is
// indexed once every row has it.
Result<bool> StoreImpl::BuildSortKeys(int n) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  struct Keys {
    const char* state;
    const char* read;
    const char* write;
    const char* indexes;
  };
  static constexpr Keys kKeys[] = {
      {"sort_keys", "SELECT rowid, sender, subject FROM messages WHERE rowid >= ? ORDER BY rowid LIMIT ?",
       "UPDATE messages SET sender_key = ?1, subject_key = ?2 WHERE rowid = ?3", kSortIndexes},
      {"recipients_keys", "SELECT rowid, recipients, NULL FROM messages WHERE rowid >= ? ORDER BY rowid LIMIT ?",
       "UPDATE messages SET recipients_key = ?1 WHERE rowid = ?3", kRecipientsIndex},
  };
  for (const Keys& k : kKeys) {
    auto cursor = buildCursor(k.state);
    if (!cursor) return std::unexpected(cursor.error());
    if (!*cursor) continue;
    const int64_t from = **cursor;
    auto tx = db::Tx::Begin(db_);
    if (!tx) return std::unexpected(tx.error());
    const bool recipients = &k != &kKeys[0];
    std::vector<std::tuple<int64_t, std::string, std::optional<std::string>>> rows;
    {
      auto st = stmts_->get(db_, k.read);
      if (!st) return std::unexpected(st.error());
      (*st)->bindAll(from, static_cast<int64_t>(n));
      if (auto walked = (*st)->rows([&] {
        if (recipients) rows.emplace_back((*st)->int64(0), RecipientsKey((*st)->text(1)), std::nullopt);
        else rows.emplace_back((*st)->int64(0), SenderKey((*st)->text(1)), SubjectKey((*st)->text(2)));
      }); !walked) {
        return std::unexpected(walked.error());
      }
    }
    {
      auto put = stmts_->get(db_, k.write);
      if (!put) return std::unexpected(put.error());
      for (const auto& [rowid, first, second] : rows) {
        (*put)->reset();
        (*put)->bind(1, first);
        if (second) (*put)->bind(2, *second);
        (*put)->bind(3, rowid);
        if (auto r = (*put)->run(); !r) return std::unexpected(r.error());
      }
    }
    const bool done = static_cast<int>(rows.size()) < n;
    // The orders' indexes are made once, over rows that all have their keys.
    if (done) {
      if (auto r = db::Exec(db_, k.indexes); !r) return std::unexpected(r.error());
    }
    if (auto r = setBuildCursor(k.state, done, rows.empty() ? from : std::get<0>(rows.back()) + 1); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return false;
  }
  return true;
}

}  // namespace ambervale::archive
