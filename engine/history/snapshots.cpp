// The snapshot tree: names, the JSON record, gzip files, the readers and the thinning of old
// snapshots.
#include "engine/history/snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

#include <simdjson.h>

#include "base/file.h"
#include "base/text.h"

namespace ambervale::engine {

namespace {

// Keeps the history of a mail account as snapshots, each one JSON record in a gzip file named
// after its UTC second. SnapshotEncoder writes a record piece by piece, and GzipFile compresses
// what it is given into an AtomicFile until commit. A record comes back either whole, through
// readSnapshot, or one entry at a time through SnapshotReader, whose file map is complete once the
// message list has been read to its end. A snapshot with a non-zero base holds just the entries
// that differ, so full and listSnapshots lay it over that base. Thinning picks the snapshots to
// keep by age, adds the bases they need, and then drops file objects that no kept snapshot names.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  int64_t y;
  unsigned mo, d, h, mi, s;
};

// Splits a time into calendar fields after adding offset seconds. Division in C++ rounds toward
// zero, so times before 1970 need the correction below: second -1 gives day 0 and rest -1, which
// becomes day -1 and rest 86399, that is 23:59:59 on 31 December 1969.
Civil civilOf(Time t, int offset) {
  const int64_t secs = UnixSeconds(t) + offset;
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  Civil c{};
  CivilFromDays(days, c.y, c.mo, c.d);
  c.h = static_cast<unsigned>(rest / 3600);
  c.mi = static_cast<unsigned>(rest / 60 % 60);
  c.s = static_cast<unsigned>(rest % 60);
  return c;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void appendString(std::string& out, std::string_view s) {
  // Declared outside the if because s may view it for the whole loop. JSON must be UTF-8, so text
  // that is not gets repaired before it is quoted.
  std::string fixed;
  if (!IsValidUTF8(s)) {
    fixed = ValidUTF8(s);
    s = fixed;
  }
  out += '"';
  for (char ch : s) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass the
    // test for control characters below. As unsigned values they are 0x80 or more and are copied
    // as they stand.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The map iterates in key order, so equal maps give equal text.
void appendMap(std::string& out, const std::map<std::string, std::string>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    appendString(out, k);
    out += ':';
    appendString(out, v);
  }
  out += '}';
}

// The object must stay flat: SnapshotReader::next takes the first closing brace outside a string
// as the end of the entry. The deleted mark is written just when it is set, and entryOf leaves
// Deleted at its default when the mark is absent.
void appendEntry(std::string& out, const archive::Entry& e) {
  out += "{\"i\":";
  appendString(out, e.ID);
  out += ",\"t\":";
  appendString(out, e.Thread);
  out += ",\"d\":";
  out += std::to_string(e.Date);
  out += ",\"l\":";
  appendString(out, e.Labels);
  if (e.Deleted) out += ",\"x\":true";
  out += '}';
}

Error decodeError(std::string_view why) { return Errorf("decoding the snapshot: {}", why); }

Result<std::string> stringOf(simdjson::dom::element v, std::string_view what) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return std::unexpected(decodeError(fmt::format("{} is not a text", what)));
  return std::string(s);
}

// Null counts as an empty map. A single value that is not a text fails the whole map, and of two
// equal keys the later one wins.
Result<std::map<std::string, std::string>> mapOf(simdjson::dom::element v, std::string_view what) {
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return std::unexpected(decodeError(fmt::format("{} is not an object", what)));
  }
  for (auto [k, val] : obj) {
    auto s = stringOf(val, what);
    if (!s) return std::unexpected(s.error());
    out[std::string(k)] = std::move(*s);
  }
  return out;
}

Result<Time> timeOf(simdjson::dom::element v, std::string_view what) {
  auto s = stringOf(v, what);
  if (!s) return std::unexpected(s.error());
  auto t = ParseRFC3339(*s);
  if (!t) return std::unexpected(decodeError(fmt::format("{} {} is not a time", what, Quote(*s))));
  return *t;
}

// Reads one entry and ignores members it does not know, so a record with extra members still
// loads. A failure here costs the caller one entry: both decodeSnapshot and SnapshotReader::next
// carry on with the following one.
Result<archive::Entry> entryOf(simdjson::dom::element v) {
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) return std::unexpected(decodeError("an entry is not an object"));
  archive::Entry e;
  for (auto [k, val] : obj) {
    if (k == "i" || k == "t" || k == "l") {
      auto s = stringOf(val, "an entry's member");
      if (!s) return std::unexpected(s.error());
      (k == "i" ? e.ID : k == "t" ? e.Thread : e.Labels) = std::move(*s);
    } else if (k == "d") {
      int64_t d = 0;
      if (val.get_int64().get(d) != simdjson::SUCCESS) {
        double f = 0;
        if (val.get_double().get(f) != simdjson::SUCCESS) return std::unexpected(decodeError("a date is not a number"));
        // Converting a double outside the range of int64_t is undefined, so the value is first
        // held within bounds just inside that range. A date written as 1e30 becomes
        // 9200000000000000000.
        d = static_cast<int64_t>(std::clamp(f, -9.2e18, 9.2e18));
      }
      e.Date = d;
    } else if (k == "x") {
      bool x = false;
      if (val.get_bool().get(x) != simdjson::SUCCESS) return std::unexpected(decodeError("a deleted mark is not true or false"));
      e.Deleted = x;
    }
  }
  // The id becomes part of a file path in objectPath and readMessage, so an entry without a valid
  // one is not let through.
  if (!validID(e.ID)) return std::unexpected(decodeError(fmt::format("message id {} is not valid", Quote(e.ID))));
  return e;
}

