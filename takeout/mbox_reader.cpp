#include "takeout/mbox_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/file.h"
#include "base/text.h"

namespace ambervale::takeout {
namespace {

constexpr std::string_view kThreadPrefix = "X-GM-THRID: ";
constexpr std::string_view kLabelsPrefix = "X-Gmail-Labels: ";

// White space as the From line's \S and \s know it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A message starts at a line "From <id> <date>". Takeout writes the date, but newer exports also
// write "From <id>@xxx" alone; such a line starts a message too, with no date.
bool fromLine(std::string_view line, std::string_view& id, std::string_view& date) {
  if (!line.starts_with("From ")) return false;
  std::string_view rest = line.substr(5);
  size_t n = 0;
  while (n < rest.size() && !isBlank(rest[n])) ++n;
  if (n == 0) return false;
  id = rest.substr(0, n);
  if (n == rest.size()) {
    date = {};
    return true;
  }
  if (rest[n] != ' ') return false;
  date = rest.substr(n + 1);
  return true;
}

// ">From ", ">>From " ...: mboxrd quoting of a body line.
bool quotedFrom(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '>') ++n;
  return n > 0 && line.substr(n).starts_with("From ");
}

// The bytes of the message in hand: in memory while they are few, then in an unnamed temporary
// file, so that a message too large to keep (a single line of gigabytes, a zip bomb) never takes
// more memory than the part held in memory. Where no temporary file can be made they all stay in
// memory, as far as the cap.
class Held {
 public:
  explicit Held(std::string& bytes) : mem_(bytes) {}
  ~Held() { drop(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  size_t size() const { return onDisk_ + mem_.size(); }

  Result<void> append(std::string_view s) {
    // Before memory would grow past the bound (a larger buffer beside the old), the bytes go out.
    const size_t need = mem_.size() + s.size();
    if (fd_ < 0 && !failed_ && need > mem_.capacity() && std::max(need, 2 * mem_.capacity()) > kInMemory) {
      fd_ = openTemp();
      failed_ = fd_ < 0;
      if (fd_ >= 0) {
        if (auto w = writeOut(); !w) return w;
        std::string().swap(mem_);
        mem_.reserve(2 * kReadBuffer);
      }
    }
    mem_.append(s);
    // In a file, memory only gathers what the next write takes.
    if (fd_ >= 0 && mem_.size() >= kReadBuffer) return writeOut();
    return {};
  }

  // Every byte in mem_: read back from the file when some went there.
  Result<void> gather() {
    if (fd_ < 0) return {};
    if (auto w = writeOut(); !w) return w;
    std::string all;
    all.resize(onDisk_);
    for (size_t at = 0; at < all.size();) {
      ssize_t n = ::pread(fd_, all.data() + at, all.size() - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail("holding a message of the Takeout: {}", n < 0 ? std::strerror(errno) : "the file was cut");
      at += static_cast<size_t>(n);
    }
    closeFile();
    mem_ = std::move(all);
    return {};
  }

  // Forgets the bytes for the next message, whose memory a small buffer serves again.
  void reset() {
    closeFile();
    if (mem_.capacity() > kInMemory) std::string().swap(mem_);
    mem_.clear();
  }

  // Forgets the bytes and gives their memory back.
  void drop() {
    closeFile();
    std::string().swap(mem_);
  }

 private:
  // What a message keeps in memory before its bytes go to a file.
  static constexpr size_t kInMemory = size_t{32} << 20;

  static int openTemp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }

  Result<void> writeOut() {
    if (auto w = WriteAll(fd_, mem_); !w) return Fail("holding a message of the Takeout: {}", w.error());
    onDisk_ += mem_.size();
    mem_.clear();
    return {};
  }

  void closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    onDisk_ = 0;
    failed_ = false;
  }

  std::string& mem_;
  int fd_ = -1;
  size_t onDisk_ = 0;
  bool failed_ = false;
};

class Splitter {
 public:
  Splitter(const MessageFn& fn, size_t cap) : fn_(fn), cap_(cap) {}

