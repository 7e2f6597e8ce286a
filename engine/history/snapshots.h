// Snapshot trees: the one format of an account's history (<account folder>/history) and of its
// backups (<backup folder>/<lower-case address>).
//
//   snapshots/<YYYYMMDDTHHMMSSZ>.json.gz   one snapshot, gzip JSON
//   files/<h2>/<sha256>.gz                 a contacts, calendar or settings file by its content
//   messages/<YYYY>/<MM>/<id>.eml.gz       backups only: one message's raw bytes
//   .partial-<name>                        a file being written; removed at every writing run
//
// Trees grow by whole files only (every file appears under its name by a rename), so readers may
// read a tree while it is written. Everything read from a tree is checked before it names a path:
// ids follow the archive's rule (archive::ValidMessageID), hashes 64 hex digits, file keys relative paths without "..", "." or empty parts.
// Files are written 0600 in folders of 0700: snapshots list labels and ids.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/writer.h"

namespace simdjson::dom {
class parser;
}

namespace ambervale::engine {

namespace fs = std::filesystem;

// One snapshot: which messages the archive held, its labels and its other files.
struct Snapshot {
  Time time = kZeroTime;
  std::string account;
  Time base = kZeroTime;  // the full snapshot a delta builds on; zero for a full one
  std::map<std::string, std::string> labels;  // label id → name
  std::vector<archive::Entry> messages;       // a delta: only what is new or differs from the base
  std::map<std::string, std::string> files;   // path below Takeout/ → hash of its object
};

inline constexpr std::string_view kSnapshotSuffix = ".json.gz";
inline constexpr std::string_view kPartialPrefix = ".partial-";

// A time in UTC to the second as a file stamp, "20260314T091500Z"; and back.
std::string stampOf(Time t);
std::optional<Time> parseStamp(std::string_view stamp);
// Local time as "4 Mar 09:15" and as "4 Mar 2026 09:15" (English month names).
std::string localMinute(Time t);
std::string localDate(Time t);
// Local time as "20260314-101500", the stamp of an export's name.
std::string localStamp(Time t);

// What a tree may name: a message id (the archive's rule), a content hash (64 hex digits) and a file key (a
// relative path of plain parts).
bool validID(std::string_view id);
bool validHash(std::string_view hash);
bool validKey(std::string_view key);

// The snapshot as JSON text: time, account, base, labels, messages (null when empty), files.
std::string encodeSnapshot(const Snapshot& s);
// Streams the same text into w, entry after entry.
Result<void> encodeSnapshot(const Snapshot& s, Writer& w);
// The same text written as it comes: the head (all but messages and files) at once, then each
// message, then the files; no list of every message need be held.
class SnapshotEncoder {
 public:
  SnapshotEncoder(const Snapshot& head, Writer& w);
  Result<void> add(const archive::Entry& e);
  Result<void> end();

 private:
  Result<void> flush(bool always);
  const Snapshot& head_;
  Writer& w_;
  std::string out_;
  bool any_ = false;
};
// Reads the JSON text; null lists read as empty. An entry or file whose id, hash or key is not
// valid is left out; only a record that is not a snapshot is refused.
Result<Snapshot> decodeSnapshot(std::string_view json);

// A gzip file written as an AtomicFile through .partial-<name>-<random> beside path; the parent
// folders are made 0700, the file 0600. Nothing of it stays when a write fails.
class GzipFile final : public Writer {
 public:
  // Its folder is made with its parents, below tree only when given (which must be there).
  static Result<std::unique_ptr<GzipFile>> Create(const fs::path& path, const fs::path& tree = {});
  ~GzipFile() override;
  Result<void> write(std::string_view data) override;
  // Finishes the stream, syncs and renames; the first error of any write so far.
  Result<void> commit();

