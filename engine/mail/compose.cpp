// Writing outgoing mail: address lists, encoded words, quoted-printable, parameters and the
// message itself, byte for byte.
#include "engine/mail/compose.h"

#include <time.h>

#include <array>

#include "base/crypto.h"
#include "base/file.h"
#include "base/folder_check.h"
#include "base/system_words.h"
#include "base/text.h"

namespace ambervale::engine {

namespace {

// Uppercase digits, since quoted-printable and the percent escapes in formatMediaType both index
// this table with a four-bit value.
constexpr std::string_view kHex = "0123456789ABCDEF";
// Indexed directly by tm_wday (0 is Sunday), as the month tables are by tm_mon (0 is January), so
// the order of the entries must not change. Fixed English names keep the date header independent
// of the system's locale.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",
                                                     "May",     "June",     "July",      "August",
                                                     "September", "October", "November", "December"};

// Appends one escaped byte: 0xE9 gives "=E9", from 0xE9 >> 4 = 14 and 0xE9 & 15 = 9.
void hexByte(std::string& out, unsigned char b) {
  out += '=';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Length of the UTF-8 sequence starting at s[i]; an invalid byte counts alone.
size_t runeLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2; 0xE2 >> 4 is 14, so 3; 0xF0 >>
  // 3 is 30, so 4. A stray continuation byte matches none of these and counts as 1.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text also counts as one byte, which keeps the loop below
  // inside s. The result is at least 1, so a caller stepping by it always moves forward.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool printableOrBlank(std::string_view s) {
  // Iterating as unsigned char makes bytes from 0x80 up compare greater than '~'; as signed char
  // they would be negative. The tab is the one control character let through.
  for (unsigned char c : s) {
    if ((c < ' ' || c > '~') && c != '\t') return false;
  }
  return true;
}

bool tokenChar(unsigned char c) {
  if (c <= ' ' || c > '~') return false;
  // These are the separators that MIME does not allow in an unquoted parameter value;
  // formatMediaType quotes or escapes a value that contains one.
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

bool atext(unsigned char c) {
  // Bytes of UTF-8 text count as ordinary characters, so a non-ASCII local part is not quoted for
  // that reason alone.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Tells canonical whether a local part can stand unquoted: "jane.doe" can, while "jane..doe",
// ".jane" and an empty one cannot.
bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c != '.' && !atext(c)) return false;
  }
  return true;
}

std::string quotedString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Only the quote and the backslash need escaping inside a quoted string: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Control characters would end the header line early and start a header of their own.
std::string withoutControls(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  return out;
}

// Converts to the process's own time zone and also fills tm_gmtoff, which messageDate needs for
// its offset. localtime_r writes into this local struct rather than a buffer shared between
// threads.
struct tm localTime(Time at) {
  time_t s = static_cast<time_t>(UnixSeconds(at));
  struct tm tm {};
  localtime_r(&s, &tm);
  return tm;
}

// Returns a view into s, so the text behind it must outlive the result.
std::string_view trimSet(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

void header(std::string& out, std::string_view name, std::string_view value) {
  // An empty value drops the whole line, so compose can pass every optional field without testing
  // it first. The value is written as given, with no folding or encoding here.
  if (value.empty()) return;
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// An enclosed message as a part's body: lines end in CRLF, and the encoding is the least that
// holds it (7bit, 8bit, or binary for NULs or lines past 998 bytes).
std::pair<std::string, std::string> enclosedBody(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 32 + 2);
  bool eight = false, binary = false;
  size_t lineLen = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\n') {
      // A CR is added only where the line feed lacks one, so existing CRLF pairs are not doubled:
      // "a\nb" becomes "a\r\nb\r\n", the last pair coming from the check after the loop.
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      lineLen = 0;
      continue;
    }
    out += c;
    if (c == '\r') continue;
    if (c == '\0') binary = true;
    if (static_cast<unsigned char>(c) >= 0x80) eight = true;
    // Counts the bytes of the current line without its CR and LF; the 999th makes the part binary,
    // which outranks 8bit in the result.
    if (++lineLen > 998) binary = true;
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return {std::move(out), binary ? "binary" : eight ? "8bit" : "7bit"};
}

