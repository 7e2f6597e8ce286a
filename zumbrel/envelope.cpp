/*
 * Turns the bytes of a descriptor into protocol lines, lines into Envelope records, and records
 * back into lines. LineReader cuts the stream at line feeds, and DecodeEnvelope checks a line with
 * Scanner before copying the payload out as raw bytes. When decoding fails, UnreadableReply builds
 * an answer under the id that SalvageID finds with a far looser walk over the same line.
 * EncodeEnvelope goes the other way and relies on a valid payload to keep line breaks out of the
 * record. LineReader alone holds state between calls, including bytes read ahead, so one
 * descriptor needs one reader for its whole life.
 */
#include "zumbrel/envelope.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace zumbrel {
namespace {

using nlohmann::json;

// JSON's four white space characters; std::isspace would also accept vertical tab and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A strict scanner that finds the byte span of each JSON value, so payloads stay as received.
struct Scanner {
  std::string_view s;
  // The next unread byte. After a successful scan it stands just past the value, which is how
  // callers find where the value ends.
  size_t i = 0;
  std::string err;

  void skipSpace() {
    while (i < s.size() && isSpace(s[i])) ++i;
  }
  // Keeps the first message and returns false, so a scan step can fail and report in one
  // statement.
  bool fail(std::string what) {
    if (err.empty()) err = what + " at offset " + std::to_string(i);
    return false;
  }
  bool literal(std::string_view word) {
    // substr shortens its result at the end of the text, so a cut literal such as "tru" compares
    // unequal instead of reading past the end.
    if (s.substr(i, word.size()) != word) return fail("invalid literal");
    i += word.size();
    return true;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"') return fail("expected a string");
    for (++i; i < s.size(); ++i) {
      // Where char is signed, the bytes of a UTF-8 sequence would be negative and fail the control
      // character check.
      unsigned char c = s[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        // A backslash as the last byte leaves the loop and is reported as an unterminated string.
        if (++i >= s.size()) break;
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i >= s.size() || !isxdigit(static_cast<unsigned char>(s[i]))) {
              return fail("invalid escape");
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail("invalid escape");
        }
      }
    }
    return fail("unterminated string");
  }
  bool digits() {
    size_t from = i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > from || fail("invalid number");
  }
  // The caller has seen a minus sign or a digit at i, so the first read needs no bounds check.
  bool number() {
    if (s[i] == '-') ++i;
    // A leading zero stands alone. In "012" the number ends after the 0, and DecodeEnvelope then
    // reports extra data at offset 1.
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool value(int depth = 0) {
    // Bounds the recursion, and with it the stack. The outermost value has depth 0, so a value
    // inside 512 containers is read and one inside 513 is refused.
    if (depth > 512) return fail("nesting too deep");
    skipSpace();
    if (i >= s.size()) return fail("unexpected end of input");
    switch (s[i]) {
      case '{': {
        ++i;
        skipSpace();
        // An empty object may close only here; after a comma the loop demands another key, so
        // {"a":1,} fails.
        if (i < s.size() && s[i] == '}') return ++i, true;
        for (;;) {
          skipSpace();
          if (!string()) return false;
          skipSpace();
          if (i >= s.size() || s[i] != ':') return fail("expected ':'");
          ++i;
          if (!value(depth + 1)) return false;
          skipSpace();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == '}') return ++i, true;
          return fail("expected ',' or '}'");
        }
      }
      case '[': {
        ++i;
        skipSpace();
        if (i < s.size() && s[i] == ']') return ++i, true;
        for (;;) {
          if (!value(depth + 1)) return false;
          skipSpace();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == ']') return ++i, true;
          return fail("expected ',' or ']'");
        }
      }
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (s[i] == '-' || isdigit(static_cast<unsigned char>(s[i]))) return number();
        return fail(std::string("invalid character '") + s[i] + "'");
    }
  }
};

// Parsing decodes the escapes and also refuses invalid UTF-8, which Scanner lets through. The
// parser's exceptions become errors here.
Result<std::string> textMember(std::string_view key, std::string_view raw) {
  json v;
  try {
    v = json::parse(raw);
  } catch (const std::exception& e) {
    return ambervale::Fail("member {}: {}", key, e.what());
  }
  if (v.is_null()) return std::string();
  if (!v.is_string()) return ambervale::Fail("member {} is not a string", key);
  return v.get<std::string>();
}

}  // namespace