 private:
  GzipFile(AtomicFile file, void* z);
  Result<void> deflateSome(int flush, std::string_view in);
  AtomicFile file_;
  void* z_;  // z_stream
  std::optional<Error> err_;
  std::string out_;
};

// writeGzip of a whole text, readGzip of a whole file ("not a gzip file" and zlib's reasons).
Result<void> writeGzip(const fs::path& path, std::string_view data, const fs::path& tree = {});
Result<std::string> readGzip(const fs::path& path);

// A snapshot's file read as a stream, as SnapshotEncoder writes it: its time, account, base and
// labels at once, its messages one at a time (one that does not read is passed over, as
// decodeSnapshot does), its files once the messages are read past. No list of every message is
// held. Any other layout is refused ("decoding the snapshot: …").
class SnapshotReader {
 public:
  static Result<std::unique_ptr<SnapshotReader>> Open(const fs::path& tree, Time t);
  ~SnapshotReader();
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;
  // Messages empty; files once finish() has read them.
  const Snapshot& head() const { return head_; }
  // The next message; none after the last.
  Result<std::optional<archive::Entry>> next();
  // Reads past the messages left and takes the files.
  Result<void> finish();

 private:
  explicit SnapshotReader(void* file);
  Result<int> get();  // the next byte, -1 at the end
  Result<int> peekPastBlanks();
  Result<void> tail();
  void* file_;  // gzFile
  std::string buf_;
  size_t at_ = 0;
  bool eof_ = false;
  bool inList_ = false, done_ = false;
  Snapshot head_;
  std::unique_ptr<simdjson::dom::parser> parser_;  // of one entry at a time
};

// Reads one snapshot as stored: "no snapshot from %s" when its file cannot be read.
Result<Snapshot> readSnapshot(const fs::path& tree, Time t);
// The snapshot resolved against its base (a zero base): "the base of the snapshot from %s is
// missing". A delta whose base is not earlier than itself is refused.
Result<Snapshot> full(const fs::path& tree, Time t);
// The delta's entries merged over its base's, sorted by date, then id.
std::vector<archive::Entry> merge(const std::vector<archive::Entry>& base,
                                  const std::vector<archive::Entry>& delta);
// Times of the tree's snapshot files, newest first; a tree without snapshots gives none.
Result<std::vector<Time>> snapshotTimes(const fs::path& tree);

// messages/<UTC year>/<UTC month>/<id>.eml.gz of the tree.
fs::path objectPath(const fs::path& tree, const archive::Entry& e);
// The message's bytes: its object, else the archive's mail/YYYY/MM/<id>.eml beside the tree, else
// <id>.eml in any month folder there: "message %s is missing from %s". The archive's files are
// read as archive::ReadSaved reads them: never through a link, and with saved (the archive's
// SavedFiles) given, only of the size recorded at their save; a changed one fails with its
// archive::Changed payload.
Result<std::string> readMessage(const fs::path& tree, const archive::Entry& e,
                                const std::unordered_map<std::string, archive::Entry>* saved = nullptr);

// The times to keep of times (newest first) at now: all younger than 48 h; then the newest of each
// UTC day below 60 days, of each ISO week below 365 days, of each month beyond.
std::set<Time> keep(const std::vector<Time>& times, Time now);
// Removes the snapshots keep drops (a kept delta keeps its base) and the file objects no kept
// snapshot names; message objects are never removed. A kept snapshot that cannot be read is passed
// over, and then no file object is removed. The number of snapshots removed.
Result<int> thin(const fs::path& tree, Time now);
// Whether next records nothing that prev (resolved) does not.
bool unchanged(const Snapshot& prev, const Snapshot& next);

// One row of the snapshot listing.
struct SnapshotInfo {
  Time time = kZeroTime;
  int64_t messages = 0;  // in the resolved snapshot
  int64_t deleted = 0;   // of them marked deleted in Gmail
  std::string source;    // "history" or "backup"
};
// time (RFC 3339, UTC), messages, deleted, source.
nlohmann::ordered_json ToJSON(const SnapshotInfo& s);
// Up to limit rows (no limit below 1) of the tree's readable snapshots, newest first, without
// source; snapshots that cannot be read and deltas whose base cannot be read are left out, each
// with a line in passed (when given) naming it and why.
Result<std::vector<SnapshotInfo>> listSnapshots(const fs::path& tree, int limit,
                                                std::vector<std::string>* passed = nullptr);

// Removes every ".partial-" file below tree; errors are ignored.
void clearPartial(const fs::path& tree);

}  // namespace ambervale::engine