// Local civil time of t (the zone of the process).
Civil localCivil(Time t) { return civilOf(t, LocalOffset(t)); }

}  // namespace

// Names and times -----------------------------------------------------------------------------

std::string stampOf(Time t) {
  // Offset 0 makes the name independent of the zone of the process. Fractions of a second are
  // dropped, so two snapshots within the same second would share one file name. Second 86400 gives
  // 19700102T000000Z.
  const Civil c = civilOf(t, 0);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.y, c.mo, c.d, c.h, c.mi, c.s);
}

// The inverse of stampOf, used to tell snapshot files from others in the folder. It takes exactly
// 16 characters in that form; num returns -1 for anything but digits, and the range checks then
// reject it.
std::optional<Time> parseStamp(std::string_view s) {
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return std::nullopt;
  auto num = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(9, 2), mi = num(11, 2), sec = num(13, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The range checks let through days that the month does not have. Converting the day count back
  // gives a real date, which differs from the one asked for in just those cases.
  int64_t yy = 0;
  unsigned mm = 0, dd = 0;
  CivilFromDays(days, yy, mm, dd);
  if (yy != y || mm != static_cast<unsigned>(mo) || dd != static_cast<unsigned>(d)) return std::nullopt;  // 31 Feb
  return Time{std::chrono::seconds(days * 86400 + h * 3600 + mi * 60 + sec)};
}

std::string localMinute(Time t) {
  const Civil c = localCivil(t);
  // Months count from 1 and the array from 0.
  return fmt::format("{} {} {:02}:{:02}", c.d, kMonths[c.mo - 1], c.h, c.mi);
}

std::string localDate(Time t) {
  const Civil c = localCivil(t);
  return fmt::format("{} {} {:04} {:02}:{:02}", c.d, kMonths[c.mo - 1], c.y, c.h, c.mi);
}

std::string localStamp(Time t) {
  const Civil c = localCivil(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.y, c.mo, c.d, c.h, c.mi, c.s);
}

bool validID(std::string_view id) { return archive::ValidMessageID(id); }

// Digits of either case pass and are not folded. The thinning compares hashes with file names byte
// for byte, so the case in the record must match the case on disk.
bool validHash(std::string_view hash) { return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), isHex); }