// Works in two passes: the first proves the syntax of the whole line, the second picks out members
// without checking again. When a key is repeated, the last one counts.
Result<Envelope> DecodeEnvelope(std::string_view line) {
  Scanner sc{line};
  sc.skipSpace();
  size_t start = sc.i;
  if (!sc.value()) return ambervale::Fail("{}", sc.err);
  size_t stop = sc.i;
  sc.skipSpace();
  if (sc.i != line.size()) return ambervale::Fail("extra data after the value at offset {}", sc.i);
  Envelope env;
  // Cut to the value's exact bytes, so the comparison with null and the look at the first byte are
  // not misled by white space around it.
  std::string_view whole = line.substr(start, stop - start);
  if (whole == "null") return env;
  if (whole.front() != '{') return ambervale::Fail("the line is not a JSON object");

  // Walk the members again; the scan above proved the syntax.
  Scanner w{whole, 1};
  w.skipSpace();
  // The closing brace is the last byte of whole, so indexing here and in the loop stays inside it.
  if (w.s[w.i] == '}') return env;
  for (;;) {
    w.skipSpace();
    size_t k0 = w.i;
    w.string();
    std::string key;
    try {
      key = json::parse(whole.substr(k0, w.i - k0)).get<std::string>();
    } catch (const std::exception& e) {
      return ambervale::Fail("{}", e.what());
    }
    w.skipSpace();
    ++w.i;  // ':'
    w.skipSpace();
    size_t v0 = w.i;
    // Cannot hit the nesting limit: the member is scanned from depth 0 here and passed from depth
    // 1 before.
    w.value();
    std::string_view raw = whole.substr(v0, w.i - v0);
    if (key == "p") {
      env.p = std::string(raw);
    } else if (key == "id") {
      json v;
      try {
        v = json::parse(raw);
      } catch (const std::exception& e) {
        return ambervale::Fail("member id: {}", e.what());
      }
      if (v.is_null()) {
        env.id = 0;
      } else if (v.is_number_unsigned()) {
        env.id = v.get<uint64_t>();
      } else {
        // The parser holds -1 as a signed number and 1.5 or 18446744073709551616 as floating
        // point, so all three end here.
        return ambervale::Fail("member id is not an unsigned integer: {}", raw);
      }
    } else if (key == "t" || key == "n" || key == "e" || key == "c") {
      auto text = textMember(key, raw);
      if (!text) return std::unexpected(text.error());
      std::string& dst = key == "t" ? env.t : key == "n" ? env.n : key == "e" ? env.e : env.c;
      dst = std::move(*text);
    }
    w.skipSpace();
    if (w.s[w.i] == '}') break;
    ++w.i;  // ','
  }
  return env;
}

// Follows just strings and bracket depth, in a loop rather than by recursion, so deep nesting does
// not stop it. In {"a":{"id":3},"id":7} the inner id lies at depth 2 and is passed over, giving 7.
// Keys are compared as written, without decoding escapes, and the first id decides.
std::optional<uint64_t> SalvageID(std::string_view line) {
  size_t i = 0;
  auto space = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  };
  space();
  if (i >= line.size() || line[i] != '{') return std::nullopt;
  ++i;
  int depth = 1;
  // Tells a top-level key from a string value: in {"n":"id","id":5} the first "id" is a value and
  // is skipped. A comma at depth 1 sets it again.
  bool wantKey = true;
  while (i < line.size() && depth > 0) {
    char c = line[i];
    if (c == '"') {
      size_t start = ++i;
      while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      // Covers a missing closing quote and also a final backslash, whose step of two passes the
      // end.
      if (i >= line.size()) return std::nullopt;
      std::string_view text = line.substr(start, i - start);
      ++i;
      if (depth == 1 && wantKey) {
        wantKey = false;
        if (text != "id") continue;
        space();
        if (i >= line.size() || line[i] != ':') return std::nullopt;
        ++i;
        space();
        uint64_t v = 0;
        size_t digits = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
          uint64_t d = static_cast<uint64_t>(line[i] - '0');
          // Tests before multiplying, as the product could wrap. With v at 1844674407370955161, a
          // next digit of 5 gives the largest 64-bit value and is accepted; 6 is refused.
          if (v > (UINT64_MAX - d) / 10) return std::nullopt;
          v = v * 10 + d;
          ++i;
          ++digits;
        }
        // Refuses a value that does not start with a digit, such as -1 or "7", and leading zeros
        // as in 07. A lone 0 passes.
        if (digits == 0 || (digits > 1 && line[i - digits] == '0')) return std::nullopt;
        space();
        // Keeps 1.5 from being read as 1.
        if (i < line.size() && line[i] != ',' && line[i] != '}') return std::nullopt;
        return v;
      }
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') --depth;
    else if (c == ',' && depth == 1) wantKey = true;
    ++i;
  }
  return std::nullopt;
}

std::optional<Envelope> UnreadableReply(std::string_view line, const Error& why) {
  Envelope reply{.t = std::string(kReply), .e = "cannot read the request: " + why.text()};
  // A salvaged id is enough for an answer even if the line fails the JSON check below, as one
  // nested too deeply does. An id of 0 stands for none.
  if (auto id = SalvageID(line); id && *id != 0) {
    reply.id = *id;
    return reply;
  }
  if (IsJSONObject(line)) return reply;
  return std::nullopt;
}