// An attachment's part: its headers and its body, Base64 unless it is a message part.
Result<std::string> attachmentPart(const std::string& path, const Forwarded& forwarded) {
  std::string name = std::filesystem::path(path).filename().string();
  // A relative path would be read from wherever the worker runs; the kernel's files hold the
  // system's state (a process's environment, its secrets), never a person's attachment.
  if (path.empty() || path[0] != '/') return Fail("attaching {}: {} is not a full path", name, path);
  if (auto k = OffKernelFileSystems(path); !k) return Fail("attaching {}: {}", name, k.error());
  auto bytes = ReadRegularFile(path, kMaxAttachment);
  // The compose sheet shows this: the system's words become a person's where there are some.
  if (!bytes) return Fail("attaching {}: {}", name, PlainWords(bytes.error()));
  const archive::Attachment* came = nullptr;
  // The forwarded entry counts only while the file on disk still holds the same bytes. Once it has
  // been changed, the file is described by its disk name and extension like any other.
  if (auto it = forwarded.find(path); it != forwarded.end() && it->second.data == *bytes) came = &it->second;
  std::string type = "application/octet-stream";
  std::map<std::string, std::string> params;
  if (came) {
    // A forwarded file goes out as it came: its own type and name, not ones made for the disk.
    name = came->Name;
    type = came->Type;
    params = came->Params;
    // The name is written below both as "name" on the content type and as "filename" on the
    // disposition, so the old copy here would be a duplicate.
    params.erase("filename");
    for (auto it = params.begin(); it != params.end();) {
      // RFC 2231 pieces are written again whole below.
      it = it->first.find('*') != std::string::npos ? params.erase(it) : std::next(it);
    }
  } else if (size_t dot = name.rfind('.'); dot != std::string::npos) {
    if (auto t = archive::TypeByExtension(std::string_view(name).substr(dot)); !t.empty()) {
      // The table's answer may carry parameters: "text/plain; charset=utf-8" is split into the
      // type "text/plain" and the entry charset = utf-8. Without a semicolon, semi is npos and
      // substr takes the whole string.
      size_t semi = t.find(';');
      type = std::string(TrimSpace(std::string_view(t).substr(0, semi)));
      if (semi != std::string::npos) {
        // The table's own parameters are simple name=value pairs.
        std::string_view rest = std::string_view(t).substr(semi + 1);
        while (!rest.empty()) {
          size_t next = rest.find(';');
          std::string_view kv = TrimSpace(rest.substr(0, next));
          if (size_t eq = kv.find('='); eq != std::string_view::npos) {
            params[ToLowerASCII(TrimSpace(kv.substr(0, eq)))] = std::string(TrimSpace(kv.substr(eq + 1)));
          }
          if (next == std::string_view::npos) break;
          rest.remove_prefix(next + 1);
        }
      }
    }
  }
  // Set last, so it replaces a "name" that arrived with the forwarded part's parameters or the
  // table's.
  params["name"] = name;
  std::string out = "Content-Type: " + formatMediaType(type, params) + "\r\n";
  out += "Content-Disposition: " + formatMediaType("attachment", {{"filename", name}}) + "\r\n";
  if (came && type.starts_with("message/")) {
    // RFC 2045 allows a message part (an enclosed message, a delivery status) no Base64: readers
    // would show the code, not the mail.
    auto [body, encoding] = enclosedBody(*bytes);
    out += "Content-Transfer-Encoding: " + encoding + "\r\n\r\n";
    out += body;
    return out;
  }
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  // The CRLF before a boundary belongs to the boundary, not the body, so an empty file still needs
  // one after the blank line that ends the headers.
  if (bytes->empty()) out += "\r\n";
  else out += Base64Std(*bytes, 76);
  return out;
}

}  // namespace

// ordered_json keeps keys in the order they are inserted, so the sequence of these assignments is
// the sequence in the output.
void to_json(nlohmann::ordered_json& j, const Draft& d) {
  j = nlohmann::ordered_json::object();
  j["to"] = d.To;
  j["cc"] = d.Cc;
  j["bcc"] = d.Bcc;
  j["subject"] = d.Subject;
  j["text"] = d.Text;
  // FilesNull keeps a null list apart from an empty one: it writes null, where an empty Files
  // would write []. It wins even if Files has entries.
  if (d.FilesNull) j["files"] = nullptr;
  else j["files"] = d.Files;
  j["inReplyTo"] = d.InReplyTo;
  j["references"] = d.References;
  j["thread"] = d.Thread;
}