// Accepts a relative path whose parts are separated by slashes. Empty parts, "." and ".." are
// refused, so a key joined to a folder cannot climb out of it by its parts: "a/../b" fails at its
// second part.
bool validKey(std::string_view key) {
  if (key.empty() || key.front() == '/' || key.find('\0') != std::string_view::npos) return false;
  size_t at = 0;
  // The bound includes the size so that a trailing slash is caught. For "a/" the second round
  // starts at 2, equal to the size, and finds an empty part; for "a" the next start is 2, past the
  // size of 1, and the loop ends.
  while (at <= key.size()) {
    size_t end = key.find('/', at);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view part = key.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// The record ---------------------------------------------------------------------------------

SnapshotEncoder::SnapshotEncoder(const Snapshot& head, Writer& w) : head_(head), w_(w) {
  // Writes the record up to the "messages" key and leaves its value open. The calls must then be
  // add for each entry and end once. The order matters to SnapshotReader::Open, which takes
  // everything before that key as the head, so the base and labels can be known without reading
  // the list.
  out_.reserve(1 << 16);
  out_ += "{\"time\":";
  appendString(out_, FormatRFC3339UTC(head.time));
  out_ += ",\"account\":";
  appendString(out_, head.account);
  out_ += ",\"base\":";
  appendString(out_, FormatRFC3339UTC(head.base));
  out_ += ",\"labels\":";
  appendMap(out_, head.labels);
  out_ += ",\"messages\":";
}

// Gathers small appends into larger writes. Unless forced, text stays in the buffer until it
// reaches 65536 - 512 = 65024 bytes, so one more short entry fits without the reserved space
// growing; a longer one just makes the string grow.
Result<void> SnapshotEncoder::flush(bool always) {
  if (!always && out_.size() < (1 << 16) - 512) return {};
  auto r = w_.write(out_);
  out_.clear();
  return r;
}

Result<void> SnapshotEncoder::add(const archive::Entry& e) {
  // The first entry opens the list and later ones bring their own separator, so no comma is left
  // over at the end. The newline puts each entry on its own line.
  out_ += any_ ? ",\n" : "[";
  any_ = true;
  appendEntry(out_, e);
  return flush(false);
}

// Without this call the record lacks its end and the text still in the buffer is never written. A
// list with no entries becomes null, which both ways of reading accept as empty.
Result<void> SnapshotEncoder::end() {
  out_ += any_ ? "]" : "null";
  out_ += ",\"files\":";
  appendMap(out_, head_.files);
  out_ += "}\n";
  return flush(true);
}

Result<void> encodeSnapshot(const Snapshot& s, Writer& w) {
  SnapshotEncoder enc(s, w);
  for (const auto& e : s.messages) {
    if (auto r = enc.add(e); !r) return r;
  }
  return enc.end();
}

std::string encodeSnapshot(const Snapshot& s) {
  StringWriter w;
  (void)encodeSnapshot(s, w);
  return std::move(w.out);
}

// Unknown keys are ignored and absent ones leave their defaults. SnapshotReader depends on this:
// it passes in partial records, such as a head closed with a null list, or a text holding nothing
// but the files.
Result<Snapshot> decodeSnapshot(std::string_view json) {
  simdjson::dom::parser parser;
  // The parser may read some bytes past the end of its input, so the text is copied into a buffer
  // with that padding.
  simdjson::padded_string padded(json);
  simdjson::dom::element doc;
  if (auto err = parser.parse(padded).get(doc); err != simdjson::SUCCESS) {
    return std::unexpected(decodeError(simdjson::error_message(err)));
  }
  simdjson::dom::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS) return std::unexpected(decodeError("not an object"));
  Snapshot s;
  for (auto [k, v] : obj) {
    if (k == "time" || k == "base") {
      auto t = timeOf(v, k);
      if (!t) return std::unexpected(t.error());
      (k == "time" ? s.time : s.base) = *t;
    } else if (k == "account") {
      auto a = stringOf(v, "the account");
      if (!a) return std::unexpected(a.error());
      s.account = std::move(*a);
    } else if (k == "labels" || k == "files") {
      auto m = mapOf(v, k);
      if (!m) return std::unexpected(m.error());
      (k == "labels" ? s.labels : s.files) = std::move(*m);
    } else if (k == "messages") {
      if (v.is_null()) continue;
      simdjson::dom::array arr;
      if (v.get_array().get(arr) != simdjson::SUCCESS) return std::unexpected(decodeError("messages is not a list"));
      s.messages.reserve(arr.size());
      // One bad entry costs that entry, not the snapshot: a whole history must not become
      // unreadable (never thinned, never unchanged, never exported) for one odd line.
      for (auto el : arr) {
        if (auto e = entryOf(el)) s.messages.push_back(std::move(*e));
      }
    }
  }
  // A file with a bad key or hash is dropped without failing the snapshot. Keys are paths and
  // hashes are names of file objects, so neither should reach a caller unchecked.
  std::erase_if(s.files, [](const auto& f) { return !validKey(f.first) || !validHash(f.second); });
  return s;
}

// Gzip files -----------------------------------------------------------------------------------

Result<std::unique_ptr<GzipFile>> GzipFile::Create(const fs::path& path, const fs::path& tree) {
  if (auto r = tree.empty() ? MakeDirs(path.parent_path(), 0700) : MakeDirsIn(tree, path.parent_path(), 0700); !r) {
    return std::unexpected(r.error());
  }
  // The temporary name starts with kPartialPrefix so that clearPartial can find what an
  // interrupted write left behind. Changing one without the other would leave such files in the
  // tree.
  auto file = AtomicFile::Create(path, {.mode = 0600, .tempPrefix = std::string(kPartialPrefix) + path.filename().string() + "-"});
  if (!file) return std::unexpected(file.error());
  auto* z = new z_stream{};
  // Window bits of 15 plus 16 ask zlib for a gzip header and trailer instead of its own format.
  if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z;
    return Fail("starting gzip for {}", path.string());
  }
  // From here the object owns the zlib state and frees it in its destructor; before this point a
  // failure has to delete it by hand.
  return std::unique_ptr<GzipFile>(new GzipFile(std::move(*file), z));
}

GzipFile::GzipFile(AtomicFile file, void* z) : file_(std::move(file)), z_(z) { out_.resize(1 << 16); }

// Frees the compressor without finishing the stream or committing, so an object dropped before
// commit does not put an incomplete file in place.
GzipFile::~GzipFile() {
  if (z_) {
    deflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
}

// Compresses one piece, passing the output on each time the fixed buffer has been filled. If
// finishing yields 150000 bytes, the 65536-byte buffer is written three times, with 65536, 65536
// and 18928 bytes.
Result<void> GzipFile::deflateSome(int flush, std::string_view in) {
  auto* z = static_cast<z_stream*>(z_);
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  for (;;) {
    z->next_out = reinterpret_cast<Bytef*>(out_.data());
    z->avail_out = static_cast<uInt>(out_.size());
    const int rc = deflate(z, flush);
    // Z_BUF_ERROR is not a failure here. It comes when the last round exactly filled the buffer
    // and nothing more was waiting; the output space is then untouched and the test below ends the
    // loop.
    if (rc == Z_STREAM_ERROR) return Fail("compressing {}", file_.path().string());
    const size_t have = out_.size() - z->avail_out;
    if (have > 0) {
      if (auto r = file_.write(std::string_view(out_.data(), have)); !r) return r;
    }
    // While feeding, space left in the buffer shows that zlib has taken the whole piece; a full
    // buffer may mean more is waiting. While finishing, just Z_STREAM_END shows that the trailer
    // is out.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z->avail_out != 0) return {};
  }
}

Result<void> GzipFile::write(std::string_view data) {
  // The first failure sticks: later writes and commit return it again, so a file with a gap in its
  // data is never committed.
  if (err_) return std::unexpected(*err_);
  // zlib counts in 32 bits: feed large texts in pieces.
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, 1 << 30);
    if (auto r = deflateSome(Z_NO_FLUSH, piece); !r) {
      err_ = r.error();
      file_.abandon();
      return r;
    }
    data.remove_prefix(piece.size());
  }
  return {};
}