  // One line without its line feed.
  Result<void> line(std::string_view l, int64_t bytesRead) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
    std::string_view id, date;
    if (fromLine(l, id, date)) {
      if (auto r = finish(bytesRead); !r) return r;
      msg_.ID = gmailID(id);
      msg_.Date = parseDate(date);
      msg_.Thread.clear();
      msg_.Labels.clear();
      held_.reset();
      inMessage_ = true;
      leading_ = true;
      return {};
    }
    if (!inMessage_ || skipping_) return {};
    if (leading_) {
      if (l.starts_with(kThreadPrefix)) {
        msg_.Thread = gmailID(l.substr(kThreadPrefix.size()));
        return {};
      }
      if (l.starts_with(kLabelsPrefix)) {
        msg_.Labels = splitLabels(l.substr(kLabelsPrefix.size()));
        return {};
      }
      leading_ = false;
    }
    if (quotedFrom(l)) l.remove_prefix(1);
    if (auto r = keep(l); !r) return r;
    return keep("\r\n", true);
  }

  // A line too long to hold whole, in pieces: no From line nor one of Gmail's, but body text,
  // kept as it comes (its first piece unquoted like any body line).
  Result<void> longLine(std::string_view first) {
    if (!inMessage_ || skipping_) return {};
    leading_ = false;
    if (quotedFrom(first)) first.remove_prefix(1);
    return more(first);
  }
  Result<void> more(std::string_view piece) {
    if (!inMessage_ || skipping_) return {};
    // Carriage returns at the line's end go with its line feed; those inside it are kept.
    size_t crs = 0;
    while (crs < piece.size() && piece[piece.size() - 1 - crs] == '\r') ++crs;
    if (crs == piece.size()) {
      pendingCRs_ += crs;
      return {};
    }
    for (; pendingCRs_ > 0; --pendingCRs_) {
      if (auto r = keep("\r"); !r) return r;
    }
    pendingCRs_ = crs;
    return keep(piece.substr(0, piece.size() - crs));
  }
  Result<void> endLongLine() {
    pendingCRs_ = 0;
    if (!inMessage_ || skipping_) return {};
    return keep("\r\n", true);
  }

  // Hands over the message in hand, if any.
  Result<void> finish(int64_t bytesRead) {
    if (!inMessage_) return {};
    inMessage_ = false;
    if (skipping_) {
      skipping_ = false;
      ++stats_.skipped;
      return {};
    }
    if (auto g = held_.gather(); !g) return g;
    // The empty line before the next From line (or the end) parts the messages; a message whose
    // own last line is empty keeps it, as the one more empty line the writer put after it.
    std::string& raw = msg_.Raw;
    if (raw == "\r\n") {
      raw.clear();
    } else if (raw.ends_with("\r\n\r\n")) {
      raw.resize(raw.size() - 2);
    }
    ++stats_.messages;
    return fn_(msg_, bytesRead);
  }

  const ReadStats& stats() const { return stats_; }

 private:
  // Bytes of the message, as far as the cap (which leaves room for the line's end).
  Result<void> keep(std::string_view s, bool lineEnd = false) {
    if (held_.size() + s.size() + (lineEnd ? 0 : 2) > cap_) {
      skipping_ = true;
      held_.drop();  // give the memory back at once
      return {};
    }
    return held_.append(s);
  }

  const MessageFn& fn_;
  const size_t cap_;
  Message msg_;
  Held held_{msg_.Raw};
  ReadStats stats_;
  size_t pendingCRs_ = 0;
  bool inMessage_ = false;
  bool leading_ = false;
  bool skipping_ = false;
};

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The index of s in names without regard to ASCII case, or -1.
template <size_t N>
int lookup(std::string_view s, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    if (EqualFoldASCII(s, names[i])) return static_cast<int>(i);
  return -1;
}

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int year) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kLen[month - 1];
}

