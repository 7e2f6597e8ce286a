// Messages and labels: storing a message, what is stored, label changes and label counts.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "archive/db.h"
#include "archive/store.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool validID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// mail/YYYY/MM/<id>.eml by the UTC month of the internal date.
std::string relativePath(std::string_view id, int64_t dateMs) {
  int64_t days = dateMs / 86400000;
  if (dateMs % 86400000 < 0) --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return fmt::format("mail/{:04d}/{:02d}/{}.eml", y, m, id);
}

}  // namespace

Result<void> Store::SaveMessage(std::string_view raw, const MessageMeta& meta) {
  // Ids become file names: nothing but letters and digits may reach a path.
  if (!validID(meta.ID)) return Fail("message id {} is not valid", Quote(meta.ID));
  std::string rel = relativePath(meta.ID, meta.Date);
  fs::path full = dir_ / rel;
  if (auto l = lock(); !l) return std::unexpected(l.error());
  // The file is written outside the lock: other tasks need not wait for the disk.
  if (auto w = writeFile(full, raw, false); !w) return w;
  noteWritten(full.parent_path());
  IndexRow pre = indexRow(raw, indexOnRecord_.load());
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  return record(rel, raw, meta, &pre);
}

Result<void> Store::record(std::string_view relPath, std::string_view raw, const MessageMeta& meta,
                           const IndexRow* pre) {
  bool indexing = indexOnRecord_.load();
  IndexRow made;
  if (!pre || (indexing && !pre->parsed)) {
    made = indexRow(raw, indexing);
    pre = &made;
  }
  const HeaderSummary& h = pre->h;
  auto st = db::Stmt::Prepare(
      db_,
      "INSERT INTO messages (id, thread_id, labels, internal_date, size, path, message_id, "
      "subject, sender, recipients, snippet, deleted, fetched_at, source) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET thread_id = excluded.thread_id, labels = excluded.labels, "
      "internal_date = excluded.internal_date, size = excluded.size, path = excluded.path, "
      "message_id = excluded.message_id, subject = excluded.subject, sender = excluded.sender, "
      "recipients = excluded.recipients, snippet = excluded.snippet, deleted = excluded.deleted, "
      "fetched_at = excluded.fetched_at, source = excluded.source");
  if (!st) return std::unexpected(st.error());
  st->bindAll(meta.ID, meta.Thread, LabelSet(meta.Labels), meta.Date,
              static_cast<int64_t>(raw.size()), relPath, h.MessageID, h.Subject, h.Sender,
              h.Recipients, UnescapeHTML(meta.Snippet), meta.Deleted, now(),
              meta.Source.empty() ? std::string_view("gmail") : std::string_view(meta.Source));
  if (auto r = st->run(); !r) return r;
  if (!indexing) return {};
  return writeIndex(meta.ID, *pre);
}

Result<std::map<std::string, bool>> Store::Known() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT id, deleted FROM messages");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, bool> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out[st->text(0)] = st->int64(1) == 0;
  }
  return out;
}

Result<bool> Store::Has(std::string_view id) {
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

Result<bool> Store::SetLabels(std::string_view id, const std::vector<std::string>& labels) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "UPDATE messages SET labels = ?, deleted = 0 WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bindAll(LabelSet(labels), id);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return st->changes() > 0;
}

Result<void> Store::MarkDeleted(const std::vector<std::string>& ids) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "UPDATE messages SET deleted = 1 WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  for (const auto& id : ids) {
    st->reset();
    st->bind(1, id);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Result<void> Store::SetLabelNames(const std::vector<LabelName>& labels) {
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

Result<std::map<std::string, std::string>> Store::LabelNames() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT id, name FROM labels");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out[st->text(0)] = st->text(1);
  }
  return out;
}

Result<std::set<std::string>> Store::WithLabel(std::string_view label) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto st = db::Stmt::Prepare(db_, "SELECT id FROM messages WHERE labels LIKE ?");
  if (!st) return std::unexpected(st.error());
  st->bind(1, LabelPattern(label));
  std::set<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.insert(st->text(0));
  }
  return out;
}

Result<void> Store::AdjustLabels(const std::vector<std::string>& ids,
                                 const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto read = db::Stmt::Prepare(db_, "SELECT labels FROM messages WHERE id = ?");
  if (!read) return std::unexpected(read.error());
  auto write = db::Stmt::Prepare(db_, "UPDATE messages SET labels = ? WHERE id = ?");
  if (!write) return std::unexpected(write.error());
  for (const auto& id : ids) {
    read->reset();
    read->bind(1, id);
    auto row = read->step();
    if (!row || !*row) continue;
    std::vector<std::string> list = SplitLabels(read->text(0));
    read->reset();
    std::unordered_set<std::string> set(list.begin(), list.end());
    for (const auto& r : remove) set.erase(r);
    for (const auto& a : add) {
      if (set.insert(a).second) list.push_back(a);
    }
    std::vector<std::string> kept;
    for (const auto& x : list) {
      if (set.erase(x) > 0) kept.push_back(x);
    }
    write->reset();
    write->bindAll(LabelSet(kept), id);
    if (auto r = write->run(); !r) return r;
  }
  return {};
}

Result<std::vector<LabelCount>> Store::LabelCounts() {
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  std::vector<LabelCount> out;
  std::unordered_map<std::string, size_t> at;
  {
    auto st = db::Stmt::Prepare(db_, "SELECT id, name, type FROM labels");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      at[st->text(0)] = out.size();
      out.push_back(LabelCount{st->text(0), st->text(1), st->text(2), 0, 0});
    }
  }
  auto st = db::Stmt::Prepare(db_, "SELECT labels FROM messages WHERE deleted = 0");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string set = st->text(0);
    bool unread = set.find(" UNREAD ") != std::string::npos;
    for (const auto& id : SplitLabels(set)) {
      auto it = at.find(id);
      if (it == at.end()) continue;
      out[it->second].Total++;
      if (unread) out[it->second].Unread++;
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

}  // namespace ambervale::archive