// Fills j with the draft's own keys first and then adds "names" beside them. The order matters,
// because the draft's to_json starts by replacing j with a new object.
void to_json(nlohmann::ordered_json& j, const Answer& a) {
  to_json(j, a.draft);
  auto names = nlohmann::ordered_json::object();
  for (const auto& [path, name] : a.names) names[path] = name;
  j["names"] = std::move(names);
}

// Returns two hex digits for each random byte, so token(12) is 24 characters long.
std::string token(size_t n) { return HexLower(RandomBytes(n)); }

std::string domain(std::string_view address) {
  size_t at = address.find('@');
  // Text without an '@' still yields a usable right-hand side for the Message-ID.
  if (at == std::string_view::npos) return "localhost";
  return std::string(address.substr(at + 1));
}

// Avoids stacking prefixes: with "Re:", the subject "RE: lunch" comes back unchanged, while
// "lunch" becomes "Re: lunch". The comparison ignores ASCII case.
std::string prefixed(std::string_view prefix, std::string_view subject) {
  if (subject.size() >= prefix.size() && EqualFoldASCII(subject.substr(0, prefix.size()), prefix)) {
    return std::string(subject);
  }
  return std::string(prefix) + " " + std::string(subject);
}

// Splits text into encoded words of at most 75 characters, cutting only between whole UTF-8
// characters so that each word decodes by itself. An encoding of 'b' selects Base64; any other
// value selects the Q form. Empty text gives an empty string.
std::string encodeWords(std::string_view text, char encoding) {
  const bool b = encoding == 'b';
  const std::string open = b ? "=?utf-8?b?" : "=?utf-8?q?";
  constexpr size_t kWord = 75;
  // The 75 include the 10-character opening and the closing "?=", leaving 63.
  const size_t room = kWord - open.size() - 2;  // 63 encoded characters
  // Base64 turns 3 bytes into 4 characters, so 63 / 4 = 15 whole groups hold 45 bytes and come out
  // as 60 characters.
  const size_t rawRoom = room / 4 * 3;         // 45 bytes of Base64 input
  std::string out, chunk, encoded;
  auto flush = [&] {
    // Readers drop the blank between two adjacent encoded words, so this separator does not show
    // up in the decoded text.
    if (!out.empty()) out += ' ';
    out += open;
    out += b ? Base64Std(chunk) : encoded;
    out += "?=";
    chunk.clear();
    encoded.clear();
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = runeLen(text, i);
    std::string_view rune = text.substr(i, n);
    i += n;
    if (b) {
      // With 44 bytes waiting, a two-byte character would make 46, over the 45 allowed, so the
      // word is closed first and the character opens the next one.
      if (!chunk.empty() && chunk.size() + n > rawRoom) flush();
      chunk += rune;
      continue;
    }
    std::string enc;
    for (unsigned char c : rune) {
      // In the Q form an underscore stands for a space, so a real underscore has to be escaped
      // below, along with '=' and '?', which mark the word's own structure.
      if (c == ' ') enc += '_';
      else if (c > ' ' && c <= '~' && c != '=' && c != '?' && c != '_') enc += static_cast<char>(c);
      else hexByte(enc, c);
    }
    if (!encoded.empty() && encoded.size() + enc.size() > room) flush();
    encoded += enc;
    // In the Q form chunk is not the output; it only records that something is pending for the
    // final flush.
    chunk += rune;
  }
  if (!chunk.empty()) flush();
  return out;
}