std::string JSONString(std::string_view s) {
  // Without indentation the text stays on one line, and line breaks inside it are escaped. The
  // replace handler keeps dump from throwing on invalid UTF-8.
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsOneJSONValue(std::string_view text) {
  Scanner sc{text};
  if (!sc.value()) return false;
  sc.skipSpace();
  return sc.i == text.size();
}

bool IsJSONObject(std::string_view text) {
  Scanner sc{text};
  sc.skipSpace();
  if (sc.i >= text.size() || text[sc.i] != '{') return false;
  return IsOneJSONValue(text);
}

std::string CompactJSON(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inString) {
      out += c;
      // The byte after a backslash is copied along with it, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < in.size()) {
        out += in[++i];
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (!isSpace(c)) {
      out += c;
    }
  }
  return out;
}

// The payload goes in unchecked and must already be valid JSON. An id of 7 with payload [1] gives
// {"id":7,"p":[1]}; an empty envelope gives {}.
std::string EncodeEnvelope(const Envelope& env) {
  std::string out = "{";
  auto sep = [&] {
    // More than the opening brace means that a member has already been written.
    if (out.size() > 1) out += ',';
  };
  auto text = [&](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    sep();
    out += '"';
    out += key;
    out += "\":";
    out += JSONString(v);
  };
  text("t", env.t);
  if (env.id != 0) {
    sep();
    out += "\"id\":" + std::to_string(env.id);
  }
  text("n", env.n);
  if (!env.p.empty()) {
    sep();
    out += "\"p\":";
    // Valid JSON has raw line breaks only between tokens, where compaction removes them. Other
    // payloads go out byte for byte.
    if (env.p.find_first_of("\r\n") != std::string::npos) {
      out += CompactJSON(env.p);
    } else {
      out += env.p;
    }
  }
  text("e", env.e);
  text("c", env.c);
  out += "}\n";
  return out;
}

// The descriptor stays the caller's; nothing here closes it. start must be at least 1, because
// doubling an empty buffer leaves it empty.
LineReader::LineReader(int fd, size_t start, size_t max) : fd_(fd), max_(max), buf_(start) {}

Error LineReader::tooLong(LongLine head) const {
  return Error::WithPayload(fmt::format("a line is longer than {} bytes", max_), std::move(head));
}

// The unread bytes lie between begin_ and end_, and those before scanned_ are known to hold no
// line feed, so a long line arriving in pieces is not searched again from its start.
Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    if (skipping_) {
      const auto lf = std::find(buf_.begin() + static_cast<ptrdiff_t>(begin_), buf_.begin() + static_cast<ptrdiff_t>(end_), '\n');
      if (lf == buf_.begin() + static_cast<ptrdiff_t>(end_)) {
        // No line feed yet, so the whole buffer belongs to the long line and is dropped.
        begin_ = scanned_ = end_ = 0;
      } else {
        begin_ = scanned_ = static_cast<size_t>(lf - buf_.begin()) + 1;
        skipping_ = false;
      }
    }
    for (size_t i = scanned_; !skipping_ && i < end_; ++i) {
      if (buf_[i] == '\n') {
        size_t len = i - begin_;
        // The length check keeps an empty line from looking at a byte before its own start.
        if (len > 0 && buf_[i - 1] == '\r') --len;
        if (len > max_) {  // came whole in one read
          LongLine l{std::string(buf_.data() + begin_, std::min(len, kHead))};
          begin_ = scanned_ = i + 1;
          return std::unexpected(tooLong(std::move(l)));
        }
        std::string line(buf_.data() + begin_, len);
        begin_ = i + 1;
        scanned_ = begin_;
        return line;
      }
    }
    scanned_ = end_;
    if (!skipping_ && end_ - begin_ > max_) {
      LongLine l{std::string(buf_.data() + begin_, std::min(end_ - begin_, kHead))};
      // The line's bytes so far go; the rest goes as it comes, up to its line feed.
      begin_ = scanned_ = end_ = 0;
      skipping_ = true;
      return std::unexpected(tooLong(std::move(l)));
    }
    if (eof_) {
      // The unfinished long line was already reported as an error, so its end adds no further
      // line.
      if (skipping_) return std::nullopt;
      if (begin_ == end_) return std::nullopt;
      size_t len = end_ - begin_;
      if (buf_[end_ - 1] == '\r') --len;
      std::string line(buf_.data() + begin_, len);
      // Marks the last line as taken; since eof_ stays set, the next call returns nullopt.
      begin_ = scanned_ = end_;
      return line;
    }
    if (begin_ > 0) {
      // Moves the unread bytes to the front to make room; all three offsets shift by the same
      // amount.
      std::copy(buf_.begin() + begin_, buf_.begin() + end_, buf_.begin());
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    // At most max_ bytes are unread at this point, so a full buffer can still grow. The read then
    // asks for at least one byte; asking for none would return 0 and look like the end of input.
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, max_ + 2));
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ambervale::SystemError("read", errno));
    }
    if (n == 0) {
      // Goes round once more, so that a last line without a line feed is still delivered.
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }
}

}  // namespace zumbrel
