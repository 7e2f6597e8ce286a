// The search index: what a recorded message puts into the full-text table, and the catch-up of
// messages not yet indexed.
#include <optional>

#include "archive/db.h"
#include "archive/store.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {
constexpr size_t kBodyCap = 102400;
constexpr size_t kSnippetCap = 200;
}  // namespace

std::string snippet(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  if (out.size() > kSnippetCap) out = std::string(CutUTF8(out, kSnippetCap)) + "…";
  return out;
}

Store::IndexRow Store::indexRow(std::string_view raw, bool parse) {
  IndexRow r;
  r.h = headers(raw);
  r.parsed = parse;
  if (!parse) return r;
  // Only the names and the count of attachments are indexed: their bytes are left undecoded.
  if (auto p = Parse(raw, false)) {
    r.body = std::string(CutUTF8(p->Text, kBodyCap));
    for (const auto& a : p->Attachments) {
      if (a.Inline) continue;
      r.attachText += a.Name;
      r.attachText += ' ';
      r.count++;
    }
  }
  return r;
}

Result<void> Store::writeIndex(std::string_view id, const IndexRow& r) {
  // The full-text row takes its message's rowid: removing the old one is then a rowid look-up,
  // where a match on the unindexed id column would read the whole table for every message.
  int64_t rowid = 0;
  {
    auto st = stmts_->get(db_, "SELECT rowid FROM messages WHERE id = ?");
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, id);
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};  // no message row: nothing to index
    rowid = (*st)->int64(0);
  }
  {
    auto del = stmts_->get(db_, "DELETE FROM search WHERE rowid = ?");
    if (!del) return std::unexpected(del.error());
    (*del)->bind(1, rowid);
    if (auto x = (*del)->run(); !x) return x;
  }
  {
    auto ins = stmts_->get(db_,
                           "INSERT INTO search (rowid, id, subject, sender, recipients, body, "
                           "attachments) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return std::unexpected(ins.error());
    (*ins)->bindAll(rowid, id, r.h.Subject, r.h.Sender, r.h.Recipients, r.body, r.attachText);
    if (auto x = (*ins)->run(); !x) return x;
  }
  auto up = stmts_->get(db_,
                        "UPDATE messages SET indexed = 1, attachments = ?, "
                        "snippet = CASE WHEN snippet = '' THEN ? ELSE snippet END "
                        "WHERE rowid = ?");
  if (!up) return std::unexpected(up.error());
  (*up)->bindAll(r.count, snippet(r.body), rowid);
  return (*up)->run();
}

Result<void> Store::index(std::string_view id, std::string_view raw) {
  IndexRow r = indexRow(raw);
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  if (auto w = writeIndex(id, r); !w) return w;
  return tx->commit();
}

Result<int> Store::IndexPending(const Context& ctx, int n) {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    // Found through the partial index of pending rows, not a scan of the table.
    auto st = db::Stmt::Prepare(db_, "SELECT id, path FROM messages WHERE indexed = 0 LIMIT ?");
    if (!st) return std::unexpected(st.error());
    st->bind(1, static_cast<int64_t>(n));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      batch.emplace_back(st->text(0), st->text(1));
    }
  }
  // Files are read and parsed without the lock; the whole batch is then written in one
  // transaction, so user requests wait at most for one batch's writes.
  std::vector<std::optional<IndexRow>> rows;
  rows.reserve(batch.size());
  std::optional<Error> cancelled;
  for (const auto& [id, rel] : batch) {
    if (auto e = ctx.err()) {
      cancelled = *e;
      break;
    }
    auto raw = ReadFile(dir_ / rel);
    if (!raw) {
      rows.emplace_back();  // marked done so that every call makes progress
      continue;
    }
    rows.emplace_back(indexRow(*raw));
  }
  auto l = lock();
  if (!l) return std::unexpected(l.error());
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  std::optional<Error> failed;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& id = batch[i].first;
    if (!rows[i]) {
      // It has no full-text row; an error of this update is ignored.
      if (auto st = stmts_->get(db_, "UPDATE messages SET indexed = 1 WHERE id = ?")) {
        (*st)->bind(1, id);
        (void)(*st)->run();
      }
      continue;
    }
    // A message whose index entry cannot be written stays pending; the others go on.
    auto sp = db::Savepoint::Begin(db_);
    Result<void> w = sp ? writeIndex(id, *rows[i]) : Result<void>(std::unexpected(sp.error()));
    if (w) w = sp->release();
    if (!w && !failed) failed = w.error();
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  if (cancelled) return std::unexpected(*cancelled);
  if (failed) return std::unexpected(*failed);
  return static_cast<int>(batch.size());
}

}  // namespace ambervale::archive