// Encodes text in lines of at most 76 characters. The current line is held back in `line` until it
// is complete, because its last character may still have to be rewritten when the line end
// arrives.
std::string quotedPrintable(std::string_view in) {
  constexpr size_t kLine = 76;
  std::string out, line;
  auto put = [&](std::string_view piece) {
    // One column stays free for the "=" of a soft break, so a line holds 75 characters at most. An
    // escape such as "=C3" arrives as one piece and is therefore never split.
    if (line.size() + piece.size() > kLine - 1) {
      out += line;
      out += "=\r\n";
      line.clear();
    }
    line += piece;
  };
  // A blank or tab that would end a line is written encoded.
  auto endLine = [&] {
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      unsigned char c = static_cast<unsigned char>(line.back());
      line.pop_back();
      std::string enc;
      hexByte(enc, c);
      // Goes through put because the escape is longer than the blank it replaces: a 75-character
      // line ending in a space shrinks to 74, and adding "=20" would make 77, so a soft break
      // comes first.
      put(enc);
    }
  };
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      endLine();
      out += line;
      out += "\r\n";
      line.clear();
      continue;
    }
    if ((c >= ' ' && c <= '~' && c != '=') || c == '\t') {
      put(std::string_view(reinterpret_cast<const char*>(&in[i]), 1));
    } else {
      std::string enc;
      hexByte(enc, c);
      put(enc);
    }
  }
  // The last line may have no line end of its own, yet its trailing blank needs the same
  // treatment.
  endLine();
  out += line;
  return out;
}

// Returns headers, blank line and body together. compose can therefore append it straight after
// the message's headers, where it finishes the header block, or after a boundary as the first
// part.
std::string textPart(std::string_view text) {
  // Pasted text may bring CRLF or a lone CR: every line end becomes one CRLF.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      crlf += "\r\n";
    } else if (text[i] == '\n') {
      crlf += "\r\n";
    } else {
      crlf += text[i];
    }
  }
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         quotedPrintable(crlf) + "\r\n";
}

