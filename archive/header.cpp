// The header block of a message and the summary the index keeps of it.
#include "archive/mime.h"
#include "archive/store.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool fieldByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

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

// Reads header fields up to the blank line that ends the block or, when a sender left that line
// out, up to the first line that is not a field: the body starts there. bodyStart receives where
// the body begins. A block whose very first line is no field cannot be read.
Result<Header> ReadHeaderAt(std::string_view raw, size_t& bodyStart, bool* complete) {
  Header h;
  if (complete) *complete = false;
  size_t pos = 0;
  std::string_view line;
  if (!nextLine(raw, pos, line)) return Fail("reading the header: unexpected end of input");
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    return Fail("malformed MIME header initial line: {}", line);
  }
  size_t lineStart = 0;
  for (;;) {
    if (line.empty()) {
      if (complete) *complete = true;
      break;
    }
    std::string joined(trimBlanks(line));
    // Continuation lines start with a blank; they join with one space.
    std::string_view next;
    for (;;) {
      size_t save = pos;
      if (!nextLine(raw, pos, next)) break;
      if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
        // A fold line of blanks alone (obsolete) adds nothing.
        if (std::string_view more = trimBlanks(next); !more.empty()) {
          joined += ' ';
          joined += more;
        }
        continue;
      }
      pos = save;
      break;
    }
    size_t colon = joined.find(':');
    // The obsolete syntax allows blanks between the name and its colon.
    std::string_view key = colon == std::string::npos ? std::string_view()
                                                      : trimBlanks(std::string_view(joined.data(), colon));
    bool field = colon != std::string::npos && (colon == 0 || !key.empty());
    for (char c : key) field = field && fieldByte(static_cast<unsigned char>(c));
    if (!field) {
      if (lineStart == 0) return Fail("malformed MIME header line: {}", joined);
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