Result<void> GzipFile::commit() {
  if (err_) return std::unexpected(*err_);
  // Finishing writes what zlib still holds and the gzip trailer, so it must come before the file
  // is committed. Without it readGzip would find that the file ends early. With no data written at
  // all this still makes a valid gzip file of an empty text.
  if (auto r = deflateSome(Z_FINISH, {}); !r) {
    err_ = r.error();
    file_.abandon();
    return r;
  }
  return file_.commit();
}

Result<void> writeGzip(const fs::path& path, std::string_view data, const fs::path& tree) {
  auto f = GzipFile::Create(path, tree);
  if (!f) return std::unexpected(f.error());
  if (auto r = (*f)->write(data); !r) return r;
  return (*f)->commit();
}

Result<std::string> readGzip(const fs::path& path) {
  auto raw = ReadFile(path);
  if (!raw) return std::unexpected(raw.error());
  z_stream z{};
  // Window bits of 15 plus 32 let zlib recognize either a gzip or a zlib header by itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Fail("reading {}: gzip cannot start", path.string());
  std::string out;
  // The unpacked size is not known beforehand, so this starts at four times the packed size, at
  // least 4096 bytes, and doubles when full. The surplus is cut off at the end.
  out.resize(std::max<size_t>(raw->size() * 4, 4096));
  z.next_in = reinterpret_cast<Bytef*>(raw->data());
  size_t left = raw->size();
  size_t have = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // zlib moves next_in forward itself, so the next piece follows on from the last and just the
    // count is renewed. Pieces are capped because that count has 32 bits.
    if (z.avail_in == 0) {
      const size_t n = std::min<size_t>(left, 1u << 30);
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    if (have == out.size()) out.resize(out.size() * 2);
    const size_t room = std::min<size_t>(out.size() - have, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    have += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible this round, which more input on the next round
    // can cure.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string why = z.msg ? z.msg : "not a gzip file";
      inflateEnd(&z);
      return Fail("reading {}: {}", path.string(), why);
    }
    // There was output space in each call, so no progress with no input left means the stream was
    // cut short. An empty file ends here too.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
      inflateEnd(&z);
      return Fail("reading {}: the gzip file ends early", path.string());
    }
  }
  inflateEnd(&z);
  out.resize(have);
  return out;
}

// Readers -----------------------------------------------------------------------------------------

Result<Snapshot> readSnapshot(const fs::path& tree, Time t) {
  auto data = readGzip(tree / "snapshots" / (stampOf(t) + std::string(kSnapshotSuffix)));
  // The cause is replaced by a short message for the user; unreadable reads the file again when
  // the details are wanted.
  if (!data) return Fail("no snapshot from {}", localDate(t));
  return decodeSnapshot(*data);
}

// Reads as far as the start of the message list, so head() is available without reading the
// entries. Files written after the list are not in the head yet; next or finish brings them in.
Result<std::unique_ptr<SnapshotReader>> SnapshotReader::Open(const fs::path& tree, Time t) {
  const fs::path path = tree / "snapshots" / (stampOf(t) + std::string(kSnapshotSuffix));
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return Fail("no snapshot from {}", localDate(t));
  // zlib accepts a buffer size just before the first read, so this must stay ahead of any get.
  gzbuffer(f, 1 << 16);
  // The reader owns the file from here on, and each early return below closes it.
  std::unique_ptr<SnapshotReader> r(new SnapshotReader(f));
  // The head: the text up to the messages' key at the top level, read as a snapshot of none.
  std::string head;
  // Brackets and colons inside strings must not count, and an escaped quote does not end a string.
  // The depth keeps a label that happens to be named "messages" apart from the top-level key:
  // inside the labels object the depth is 2.
  bool quoted = false, escaped = false;
  int depth = 0;
  for (;;) {
    auto c = r->get();
    if (!c) return std::unexpected(c.error());
    if (*c < 0) {
      // No messages at all: the whole text is the head.
      auto whole = decodeSnapshot(head);
      if (!whole) return std::unexpected(whole.error());
      r->head_ = std::move(*whole);
      r->done_ = true;
      return r;
    }
    head += static_cast<char>(*c);
    if (quoted) {
      if (escaped) escaped = false;
      else if (*c == '\\') escaped = true;
      else if (*c == '"') quoted = false;
      continue;
    }
    if (*c == '"') quoted = true;
    else if (*c == '{' || *c == '[') ++depth;
    else if (*c == '}' || *c == ']') --depth;
    else if (*c == ':' && depth == 1) {
      // The colon has just been appended, so it is cut off, then any blanks before it, to leave
      // the key's closing quote last.
      std::string_view key(head.data(), head.size() - 1);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\n' || key.back() == '\r' || key.back() == '\t')) {
        key.remove_suffix(1);
      }
      if (key.ends_with("\"messages\"")) break;
    }
  }
  // The head stops right after the colon, so a null list and a closing brace complete it:
  // {"base":"…","messages": becomes {"base":"…","messages":null}, which decodeSnapshot can read.
  auto decoded = decodeSnapshot(head + "null}");
  if (!decoded) return std::unexpected(decoded.error());
  r->head_ = std::move(*decoded);
  auto c = r->peekPastBlanks();
  if (!c) return std::unexpected(c.error());
  if (*c == '[') {
    // The bracket was peeked at, not taken, so it is stepped over here and next starts at the
    // first entry.
    ++r->at_;
    r->inList_ = true;
  } else if (*c == 'n') {
    for (char want : std::string_view("null")) {
      auto got = r->get();
      if (!got) return std::unexpected(got.error());
      if (*got != want) return std::unexpected(decodeError("messages is not a list"));
    }
    // With no list there is nothing for next to walk, so the rest of the record is read at once.
    if (auto t = r->tail(); !t) return std::unexpected(t.error());
  } else {
    return std::unexpected(decodeError("messages is not a list"));
  }
  return r;
}

