// The header block of a message and the summary the index keeps of it.
#include <algorithm>

#include "archive/mime/mime.h"
#include "archive/store_impl.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// A field name is any printable ASCII but the colon (RFC 5322 ftext): "X-Copyright(C)" and
// ">Received" are fields too.
bool fieldByte(unsigned char c) { return c > ' ' && c < 0x7f && c != ':'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next line (without its LF or CRLF); pos moves past it. False at the end of the input.
bool nextLine(std::string_view in, size_t& pos, std::string_view& line) {
  if (pos >= in.size()) return false;
  size_t nl = in.find('\n', pos);
  if (nl == std::string_view::npos) {
    line = in.substr(pos);
    pos = in.size();
  } else {
    line = in.substr(pos, nl - pos);
    pos = nl + 1;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace

std::string Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields) {
    if (EqualFoldASCII(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::has(std::string_view name) const {
  for (const auto& f : fields) {
    if (EqualFoldASCII(f.first, name)) return true;
  }
  return false;
}

namespace {

bool blankStart(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The field name of a line, when the line is a field ("Name: value", blanks allowed before the
// colon as the obsolete syntax does).
bool fieldLine(std::string_view line, std::string_view* name = nullptr, size_t* colonAt = nullptr) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view key = trimBlanks(line.substr(0, colon));
  if (key.empty() && colon != 0) return false;
  for (char c : key) {
    if (!fieldByte(static_cast<unsigned char>(c))) return false;
  }
  if (name) *name = key;
  if (colonAt) *colonAt = colon;
  return true;
}

// The mbox separator ("From addr date"), met where a mail program copied it into a header, or
// quoted as mbox files quote it (">From "), as a forwarded original often begins.
bool envelopeLine(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of('>'), line.size()));
  return line.starts_with("From ");
}

// Whether the header goes on at pos: a field, a fold, a stray envelope line or the blank line
// that ends it.
bool headerGoesOn(std::string_view raw, size_t pos) {
  std::string_view next;
  if (!nextLine(raw, pos, next)) return false;
  return next.empty() || blankStart(next) || fieldLine(next) || envelopeLine(next);
}

// Whether a line that is no field stands inside the header: fields (and their folds) follow it
// up to the blank line that ends the block. Else the body begins with it.
bool strayInside(std::string_view raw, size_t pos) {
  bool field = false;
  for (std::string_view next; nextLine(raw, pos, next);) {
    if (next.empty()) return field;
    if (fieldLine(next)) field = true;
    else if (!blankStart(next) && !envelopeLine(next)) return false;
  }
  return false;
}

// A line that looks like the rest of a parameter list or an address list that lost its fold's
// leading blank ("name=\"x.zip\"" after "Content-Type: ...;").
bool brokenFold(std::string_view prev, std::string_view line) {
  if (prev.ends_with(';') || prev.ends_with(',')) return true;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (char c : trimBlanks(line.substr(0, eq))) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7f || c == ';' || c == '"') return false;
  }
  return true;
}

}  // namespace

// Reads header fields up to the blank line that ends the block. Real mail bends the rules, and
// nothing in a header may be lost, so as mature readers do:
// - an mbox "From " line (first, or copied in after other fields) is passed over;
// - a first line that starts with a blank is a broken fold: a field when it reads as one, else
//   passed over;
// - a line that lost its fold's leading blank (the header goes on after it) joins its field;
// - any other line that is no field, with fields after it up to the blank line, is passed over;
// - when a sender left the blank line out, the body starts at the first line that is no field.
// bodyStart receives where the body begins. A block whose first line is text cannot be read.
Result<Header> ReadHeaderAt(std::string_view raw, size_t& bodyStart, bool* complete) {
  Header h;
  if (complete) *complete = false;
  size_t pos = 0;
  std::string_view line;
  if (!nextLine(raw, pos, line)) return Fail("reading the header: unexpected end of input");
  // Leading stray lines: envelope lines and folds without a field.
  bool stray = false;
  size_t lineStart = 0;  // where the current line begins
  // A first line that is a field but for its leading blanks is read as that field.
  if (blankStart(line) && fieldLine(trimBlanks(line))) line = trimBlanks(line);
  while (envelopeLine(line) || blankStart(line)) {
    stray = true;
    lineStart = pos;
    if (!nextLine(raw, pos, line)) return Fail("reading the header: no field");
  }
  // Stray lines before text alone are no header at all.
  if (stray && !line.empty() && !fieldLine(line)) return Fail("malformed MIME header line: {}", line);
  for (;;) {
    if (line.empty()) {
      if (complete) *complete = true;
      break;
    }
    // The field's line, and its folds joined to it with one space each (copied only once a
    // fold comes: most fields are one line).
    std::string folded;
    std::string_view joined = trimBlanks(line);
    const auto join = [&](std::string_view more) {
      if (folded.empty()) folded = joined;
      folded += ' ';
      folded += more;
      joined = folded;
    };
    // Continuation lines start with a blank.
    std::string_view next;
    for (;;) {
      size_t save = pos;
      if (!nextLine(raw, pos, next)) break;
      if (blankStart(next)) {
        // A fold line of blanks alone (obsolete) adds nothing.
        if (std::string_view more = trimBlanks(next); !more.empty()) join(more);
        continue;
      }
      // A fold that lost its blank, inside a header that goes on.
      if (fieldLine(joined) && !fieldLine(next) && !envelopeLine(next) && !next.empty() &&
          brokenFold(trimBlanks(joined), next) && headerGoesOn(raw, pos)) {
        join(trimBlanks(next));
        continue;
      }
      pos = save;
      break;
    }
    std::string_view key;
    size_t colon = 0;
    if (!fieldLine(joined, &key, &colon)) {
      if (envelopeLine(joined) && headerGoesOn(raw, pos)) {
        // A copied envelope line among the fields: passed over.
        lineStart = pos;
        if (!nextLine(raw, pos, line)) break;
        continue;
      }
      if (lineStart == 0 && !stray) return Fail("malformed MIME header line: {}", joined);
      if (strayInside(raw, pos)) {
        // A line among the fields that is none ("Inval\xFFd-Header: x", a stray word): passed
        // over, and the fields after it read.
        lineStart = pos;
        if (!nextLine(raw, pos, line)) break;
        continue;
      }
      // Text straight after the fields: the body begins with this line.
      pos = lineStart;
      break;
    }
    std::string_view value(joined);
    value.remove_prefix(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (!key.empty()) h.fields.emplace_back(std::string(key), std::string(value));
    lineStart = pos;
    if (!nextLine(raw, pos, line)) break;
  }
  bodyStart = pos;
  return h;
}

Result<Header> ReadHeader(std::string_view raw) {
  size_t body = 0;
  return ReadHeaderAt(raw, body);
}

HeaderSummary headers(std::string_view raw) {
  auto h = ReadHeader(raw);
  if (!h) return {};
  return headers(*h);
}

HeaderSummary headers(const Header& h) {
  HeaderSummary s;
  s.MessageID = std::string(TrimSpace(h.get("Message-Id")));
  s.Subject = DecodeWords(h.get("Subject"));
  s.Sender = DecodeWords(h.get("From"));
  std::string rcpt;
  bool first = true;
  for (const char* name : {"To", "Cc"}) {
    for (const auto& v : h.all(name)) {
      if (!first) rcpt += ", ";
      rcpt += v;
      first = false;
    }
  }
  s.Recipients = DecodeWords(rcpt);
  return s;
}

}  // namespace ambervale::archive
