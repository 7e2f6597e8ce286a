// The store's read-only entry points for exports and snapshots: entries, the vCard files, and mail
// in the mbox form of a Takeout.
#include <optional>

#include <fmt/format.h>

#include "archive/db.h"
#include "archive/entries.h"
#include "archive/readonly.h"
#include "archive/export/mbox.h"
#include "archive/store_impl.h"
#include "archive/unicode.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

// One selected row, read before any file is touched.
struct MboxRow {
  std::string id, path, thread, labels;
  int64_t date = 0;
  bool deleted = false;
  int64_t size = -1;
  std::optional<uint64_t> digest;
};

// The label that text names: its exact id, else a label named exactly text, else one named text
// without regard to case; among several, the smallest id (names is ordered by id).
const std::pair<const std::string, std::string>* findLabel(std::string_view text,
                                                           const std::map<std::string, std::string>& names) {
  if (auto it = names.find(std::string(text)); it != names.end()) return &*it;
  for (const auto& kv : names)
    if (kv.second == text) return &kv;
  std::string folded = LowerUnicode(text);
  for (const auto& kv : names)
    if (LowerUnicode(kv.second) == folded) return &kv;
  return nullptr;
}

// The last element of a folder path, trailing separators or not.
std::string folderName(const fs::path& dir) {
  fs::path d = dir;
  while (!d.has_filename() && d.has_parent_path() && d != d.parent_path()) d = d.parent_path();
  return d.filename().string();
}

}  // namespace

std::optional<uint64_t> DigestAt(const db::Stmt& st, int col) {
  if (st.isNull(col)) return std::nullopt;
  return static_cast<uint64_t>(st.int64(col));
}

