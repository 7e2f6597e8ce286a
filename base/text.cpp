/*
 * Turns text, durations and times into exact strings, and reads RFC 3339 times back. The UTF-8
 * functions and Quote() walk their input with decodeRune(), whose 0 means "bad byte here", and
 * each caller decides what to do with that byte. Times pass through whole days since 1970:
 * FormatRFC3339() splits a microsecond count and gives the days to CivilFromDays(), while
 * ParseRFC3339() goes the other way through DaysFromCivil(). The functions share only constant
 * tables, so calls need no order.
 */
#include "base/text.h"

#include <cmath>
#include <ctime>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ambervale {
namespace {

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when invalid.
size_t decodeRune(std::string_view s, size_t i, char32_t& r) {
  // Reads without a bounds check: the caller must pass i < s.size(), and continuation bytes are
  // read only after the length check below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) { r = c; return 1; }
  size_t n;
  // The smallest code point that needs n bytes. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; r = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A9, r starts at 3 and becomes (3 << 6) | 0x29 =
    // 0xE9, "é".
    r = (r << 6) | (b(k) & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and UTF-16 surrogates, none of which
  // are valid UTF-8.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// The reverse of decodeRune(). It checks no range, as Quote() passes only code points that
// decodeRune() accepted.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) out += static_cast<char>(r);
  else if (r < 0x800) { out += static_cast<char>(0xC0 | (r >> 6)); out += static_cast<char>(0x80 | (r & 0x3F)); }
  else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
  // ICU classes the space as a separator, which the switch refuses along with other separators
  // such as U+00A0.
  if (r == ' ') return true;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER: case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK: case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER: case U_OTHER_NUMBER: case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION: case U_END_PUNCTUATION: case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

const char* kHex = "0123456789abcdef";
const char* kHexUpper = "0123456789ABCDEF";

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      // Escapes a single byte and tries again at the next one, so a character cut short after E2
      // 82 gives \xe2\x82 and valid text after it is kept.
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    // Advance before the switch: its cases use "continue" to go straight to the next character.
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrint(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      out += "\\x";
      out += kHex[r >> 4];
      out += kHex[r & 15];
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
  }
  out += '"';
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Negating the smallest int64_t would overflow, so add one first, negate, and add the one back
  // as unsigned.
  uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  // Fixed-point text of x / 10^prec, trailing zeros dropped.
  auto frac = [](uint64_t x, int prec) {
    std::string whole = std::to_string(x / static_cast<uint64_t>(std::pow(10, prec)));
    uint64_t rest = x % static_cast<uint64_t>(std::pow(10, prec));
    if (rest == 0) return whole;
    // The padding keeps leading zeros of the fraction: 1050 ns has rest 50, which becomes "050",
    // then "05", giving "1.05µs".
    std::string f = fmt::format("{:0{}}", rest, prec);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return whole + "." + f;
  };
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) out = std::to_string(u) + "ns";
    else if (u < 1000000) out = frac(u, 3) + "µs";
    else out = frac(u, 6) + "ms";
  } else {
    // Seconds stay in nanoseconds to keep their fraction; whole minutes are split off.
    uint64_t secsNs = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = frac(secsNs, 9) + "s";
    if (mins > 0) {
      // Built from right to left. 5405 s has mins = 90 and 5 s left: "5s", then "30m5s", then
      // "1h30m5s". Zero minutes are still written below an hour count, as in "1h0m0s".
      out = std::to_string(mins % 60) + "m" + out;
      if (mins >= 60) out = std::to_string(mins / 60) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to round toward the
  // earlier 400-year era. That keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: the month index runs from 0 for March to 11 for February. 1 April gives
  // (153 * 1 + 2) / 5 + 0 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil() step by step. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, so
// day 1, month 1, and year 1969 + 1 = 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days counted so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::string FormatRFC3339(Time t, int offsetSeconds) {
  // Shifting the instant by the offset makes the fields computed below read as local time.
  int64_t us = t.time_since_epoch().count() + static_cast<int64_t>(offsetSeconds) * 1000000;
  // Rounds down, also before 1970, so that micro stays within 0 to 999999: us = -1 gives secs = -1
  // and micro = 999999. The days below are rounded the same way.
  int64_t secs = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
  int64_t micro = us - secs * 1000000;
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t sod = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (micro) {
    // Six padded digits keep the place value: 50000 µs becomes "050000", then ".05". As micro is
    // not zero, the trimming stops before f is empty.
    std::string f = fmt::format("{:06}", micro);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  if (offsetSeconds == 0) {
    out += "Z";
  } else {
    // The sign is written apart, so hours and minutes come from the absolute value: -19800 gives
    // "-05:30".
    int o = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    out += fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', o / 3600, (o / 60) % 60);
  }
  return out;
}

std::string FormatRFC3339UTC(Time t) { return FormatRFC3339(t, 0); }

// The offset depends on t, because daylight saving time can change it within one zone.
int LocalOffset(Time t) {
  time_t s = static_cast<time_t>(UnixSeconds(t));
  struct tm tm {};
  localtime_r(&s, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

std::string FormatRFC3339Local(Time t) {
  // A zone west of UTC would otherwise print the zero time as a date in year 0.
  if (IsZero(t)) return FormatRFC3339UTC(t);
  return FormatRFC3339(t, LocalOffset(t));
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("parsing time {} as RFC 3339", Quote(s)); };
  auto num = [&](size_t pos, size_t n, int64_t& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  // The order matters: the size check must precede the direct reads of s[4] to s[16]. The shortest
  // valid text has 20 characters, 19 for date and time plus "Z".
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, h) ||
      s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
    return bad();
  }
  // Second 60 is accepted for leap seconds; the sum below turns it into second 0 of the next
  // minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
  size_t i = 19;
  int64_t micro = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the sixth are read but dropped, not rounded: ".1234567" gives 123456.
      if (digits < 6) micro = micro * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return bad();
    // Scales short fractions up to microseconds: ".5" gives 5, then 500000.
    for (int k = digits; k < 6; ++k) micro *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    // Positive east of UTC, so it is subtracted below: 18:30 at -05:30 becomes 00:00 UTC on the
    // next day.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Text left over after the zone makes the whole input invalid.
  if (i != s.size()) return bad();
  int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + se - offset;
  return Time{std::chrono::microseconds(secs * 1000000 + micro)};
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  // Works on bytes, so "é" becomes %C3%A9. They must be unsigned: isalnum() takes no negative
  // values but EOF, and the shift must give a table index from 0 to 15.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else { out += '%'; out += kHexUpper[c >> 4]; out += kHexUpper[c & 15]; }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // "/" is not in the list and becomes %2F, so the result remains one segment. A space becomes
    // %20 here, not "+".
    if (isalnum(c) || std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%'; out += kHexUpper[c >> 4]; out += kHexUpper[c & 15];
    }
  }
  return out;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the source, so the "&" of an entity just written is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns views of string literals, valid for the whole run. An empty view marks an unknown code,
// which StatusLine() relies on.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string StatusLine(int code) {
  auto t = StatusText(code);
  if (t.empty()) return fmt::format("{} status code {}", code, code);
  return fmt::format("{} {}", code, t);
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      // U+FFFD, written once per bad byte: E2 82 without its third byte gives two of them. The
      // output can therefore outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view CutUTF8(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  // s[n] exists because s is longer than n. Stepping back over continuation bytes ends at a
  // character's first byte, which is left out: "héllo" with n = 2 goes from A9 to C3 and gives
  // "h".
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  // ICU maps case in UTF-16, so the text is converted there and back; its length in bytes may
  // change.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Byte by byte, without copies: header look-ups call this for every field of every part.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Folding ASCII letters never changes the length, so texts of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  // Only these six ASCII characters count; U+00A0 stays. The result is a view into the caller's
  // text, empty if all of it is blank.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace ambervale