// Writes each parameter in the plainest form that can hold it: name=a.pdf for a token, name="my
// file.pdf" for other printable ASCII, and name*=utf-8''%C3%A9.pdf for the rest. Parameters come
// out in the map's key order, with lowercased names.
std::string formatMediaType(std::string_view type, const std::map<std::string, std::string>& params) {
  std::string out = ToLowerASCII(type);
  for (const auto& [rawName, value] : params) {
    std::string name = ToLowerASCII(rawName);
    out += "; ";
    // An empty value is no valid token, so it starts as false and is written as a pair of quotes.
    // A control character clears ascii too, so it ends up percent-escaped rather than raw in the
    // header.
    bool ascii = true, token = !value.empty();
    for (unsigned char c : value) {
      if (c < ' ' || c > '~') ascii = false;
      if (!tokenChar(c)) token = false;
    }
    if (!ascii) {
      out += name + "*=utf-8''";
      for (unsigned char c : value) {
        // An extended value's own marks ('%', '*' and the quote) are escaped too, or "100%41"
        // would read back as "100A".
        if (tokenChar(c) && c != '%' && c != '*' && c != '\'') {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
      }
    } else if (token) {
      out += name + "=" + value;
    } else {
      out += name + "=" + quotedString(value);
    }
  }
  return out;
}

std::string messageDate(Time at) {
  struct tm tm = localTime(at);
  // tm_gmtoff is in seconds east of UTC. An offset of -12600 becomes -210 minutes; the sign is
  // taken off first, so 210 / 60 and 210 % 60 print as "-0330" without a second minus.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                     off % 60);
}

// Gives a readable form such as "5 March 2024 at 09:07", in local time and without an offset.
std::string answerDate(Time at) {
  struct tm tm = localTime(at);
  return fmt::format("{} {} {} at {:02}:{:02}", tm.tm_mday, kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min);
}

std::string canonical(const archive::Address& a) {
  std::string addr = a.Addr;
  if (size_t at = addr.rfind('@'); at != std::string::npos) {
    std::string_view local = std::string_view(addr).substr(0, at);
    if (!dotAtom(local)) addr = quotedString(local) + addr.substr(at);
  }
  addr = "<" + addr + ">";
  if (a.Name.empty()) return addr;
  if (printableOrBlank(a.Name)) return quotedString(a.Name) + " " + addr;
  constexpr std::string_view kSpecials = "\"#$%&'(),.:;<>@[]^`{}|~";
  // The Q form leaves punctuation such as commas and parentheses as they are, and those have a
  // meaning of their own in an address list. A name with one of these goes out in Base64, which
  // hides them.
  bool special = a.Name.find_first_of(kSpecials) != std::string::npos;
  return encodeWords(a.Name, special ? 'b' : 'q') + " " + addr;
}

// Turns what was typed into a comma-separated header value, with every address rewritten by
// canonical. Blank input, or nothing but separators, is an empty success rather than an error;
// compose decides whether any recipient is left.
Result<std::string> addresses(std::string_view text) {
  std::string_view t = trimSet(TrimSpace(text), ",;");
  if (t.empty()) return std::string();
  // Semicolons part addresses, except inside a quoted name, a comment or a domain literal, where
  // they are the name's own.
  std::string commas(t);
  int comment = 0;
  bool quote = false, literal = false;
  for (size_t i = 0; i < commas.size(); ++i) {
    char c = commas[i];
    if (quote || literal || comment > 0) {
      // Steps over the escaped character, so an escaped quote or bracket does not end the section
      // it is in.
      if (c == '\\') ++i;
      else if (quote && c == '"') quote = false;
      else if (literal && c == ']') literal = false;
      else if (comment > 0 && c == '(') ++comment;
      else if (comment > 0 && c == ')') --comment;
      continue;
    }
    if (c == '"') quote = true;
    else if (c == '[') literal = true;
    else if (c == '(') comment = 1;
    else if (c == ';') commas[i] = ',';
  }
  auto list = archive::ParseAddressList(commas);
  if (!list) return Fail("{} is not a list of addresses", Quote(t));
  std::string out;
  for (const auto& a : *list) {
    if (!out.empty()) out += ", ";
    out += canonical(a);
  }
  return out;
}

// The lenient counterpart of addresses: it never reports an error. If the list does not parse as a
// whole, it is cut at commas and each piece tried alone, so one bad entry does not lose the good
// ones.
std::vector<archive::Address> parseList(std::string_view text) {
  if (auto list = archive::ParseAddressList(text)) return *list;
  std::vector<archive::Address> out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view piece = TrimSpace(text.substr(0, comma));
    if (!piece.empty()) {
      if (auto a = archive::ParseAddress(piece)) out.push_back(*a);
      else out.push_back({"", std::string(piece)});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Builds the complete message or returns the first error, never a partial text. All three address
// lists are checked before anything is written, and one unreadable attachment fails the whole
// message.
Result<std::string> compose(std::string_view from, Time at, const Draft& d, const Forwarded& forwarded) {
  auto to = addresses(d.To);
  if (!to) return Fail("To: {}", to.error());
  auto cc = addresses(d.Cc);
  if (!cc) return Fail("Cc: {}", cc.error());
  auto bcc = addresses(d.Bcc);
  if (!bcc) return Fail("Bcc: {}", bcc.error());
  if (to->empty() && cc->empty() && bcc->empty()) return Fail("who is it to?");

  std::string out;
  header(out, "From", from);
  header(out, "To", *to);
  header(out, "Cc", *cc);
  header(out, "Bcc", *bcc);
  header(out, "Subject", printableOrBlank(d.Subject) ? d.Subject : encodeWords(d.Subject, 'q'));
  header(out, "Date", messageDate(at));
  header(out, "Message-ID", fmt::format("<{}@ambervale.{}>", token(12), domain(from)));
  header(out, "In-Reply-To", withoutControls(d.InReplyTo));
  header(out, "References", TrimSpace(withoutControls(d.References)));
  header(out, "MIME-Version", "1.0");
  // Without attachments the text part's headers become the message's own and no multipart wrapper
  // is needed.
  if (d.Files.empty()) return out + textPart(d.Text);

  // The random part makes it very unlikely that the boundary occurs inside an enclosed message,
  // which is copied in without Base64.
  const std::string boundary = "ambervale-" + token(12);
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + textPart(d.Text);
  for (const auto& path : d.Files) {
    auto part = attachmentPart(path, forwarded);
    if (!part) return std::unexpected(part.error());
    // A boundary must start on a new line, so each part has to end in CRLF before the next one is
    // appended.
    out += "--" + boundary + "\r\n" + *part;
  }
  // The two extra hyphens mark the end of the last part; without them a reader would expect
  // another.
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace ambervale::engine