Result<std::vector<Entry>> StoreImpl::Entries() {
  if (!open_.load()) return std::unexpected(kArchiveClosed);
  // Every row, at a million messages seconds of reading: on a connection of its own, so that
  // no request waits for it.
  auto conn = ReadOnly::Open(dbPath_);
  if (!conn) return std::unexpected(conn.error());
  auto st = db::Stmt::Prepare(
      conn->get(),
      "SELECT m.id, m.thread_id, m.internal_date, m.labels, m.deleted, m.path, m.size, d.digest FROM messages AS m "
      "LEFT JOIN message_digests AS d ON d.message = m.rowid ORDER BY m.internal_date, m.id");
  if (!st) return std::unexpected(st.error());
  std::vector<Entry> out;
  if (auto walked = st->rows([&] {
    out.push_back(Entry{st->text(0), st->text(1), st->int64(2), std::string(TrimSpace(st->text(3))),
                        st->int64(4) != 0, st->text(5), st->int64(6), DigestAt(*st, 7)});
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<EntryReader> EntryReader::Open(const fs::path& dir) {
  auto conn = ReadOnly::Open(IndexPath(dir));
  if (!conn) return std::unexpected(conn.error());
  // A small page cache: the rows are read once a pass, in the order's index.
  if (auto r = db::Exec(conn->get(), "PRAGMA cache_size = -2000; BEGIN"); !r) return std::unexpected(r.error());
  return EntryReader(std::move(*conn));
}

Result<void> EntryReader::each(const std::function<Result<void>(Entry&&)>& fn) {
  auto st = db::Stmt::Prepare(
      conn_.get(),
      "SELECT m.id, m.thread_id, m.internal_date, m.labels, m.deleted, m.path, m.size, d.digest FROM messages AS m "
      "LEFT JOIN message_digests AS d ON d.message = m.rowid ORDER BY m.internal_date, m.id");
  if (!st) return std::unexpected(st.error());
  return st->rows([&] {
    return fn(Entry{st->text(0), st->text(1), st->int64(2), std::string(TrimSpace(st->text(3))), st->int64(4) != 0,
                    st->text(5), st->int64(6), DigestAt(*st, 7)});
  });
}

Result<std::unordered_map<std::string, Entry>> SavedFiles(const fs::path& dir) {
  auto conn = ReadOnly::Open(IndexPath(dir));
  if (!conn) return std::unexpected(conn.error());
  // An index from before the digests were kept has no table of them: its files are checked by size.
  const bool digests = db::Stmt::Prepare(conn->get(), "SELECT 1 FROM message_digests LIMIT 0").has_value();
  auto st = db::Stmt::Prepare(conn->get(), digests ? "SELECT m.id, m.path, m.size, d.digest FROM messages AS m "
                                                     "LEFT JOIN message_digests AS d ON d.message = m.rowid"
                                                   : "SELECT id, path, size, NULL FROM messages");
  if (!st) return std::unexpected(st.error());
  std::unordered_map<std::string, Entry> out;
  if (auto walked = st->rows([&] {
    Entry e;
    e.ID = st->text(0);
    e.Path = st->text(1);
    e.Size = st->int64(2);
    e.Digest = DigestAt(*st, 3);
    out.emplace(e.ID, std::move(e));
  }); !walked) {
    return std::unexpected(walked.error());
  }
  return out;
}

Result<std::string> StoreImpl::VCards(std::string_view kind) {
  return ReadFile(dir_ / (kind == "other" ? "other-contacts.vcf" : "contacts.vcf"));
}

Result<std::string> StoreImpl::ICS(const Calendar& cal) {
  auto rel = CalendarFile(cal);
  if (!rel) return std::unexpected(rel.error());
  return ReadFile(dir_ / *rel);
}

Result<int64_t> StoreImpl::writeMboxWhere(Writer& w, std::string_view where, const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& names,
                                      std::vector<std::string>* unread, std::vector<Changed>* changed) {
  std::vector<MboxRow> rows;
  {
    // The lock covers the query only: the file reading and writing below can take minutes.
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    auto st = db::Stmt::Prepare(db_, fmt::format("SELECT m.id, m.path, m.thread_id, m.labels, m.internal_date, "
                                                 "m.deleted, m.size, d.digest FROM messages AS m "
                                                 "LEFT JOIN message_digests AS d ON d.message = m.rowid "
                                                 "WHERE {} ORDER BY m.internal_date, m.id",
                                                 where));
    if (!st) return std::unexpected(st.error());
    for (size_t i = 0; i < args.size(); ++i) st->bind(static_cast<int>(i + 1), args[i]);
    if (auto walked = st->rows([&] {
      rows.push_back(MboxRow{st->text(0), st->text(1), st->text(2), st->text(3), st->int64(4), st->int64(5) != 0,
                            st->int64(6), DigestAt(*st, 7)});
    }); !walked) {
      return std::unexpected(walked.error());
    }
  }

  auto* given = dynamic_cast<BufferedWriter*>(&w);
  std::optional<BufferedWriter> own;
  if (!given || given->size() < BufferedWriter::kDefaultSize) own.emplace(w);
  BufferedWriter& out = own ? *own : *given;

  int64_t n = 0;
  for (const auto& r : rows) {
    // Only as it was saved: a file changed since (emptied, overwritten, a link in its place) is
    // not the message.
    auto raw = ReadSaved(dir_, r.path, r.size, r.digest);
    if (const Changed* c = raw ? nullptr : raw.error().as<Changed>(); c && changed) {
      changed->push_back(*c);
      continue;
    }
    if (!raw && unread) {
      unread->push_back(raw.error().text());
      continue;
    }
    if (!raw) return Fail("exporting message {}: {}", r.id, raw.error());
    auto labels = takeoutLabels(SplitLabels(r.labels), names);
    if (r.deleted) labels.emplace_back(kDeletedInGmail);
    // A failed write is kept by the buffer; its flush below reports it.
    if (!writeMboxMessage(out, *raw, r.id, r.thread, labels, FromUnixMillis(r.date))) break;
    ++n;
  }
  if (auto f = out.flush(); !f) return std::unexpected(f.error());
  return n;
}

Result<int64_t> StoreImpl::writeMbox(Writer& w, std::string_view label,
                                 const std::map<std::string, std::string>& names, std::vector<std::string>* unread,
                                 std::vector<Changed>* changed) {
  if (label.empty()) return writeMboxWhere(w, "m.deleted = 0", {}, names, unread, changed);
  return writeMboxWhere(w, "m.deleted = 0 AND m.labels LIKE ?", {LabelPattern(label)}, names, unread, changed);
}

Result<int64_t> StoreImpl::WriteAllMbox(Writer& w, std::vector<std::string>* unread, std::vector<Changed>* changed) {
  auto names = LabelNames();
  if (!names) return std::unexpected(names.error());
  return writeMboxWhere(w, "1", {}, *names, unread, changed);
}

Result<MboxFile> StoreImpl::ExportMbox(std::string_view label, const fs::path& folder) {
  auto names = LabelNames();
  if (!names) return std::unexpected(names.error());
  std::string id, name = "All mail";
  if (!label.empty()) {
    const auto* found = findLabel(label, *names);
    if (!found) return Fail("no label {}", Quote(label));
    id = found->first;
    name = found->second;
  }
  fs::path target = folder / (folderName(dir_) + " - " + SafeName(name) + ".mbox");
  // The whole mailbox: as private as the archive it comes from.
  if (auto r = MakeDirs(folder, 0700); !r) return std::unexpected(r.error());
  auto file = AtomicFile::Create(target, {.mode = 0600, .tempPrefix = ".partial-" + target.filename().string() + "-"});
  if (!file) return std::unexpected(file.error());
  // One unreadable message file costs only that message, as in the Takeout export.
  std::vector<std::string> unread;
  std::vector<Changed> changed;
  auto n = writeMbox(*file, id, *names, &unread, &changed);
  if (!n) return std::unexpected(n.error());
  if (auto c = file->commit(); !c) return std::unexpected(c.error());
  return MboxFile{target, *n, std::move(changed), std::move(unread)};
}

}  // namespace ambervale::archive