// Reads the fields of a ctime-like date; the weekday must be a day name but is not checked
// against the date.
bool readDate(const std::vector<std::string_view>& f, bool withZone, Time& out) {
  if (f.size() != (withZone ? 6u : 5u)) return false;
  if (lookup(f[0], kDays) < 0) return false;
  int month = lookup(f[1], kMonths) + 1;
  if (month == 0) return false;
  if (f[2].size() > 2 || !digits(f[2])) return false;
  int day = num(f[2]);
  // hh:mm:ss with a one- or two-digit hour.
  std::string_view t = f[3];
  size_t c1 = t.find(':');
  if (c1 == std::string_view::npos || c1 == 0 || c1 > 2) return false;
  std::string_view hh = t.substr(0, c1), rest = t.substr(c1 + 1);
  if (rest.size() != 5 || rest[2] != ':') return false;
  std::string_view mm = rest.substr(0, 2), ss = rest.substr(3, 2);
  if (!digits(hh) || !digits(mm) || !digits(ss)) return false;
  int hour = num(hh), minute = num(mm), second = num(ss);
  if (hour > 23 || minute > 59 || second > 59) return false;
  int offset = 0;
  if (withZone) {
    std::string_view z = f[4];
    if (z.size() != 5 || (z[0] != '+' && z[0] != '-') || !digits(z.substr(1))) return false;
    int zh = num(z.substr(1, 2)), zm = num(z.substr(3, 2));
    if (zh > 24 || zm > 60) return false;
    offset = (zh * 60 + zm) * 60 * (z[0] == '-' ? -1 : 1);
  }
  std::string_view y = f[withZone ? 5 : 4];
  if (y.size() != 4 || !digits(y)) return false;
  int year = num(y);
  if (day < 1 || day > daysIn(month, year)) return false;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  out = Time{std::chrono::seconds(secs)};
  return true;
}

}  // namespace

std::string gmailID(std::string_view text) {
  text = TrimSpace(text);
  text = text.substr(0, text.find('@'));
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return "";
  return fmt::format("{:x}", v);
}

Time parseDate(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  Time t = kZeroTime;
  if (readDate(fields, true, t) || readDate(fields, false, t)) return t;
  return kZeroTime;
}

std::vector<std::string> splitLabels(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  auto keep = [&] {
    std::string_view t = TrimSpace(cur);
    if (!t.empty()) out.emplace_back(t);
    cur.clear();
  };
  // Byte by byte: a quote or comma byte never occurs inside a UTF-8 sequence.
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      keep();
    } else {
      cur.push_back(c);
    }
  }
  keep();
  return out;
}

Result<ReadStats> readMbox(Stream& in, const MessageFn& fn, size_t maxMessage) {
  Splitter split(fn, maxMessage);
  auto buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  std::string carry;  // a line that spans reads, while it is short enough to hold whole
  bool inLong = false;  // the current line is longer than that and is passed on in pieces
  int64_t bytesRead = 0;
  for (;;) {
    auto n = in.read(buf.get(), kReadBuffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    bytesRead += static_cast<int64_t>(*n);
    std::string_view data(buf.get(), *n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view chunk = data.substr(0, nl);
      bool ends = nl != std::string_view::npos;
      data = ends ? data.substr(nl + 1) : std::string_view{};
      Result<void> r;
      if (inLong) {
        r = split.more(chunk);
        if (r && ends) {
          r = split.endLongLine();
          inLong = false;
        }
      } else if (!ends && carry.size() + chunk.size() > kLongLine) {
        // Whole with what came before, so that its start is read as a body line's.
        inLong = true;
        carry.append(chunk);
        r = split.longLine(carry);
        std::string().swap(carry);
      } else if (!ends) {
        carry.append(chunk);
      } else if (carry.empty()) {
        r = split.line(chunk, bytesRead);
      } else {
        carry.append(chunk);
        r = split.line(carry, bytesRead);
        carry.clear();
      }
      if (!r) return std::unexpected(r.error());
    }
  }
  Result<void> r;
  if (inLong) r = split.endLongLine();
  else if (!carry.empty()) r = split.line(carry, bytesRead);
  if (!r) return std::unexpected(r.error());
  if (auto f = split.finish(bytesRead); !f) return std::unexpected(f.error());
  return split.stats();
}

}  // namespace ambervale::takeout
