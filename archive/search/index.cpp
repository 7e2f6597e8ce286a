// The search index: what a recorded message puts into the full-text table, and the catch-up of
// messages not yet indexed.
#include <optional>

#include "archive/db.h"
#include "archive/store_impl.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {
constexpr size_t kBodyCap = 102400;
constexpr size_t kSnippetCap = 200;
// Index text written per transaction by IndexPending: about twice what the full-text table
// gathers before it writes a segment, so its segments are as large as in one long transaction.
constexpr size_t kWriteBytes = 2 << 20;
}  // namespace

std::string snippet(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  // Words past the cap are never shown: once the text is longer than the cap, where it is cut
  // is settled and the walk stops.
  while (i < text.size() && out.size() <= kSnippetCap) {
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

StoreImpl::IndexRow StoreImpl::indexRow(std::string_view raw, bool parse) {
  IndexRow r;
  r.parsed = parse;
  r.digest = FileDigest(raw);
  if (!parse) {
    r.h = headers(raw);
    return r;
  }
  // Only the names and the count of attachments are indexed: their bytes are left undecoded.
  auto p = Parse(raw, ParseFor::Index);
  if (!p) return r;  // no header block: every field stays empty
  r.h = headers(p->header);
  r.body = std::move(p->Text);
  r.body.resize(CutUTF8(r.body, kBodyCap).size());
  for (const auto& a : p->Attachments) {
    if (a.Inline) continue;
    // The names as far as the body's cap: every one is counted.
    if (r.attachText.size() < kBodyCap) {
      r.attachText += a.Name;
      r.attachText += ' ';
    }
    r.count++;
  }
  r.attachText.resize(CutUTF8(r.attachText, kBodyCap).size());
  return r;
}

Result<void> StoreImpl::writeIndex(std::string_view id, const IndexRow& r) {
  // The full-text row takes its message's rowid: removing the old one is then a rowid look-up,
  // where a match on the unindexed id column would read the whole table for every message.
  auto st = stmts_->get(db_, "SELECT rowid FROM messages WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  (*st)->bind(1, id);
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};  // no message row: nothing to index
  return writeIndexAt((*st)->int64(0), id, r);
}

Result<void> StoreImpl::writeIndexAt(int64_t rowid, std::string_view id, const IndexRow& whole) {
  // The full text holds the start of each header text, as of the body: a subject of megabytes or
  // a hundred thousand recipients would hold the store for minutes, every request waiting.
  const IndexRow* use = &whole;
  IndexRow capped;
  auto over = [](const std::string& t) { return t.size() > kBodyCap; };
  if (over(whole.h.Subject) || over(whole.h.Sender) || over(whole.h.Recipients)) {
    capped = whole;
    for (std::string* t : {&capped.h.Subject, &capped.h.Sender, &capped.h.Recipients}) {
      t->resize(CutUTF8(*t, kBodyCap).size());
    }
    use = &capped;
  }
  const IndexRow& r = *use;
  {
    auto del = stmts_->get(db_, "DELETE FROM search WHERE rowid = ?");
    if (!del) return std::unexpected(del.error());
    (*del)->bind(1, rowid);
    if (auto x = (*del)->run(); !x) return x;
  }
  const bool replaced = sqlite3_changes(db_) > 0;
  {
    auto ins = stmts_->get(db_,
                           "INSERT INTO search (rowid, id, subject, sender, recipients, body, "
                           "attachments) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return std::unexpected(ins.error());
    (*ins)->bindAll(rowid, id, r.h.Subject, r.h.Sender, r.h.Recipients, r.body, r.attachText);
    if (auto x = (*ins)->run(); !x) return x;
  }
  if (auto x = notePrefixes(rowid, r, replaced); !x) return x;
  {
    // Searches keep the rows of their words while no full-text row is written.
    auto noted = stmts_->get(db_, "UPDATE search_changes SET texts = texts + 1");
    if (!noted) return std::unexpected(noted.error());
    if (auto x = (*noted)->run(); !x) return x;
  }
  auto up = stmts_->get(db_,
                        "UPDATE messages SET indexed = 1, attachments = ?, "
                        "snippet = CASE WHEN snippet = '' THEN ? ELSE snippet END "
                        "WHERE rowid = ?");
  if (!up) return std::unexpected(up.error());
  (*up)->bindAll(r.count, snippet(r.body), rowid);
  return (*up)->run();
}

Result<void> StoreImpl::index(std::string_view id, std::string_view raw) {
  IndexRow r = indexRow(raw);
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  if (auto w = writeIndex(id, r); !w) return w;
  (void)mergePrefixes(kMergeRows);
  return tx->commit();
}

namespace {

// A message row waiting for its index entry.
struct Pending {
  int64_t rowid = 0;
  std::string id;
  std::string path;
  int64_t size = -1;
  std::optional<uint64_t> digest;
};

}  // namespace

Result<int> StoreImpl::IndexPending(const Context& ctx, int n) {
  std::vector<Pending> batch;
  {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    // Found through the partial index of pending rows, not a scan of the table; in rowid order,
    // the order the full-text table appends in.
    // A file changed since its save is not indexed: its words are not the message's.
    auto st = stmts_->get(db_, "SELECT rowid, id, path, size, "
                               "(SELECT digest FROM message_digests WHERE message = messages.rowid) "
                               "FROM messages WHERE indexed = 0 ORDER BY rowid LIMIT ?");
    if (!st) return std::unexpected(st.error());
    (*st)->bind(1, static_cast<int64_t>(n));
    if (auto walked = (*st)->rows([&] {
      batch.push_back({(*st)->int64(0), (*st)->text(1), (*st)->text(2), (*st)->int64(3), DigestAt(**st, 4)});
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }
  // Files are read and parsed without the lock. What is parsed is written in one transaction
  // whenever its text reaches kWriteBytes, and at the end: user requests wait at most for one
  // such write, and memory does not grow with n.
  std::vector<std::optional<IndexRow>> rows;  // index entries of batch[from...]; none: unreadable
  size_t from = 0;
  size_t bytes = 0;
  std::optional<Error> failed;
  auto flush = [&]() -> Result<void> {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    // Written plainly first: a savepoint makes the full-text table write out what it holds, so
    // one per message would cost more than the messages' own writes. Only when a write fails is
    // the group done again with a savepoint per message: the one that fails stays pending and
    // the others go on.
    auto write = [&](bool each) -> Result<void> {
      auto tx = db::Tx::Begin(db_);
      if (!tx) return std::unexpected(tx.error());
      // Written plainly, the batch's keys are gathered and written with it; with a savepoint per
      // message they wait as pending rows, which a rolled-back savepoint takes back with it.
      gatherPrefixes(!each);
      struct Ungather {
        StoreImpl& s;
        ~Ungather() { s.gatherPrefixes(false); }
      } ungather{*this};
      for (size_t i = 0; i < rows.size(); ++i) {
        const Pending& m = batch[from + i];
        if (!rows[i]) {
          // It has no full-text row; an error of this update is ignored.
          if (auto st = stmts_->get(db_, "UPDATE messages SET indexed = 1 WHERE rowid = ?")) {
            (*st)->bind(1, m.rowid);
            (void)(*st)->run();
          }
          continue;
        }
        if (!each) {
          if (auto w = writeIndexAt(m.rowid, m.id, *rows[i]); !w) return w;
          continue;
        }
        auto sp = db::Savepoint::Begin(db_);
        Result<void> w = sp ? writeIndexAt(m.rowid, m.id, *rows[i]) : Result<void>(std::unexpected(sp.error()));
        if (w) w = sp->release();
        if (!w && !failed) failed = w.error();
      }
      // The keys of a batch go into the bits at once; a failed merge leaves them pending, where
      // searches read them as well.
      if (auto a = applyPrefixes(); !a) return a;
      (void)mergePrefixes(1);
      return tx->commit();
    };
    Result<void> w = write(false);
    if (!w) w = write(true);
    from += rows.size();
    rows.clear();
    bytes = 0;
    return w;
  };
  std::optional<Error> cancelled;
  std::string raw;  // one buffer for every file of the batch
  for (const auto& m : batch) {
    if (auto e = ctx.err()) {
      cancelled = *e;
      break;
    }
    if (!ReadSavedInto(dir_, m.path, m.size, raw, m.digest)) {
      rows.emplace_back();  // marked done so that every call makes progress
      continue;
    }
    const IndexRow& r = rows.emplace_back(indexRow(raw)).value();
    bytes += r.body.size() + r.attachText.size() + r.h.Subject.size() + r.h.Sender.size() +
             r.h.Recipients.size();
    if (bytes >= kWriteBytes) {
      if (auto w = flush(); !w) return std::unexpected(w.error());
    }
  }
  if (!rows.empty()) {
    if (auto w = flush(); !w) return std::unexpected(w.error());
  }
  if (cancelled) return std::unexpected(*cancelled);
  if (failed) return std::unexpected(*failed);
  return static_cast<int>(batch.size());
}

}  // namespace ambervale::archive