SnapshotReader::SnapshotReader(void* file) : file_(file), parser_(std::make_unique<simdjson::dom::parser>()) {}

SnapshotReader::~SnapshotReader() { gzclose(static_cast<gzFile>(file_)); }

// Gives the next byte as 0 to 255, or -1 at the end and on each call after it. The unsigned cast
// matters: with signed char, byte 0xFF would look like the end.
Result<int> SnapshotReader::get() {
  if (at_ == buf_.size()) {
    if (eof_) return -1;
    buf_.resize(1 << 16);
    const int n = gzread(static_cast<gzFile>(file_), buf_.data(), static_cast<unsigned>(buf_.size()));
    if (n < 0) {
      int code = 0;
      const char* why = gzerror(static_cast<gzFile>(file_), &code);
      return Fail("reading the snapshot: {}", why ? why : "not a gzip file");
    }
    buf_.resize(static_cast<size_t>(n));
    at_ = 0;
    if (n == 0) {
      eof_ = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(buf_[at_++]);
}

Result<int> SnapshotReader::peekPastBlanks() {
  for (;;) {
    auto c = get();
    if (!c) return c;
    if (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t') continue;
    // Stepping back is possible because get has just moved past this byte in the same buffer, even
    // when it had to refill it. At the end no byte was taken, so there is nothing to give back.
    if (*c >= 0) --at_;
    return c;
  }
}

Result<void> SnapshotReader::tail() {
  // What follows the list is not a JSON text by itself, so this start makes it one: the rest
  // ,"files":{…}} becomes {"messages":null,"files":{…}}.
  std::string rest = "{\"messages\":null";
  for (;;) {
    auto c = get();
    if (!c) return std::unexpected(c.error());
    if (*c < 0) break;
    rest += static_cast<char>(*c);
    // Bounds the memory used for the part after the list to 64 MiB, since its length is not known
    // until it ends.
    if (rest.size() > (size_t{64} << 20)) return std::unexpected(decodeError("the files do not end"));
  }
  auto decoded = decodeSnapshot(rest);
  if (!decoded) return std::unexpected(decoded.error());
  // Files written before the messages came with the head.
  if (!decoded->files.empty()) head_.files = std::move(decoded->files);
  done_ = true;
  return {};
}

// Returns the next readable entry, or an empty optional when the list is over. Entries that do not
// parse or have no valid id are skipped, as in decodeSnapshot. Reaching the closing bracket also
// reads the rest of the record, which completes head().files.
Result<std::optional<archive::Entry>> SnapshotReader::next() {
  std::string text;
  while (inList_) {
    auto c = peekPastBlanks();
    if (!c) return std::unexpected(c.error());
    if (*c == ',') {
      ++at_;
      continue;
    }
    if (*c == ']') {
      ++at_;
      inList_ = false;
      if (auto t = tail(); !t) return std::unexpected(t.error());
      break;
    }
    if (*c != '{') return std::unexpected(decodeError("messages is not a list"));
    // One entry: a flat object, its end found past its strings.
    text.clear();
    bool quoted = false, escaped = false;
    for (;;) {
      auto ch = get();
      if (!ch) return std::unexpected(ch.error());
      if (*ch < 0) return std::unexpected(decodeError("the messages do not end"));
      text += static_cast<char>(*ch);
      if (quoted) {
        if (escaped) escaped = false;
        else if (*ch == '\\') escaped = true;
        else if (*ch == '"') quoted = false;
      } else if (*ch == '"') {
        quoted = true;
      } else if (*ch == '}') {
        // Entries are flat, so the first closing brace outside a string is the end. An id or label
        // holding a brace is covered by the string tracking above.
        break;
      } else if (*ch == '{' && text.size() > 1) {
        return std::unexpected(decodeError("an entry is not an object"));
      }
    }
    simdjson::padded_string padded(text);
    simdjson::dom::element el;
    if (parser_->parse(padded).get(el) != simdjson::SUCCESS) continue;
    if (auto e = entryOf(el)) return std::optional<archive::Entry>(std::move(*e));
  }
  return std::optional<archive::Entry>();
}

// Runs through the remaining entries just to reach what follows them. Call it before using
// head().files; once the record has been read to its end it returns at once.
Result<void> SnapshotReader::finish() {
  while (!done_) {
    auto e = next();
    if (!e) return std::unexpected(e.error());
    // An empty result without done_ arises when an earlier call left the list but failed on what
    // follows it. Without this check the loop would then spin forever.
    if (!*e && !done_) return std::unexpected(decodeError("the files are missing"));
  }
  return {};
}

// Lays the changes over the base: an entry in delta replaces the one with the same id, and new ids
// are added. Base A, B with delta B2 (same id as B) and C gives A, B2 and C, in date order.
std::vector<archive::Entry> merge(const std::vector<archive::Entry>& base, const std::vector<archive::Entry>& delta) {
  std::unordered_map<std::string_view, const archive::Entry*> changed;
  changed.reserve(delta.size());
  // The keys are views into delta and the values point at its elements, so nothing is copied. Of
  // two changes with one id, the later wins.
  for (const auto& e : delta) changed[e.ID] = &e;
  std::vector<archive::Entry> out;
  out.reserve(base.size() + delta.size());
  for (const auto& e : base) {
    auto it = changed.find(e.ID);
    if (it == changed.end()) {
      out.push_back(e);
    } else {
      out.push_back(*it->second);
      it->second = nullptr;  // used
    }
  }
  for (const auto& e : delta) {
    auto it = changed.find(e.ID);
    // Comparing addresses, not ids, adds a new message once even if delta names it twice: just the
    // last of the two is the one the map points at. Entries used above hold null and do not match.
    if (it != changed.end() && it->second == &e) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(), [](const archive::Entry& a, const archive::Entry& b) {
    // The id settles equal dates, so the same messages come out in the same order however they
    // were split between base and delta. unchanged compares lists by position and depends on a
    // steady order.
    if (a.Date != b.Date) return a.Date < b.Date;
    return a.ID < b.ID;
  });
  return out;
}

// Gives a snapshot with its complete message list. Labels and files come from the snapshot itself,
// just the messages are merged. One step is taken and the base's own base is not followed, so a
// base must itself hold a complete list.
Result<Snapshot> full(const fs::path& tree, Time t) {
  auto s = readSnapshot(tree, t);
  if (!s) return s;
  if (IsZero(s->base)) return s;
  // A snapshot naming itself or a later one as its base is refused.
  if (s->base >= s->time) {
    return Fail("the snapshot from {} builds on one that is not older", localDate(s->time));
  }
  auto base = readSnapshot(tree, s->base);
  if (!base) return Fail("the base of the snapshot from {} is missing", localDate(s->base));
  s->messages = merge(base->messages, s->messages);
  // A zero base marks the result as complete, so passing it on does not lead to a second merge.
  s->base = kZeroTime;
  return s;
}

Result<std::vector<Time>> snapshotTimes(const fs::path& tree) {
  std::vector<Time> out;
  std::error_code ec;
  fs::directory_iterator it(tree / "snapshots", ec), end;
  if (ec) {
    // A tree with no snapshots folder has no snapshots yet, which is not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return Fail("listing the snapshots of {}: {}", tree.string(), ec.message());
  }
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail("listing the snapshots of {}: {}", tree.string(), ec.message());
    const std::string name = it->path().filename().string();
    if (name.size() <= kSnapshotSuffix.size() || !name.ends_with(kSnapshotSuffix)) continue;
    // Files whose name is not a valid stamp are passed over, so temporary and foreign files do not
    // show up as snapshots.
    if (auto t = parseStamp(std::string_view(name).substr(0, name.size() - kSnapshotSuffix.size()))) out.push_back(*t);
  }
  // Newest first is a promise to callers: keep takes the first of each period as the newest, and
  // listSnapshots fills its limit with the latest.
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

// The folder comes from the entry's date in UTC, in milliseconds, so the path is the same in each
// zone. Date 0 gives messages/1970/01 and then the id with .eml.gz.
fs::path objectPath(const fs::path& tree, const archive::Entry& e) {
  const Civil c = civilOf(FromUnixMillis(e.Date), 0);
  return tree / "messages" / fmt::format("{:04}", c.y) / fmt::format("{:02}", c.mo) / (e.ID + ".eml.gz");
}

// Looks in four places, from the most exact to the broadest: the tree's own object, the path in
// the archive's index, the mail folder for the entry's UTC month, then each month folder in turn.
// The account folder is the parent of the tree. A file found to have changed ends the search with
// that error, so it is not reported as missing.
Result<std::string> readMessage(const fs::path& tree, const archive::Entry& e,
                                const std::unordered_map<std::string, archive::Entry>* saved) {
  const fs::path account = tree.parent_path();
  if (!validID(e.ID)) return Fail("message {} is missing from {}", e.ID, account.string());
  if (auto obj = readGzip(objectPath(tree, e))) return obj;
  // The archive's own file, where its index says, as it was saved.
  if (saved) {
    if (auto it = saved->find(e.ID); it != saved->end()) {
      auto raw = archive::ReadSaved(account, it->second.Path, it->second.Size, it->second.Digest);
      if (raw || archive::IsChanged(raw.error())) return raw;
    }
  }
  const Civil c = civilOf(FromUnixMillis(e.Date), 0);
  const std::string file = e.ID + ".eml";
  auto look = [&](const std::string& rel) -> std::optional<Result<std::string>> {
    auto raw = archive::ReadSaved(account, rel, -1);
    if (raw || archive::IsChanged(raw.error())) return raw;
    return std::nullopt;
  };
  if (auto r = look(fmt::format("mail/{:04}/{:02}/{}", c.y, c.mo, file))) return *r;
  std::error_code ec;
  for (fs::directory_iterator y(account / "mail", ec), end; !ec && y != end; y.increment(ec)) {
    // A separate error code for each year keeps one that cannot be listed, such as a plain file in
    // the mail folder, from ending the walk over the others.
    std::error_code mec;
    for (fs::directory_iterator m(y->path(), mec); !mec && m != end; m.increment(mec)) {
      if (auto r = look(m->path().lexically_relative(account).generic_string() + "/" + file)) return *r;
    }
  }
  return Fail("message {} is missing from {}", e.ID, account.string());
}

// Retention ------------------------------------------------------------------------------------

namespace {
// ISO 8601 week-numbering year and week of a day count since 1970.
std::pair<int64_t, int> isoWeek(int64_t days) {
  // 1970-01-01 was a Thursday; Monday is 0.
  const int64_t weekday = ((days % 7) + 7 + 3) % 7;
  // A week belongs to the year that holds its Thursday. Monday 29 December 1969 is day -3 with
  // weekday 0, its Thursday is day 0, and so it falls in week 1 of 1970.
  const int64_t thursday = days - weekday + 3;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(thursday, y, m, d);
  const int64_t jan1 = DaysFromCivil(y, 1, 1);
  return {y, static_cast<int>((thursday - jan1) / 7 + 1)};
}
}  // namespace

// Snapshots under 2 days old all stay. After that one stays per UTC day up to 60 days, one per ISO
// week up to 365 days, and one per month beyond. Times must come newest first, since the first in
// each period is the one kept: of three from one day ten days ago, the latest stays. A time after
// now has a negative age and stays.
std::set<Time> keep(const std::vector<Time>& times, Time now) {
  using std::chrono::seconds;
  std::set<Time> out;
  std::set<std::string> seen;
  for (Time t : times) {
    const auto age = std::chrono::duration_cast<seconds>(now - t);
    if (age < seconds(172800)) {
      out.insert(t);
      continue;
    }
    const Civil c = civilOf(t, 0);
    // The leading letter keeps the kinds of period apart: without it week 5 and May of one year
    // would both read 2024-05, and one would push out the other.
    std::string bucket;
    if (age < seconds(5184000)) {
      bucket = fmt::format("d{:04}-{:02}-{:02}", c.y, c.mo, c.d);
    } else if (age >= seconds(31536000)) {
      bucket = fmt::format("m{:04}-{:02}", c.y, c.mo);
    } else {
      int64_t days = UnixSeconds(t) / 86400;
      if (UnixSeconds(t) % 86400 < 0) --days;
      auto [wy, w] = isoWeek(days);
      bucket = fmt::format("w{:04}-{:02}", wy, w);
    }
    if (seen.insert(bucket).second) out.insert(t);
  }
  return out;
}

// Works in a fixed order: choose what stays, add the bases, remove the other snapshots while
// gathering the hashes still named, then sweep the file objects. The sweep must come last because
// it needs the complete set of hashes. Returns the count for snapshots, not for file objects.
Result<int> thin(const fs::path& tree, Time now) {
  auto times = snapshotTimes(tree);
  if (!times) return std::unexpected(times.error());
  std::set<Time> kept = keep(*times, now);
  // Only each snapshot's head and files are read, never a list of its messages.
  for (Time t : std::set<Time>(kept)) {
    // A base may be too old to be kept for its own sake, but without it the snapshot built on it
    // could not be restored by full. The loop runs over a copy because kept grows inside it.
    if (auto s = SnapshotReader::Open(tree, t); s && !IsZero((*s)->head().base)) kept.insert((*s)->head().base);
  }
  std::set<std::string> used;
  int removed = 0;
  // A kept snapshot that cannot be read is passed over (and stays): ending here would stop the
  // thinning of the whole tree for good. The file objects it may name then all stay too.
  bool unread = false;
  for (Time t : *times) {
    if (kept.contains(t)) {
      auto s = SnapshotReader::Open(tree, t);
      // Open may stop before the files, so finish is needed to have the whole map. Using the head
      // straight away could miss hashes and let the sweep remove objects still in use.
      if (!s || !(*s)->finish()) {
        unread = true;
        continue;
      }
      for (const auto& [_, h] : (*s)->head().files) used.insert(h);
    } else {
      std::error_code ec;
      fs::remove(tree / "snapshots" / (stampOf(t) + std::string(kSnapshotSuffix)), ec);
      ++removed;
    }
  }
  if (unread) return removed;
  std::error_code ec;
  for (fs::directory_iterator d(tree / "files", ec), end; !ec && d != end; d.increment(ec)) {
    std::error_code fec;
    if (!d->is_directory(fec)) continue;
    for (fs::directory_iterator f(d->path(), fec); !fec && f != end; f.increment(fec)) {
      const std::string name = f->path().filename().string();
      if (!name.ends_with(".gz")) continue;
      // Cutting off the three characters of .gz leaves the hash, as it is named in the snapshots.
      if (used.contains(name.substr(0, name.size() - 3))) continue;
      std::error_code rec;
      fs::remove(f->path(), rec);
    }
  }
  return removed;
}

// Tells whether next would add anything over prev. Time, account and base are not compared.
// Messages are matched by position, so both lists must be in the same order and both complete.
bool unchanged(const Snapshot& prev, const Snapshot& next) {
  if (prev.messages.size() != next.messages.size() || prev.files.size() != next.files.size() ||
      prev.labels.size() != next.labels.size()) {
    return false;
  }
  for (size_t i = 0; i < next.messages.size(); ++i) {
    const auto& a = prev.messages[i];
    const auto& b = next.messages[i];
    if (a.ID != b.ID || a.Labels != b.Labels || a.Deleted != b.Deleted || a.Thread != b.Thread || a.Date != b.Date) {
      return false;
    }
  }
  // The sizes are already equal, so finding each key of next in prev is enough; a key that exists
  // in prev alone would leave one of next's unmatched.
  for (const auto& [k, v] : next.files) {
    auto it = prev.files.find(k);
    if (it == prev.files.end() || it->second != v) return false;
  }
  for (const auto& [k, v] : next.labels) {
    auto it = prev.labels.find(k);
    if (it == prev.labels.end() || it->second != v) return false;
  }
  return true;
}

// Removes temporary files left by interrupted writes, anywhere in the tree. It cannot tell a
// leftover from a file still being written, so it must not run while a GzipFile is open in the
// same tree.
void clearPartial(const fs::path& tree) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_directory(sec)) continue;
    if (it->path().filename().string().starts_with(kPartialPrefix)) fs::remove(it->path(), sec);
  }
}

}  // namespace ambervale::engine

namespace ambervale::engine {

// An ordered object keeps the members in the order they are set here.
nlohmann::ordered_json ToJSON(const SnapshotInfo& s) {
  nlohmann::ordered_json j;
  j["time"] = FormatRFC3339UTC(s.time);
  j["messages"] = s.messages;
  j["deleted"] = s.deleted;
  j["source"] = s.source;
  return j;
}

namespace {
// Why the tree's snapshot from t cannot be read, naming its file.
std::string unreadable(const fs::path& tree, Time t) {
  const fs::path p = tree / "snapshots" / (stampOf(t) + std::string(kSnapshotSuffix));
  auto data = readGzip(p);
  // readSnapshot hides the cause, so the file is read and decoded again to find it. If that now
  // works, the file must have changed between the two reads.
  auto s = data ? decodeSnapshot(*data) : Result<Snapshot>(std::unexpected(data.error()));
  const std::string why = s ? std::string("it changed while it was read") : s.error().text();
  // Read errors name the file already.
  return why.find(p.string()) != std::string::npos ? why : fmt::format("{}: {}", p.string(), why);
}
}  // namespace

// Builds one row per readable snapshot, newest first. A limit of 0 or less means no limit; it
// counts rows, so snapshots passed over do not use it up. Their reasons go to passed when the
// caller gives one.
Result<std::vector<SnapshotInfo>> listSnapshots(const fs::path& tree, int limit, std::vector<std::string>* passed) {
  auto times = snapshotTimes(tree);
  if (!times) return std::unexpected(times.error());
  struct Base {
    bool readable = false;
    std::unordered_map<std::string, bool> marks;  // id → deleted
    int64_t deleted = 0;
  };
  std::map<Time, Base> bases;  // built once per base within this listing
  std::vector<SnapshotInfo> out;
  for (Time t : *times) {
    if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    auto s = readSnapshot(tree, t);
    if (!s) {
      if (passed) passed->push_back(unreadable(tree, t));
      continue;
    }
    SnapshotInfo row;
    row.time = s->time;
    if (IsZero(s->base)) {
      row.messages = static_cast<int64_t>(s->messages.size());
      for (const auto& e : s->messages) row.deleted += e.Deleted ? 1 : 0;
    } else {
      // The record is made even if the base then proves unreadable, so that base is read and
      // reported once, and later snapshots built on it are skipped without another try.
      auto [it, made] = bases.try_emplace(s->base);
      Base& b = it->second;
      if (made && s->base < s->time) {
        auto bs = readSnapshot(tree, s->base);
        if (!bs && passed) {
          passed->push_back(fmt::format("the snapshot from {} builds on one that cannot be read: {}",
                                        localDate(s->time), unreadable(tree, s->base)));
        }
        if (bs) {
          b.readable = true;
          b.marks.reserve(bs->messages.size());
          for (const auto& e : bs->messages) {
            b.marks[e.ID] = e.Deleted;
            b.deleted += e.Deleted ? 1 : 0;
          }
        }
      }
      if (!b.readable) continue;
      // The totals start from the base and are adjusted by each change, with no merged list built.
      // With 10 messages, 2 of them deleted, a change that adds a live message and one that
      // restores a deleted one give 11 messages and 1 deleted.
      row.messages = static_cast<int64_t>(b.marks.size());
      row.deleted = b.deleted;
      for (const auto& e : s->messages) {
        auto m = b.marks.find(e.ID);
        if (m == b.marks.end()) {
          ++row.messages;
        } else if (m->second) {
          // Takes back the base's mark for this message; the line below then counts the mark in
          // the change, so a message deleted in both still counts once.
          --row.deleted;
        }
        row.deleted += e.Deleted ? 1 : 0;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace ambervale::engine
