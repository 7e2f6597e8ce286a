// The shown name of an address header, with a strict reader of RFC 5322 addresses and lists.
#include <optional>

#include "archive/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// dot says whether '.' counts as a character of the atom; the parser's atoms pass true and check
// the place of the dots afterwards where it matters.
bool atext(unsigned char c, bool dot) {
  if (c >= 0x80) return true;  // UTF-8 in names and addresses
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '.') return dot;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// A reader that eats its text from the front: s is what is still unread, and each method takes off
// what it recognised. The text behind s must outlive the parser.
struct AddrParser {
  std::string_view s;

  void skipSpace() {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
      s.remove_prefix(1);
    }
  }
  bool consume(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }

  // Reads a quoted string and returns its content without the quotes and with escapes resolved:
  // "a\"b" gives a"b. A bare line break or a missing closing quote fails, and by then s has moved,
  // so a caller that wants to try something else must put it back.
  std::optional<std::string> quoted() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (!s.empty()) {
      char c = s.front();
      s.remove_prefix(1);
      if (c == '"') return out;
      if (c == '\\') {
        if (s.empty()) return std::nullopt;
        out += s.front();
        s.remove_prefix(1);
        continue;
      }
      if (c == '\r' || c == '\n') return std::nullopt;
      out += c;
    }
    return std::nullopt;
  }

  // Takes the longest run of atom characters. With dotAtom, a dot at either end or two in a row
  // fail: "a.b" passes, ".a" and "a..b" do not. A failure leaves s untouched.
  std::optional<std::string> atom(bool dot, bool dotAtom) {
    size_t i = 0;
    while (i < s.size() && atext(static_cast<unsigned char>(s[i]), dot)) ++i;
    if (i == 0) return std::nullopt;
    std::string a(s.substr(0, i));
    if (dotAtom && (a.front() == '.' || a.back() == '.' || a.find("..") != std::string::npos)) {
      return std::nullopt;
    }
    s.remove_prefix(i);
    return a;
  }

  // Reads local@domain, with blanks allowed around the '@' and dropped from the result. On failure
  // s is back where it began, which lets mailbox try the same text as a name.
  std::optional<std::string> addrSpec() {
    std::string_view orig = s;
    auto fail = [&]() -> std::optional<std::string> {
      s = orig;
      return std::nullopt;
    };
    skipSpace();
    std::optional<std::string> local;
    if (!s.empty() && s.front() == '"') local = quoted();
    else local = atom(true, true);
    if (!local) return fail();
    skipSpace();
    if (!consume('@')) return fail();
    skipSpace();
    std::string domain;
    if (!s.empty() && s.front() == '[') {
      // A domain in brackets is taken whole, up to and including the ']', without a look at its
      // content.
      size_t close = s.find(']');
      if (close == std::string_view::npos) return fail();
      domain = std::string(s.substr(0, close + 1));
      s.remove_prefix(close + 1);
    } else {
      auto d = atom(true, true);
      if (!d) return fail();
      domain = *d;
    }
    return *local + "@" + domain;
  }

  // Reads words until something is neither an atom nor a quoted string, such as '<', and joins
  // them with one blank each, whatever stood between them.
  std::optional<std::string> phrase() {
    std::vector<std::string> words;
    for (;;) {
      skipSpace();
      std::optional<std::string> w;
      if (!s.empty() && s.front() == '"') {
        w = quoted();
      } else {
        // Dots are free here, unlike in an address, so that "J. Smith" is a name. Encoded words
        // are decoded in atoms only; quoted text stays as written.
        w = atom(true, false);
        if (w) w = DecodeWords(*w);
      }
      if (!w) break;
      words.push_back(*w);
    }
    if (words.empty()) return std::nullopt;
    std::string out = words[0];
    for (size_t i = 1; i < words.size(); ++i) out += " " + words[i];
    return out;
  }

  // (display name, address) of exactly one address.
  std::optional<std::pair<std::string, std::string>> single() {
    // Anything but blanks after the address fails, so "a@x, b@y" is not a single address.
    auto out = mailbox();
    if (!out) return std::nullopt;
    skipSpace();
    if (!s.empty()) return std::nullopt;
    return out;
  }

  // Addresses separated by commas; empty elements are skipped.
  std::optional<std::vector<Address>> list() {
    // One bad element fails the whole list, while an empty text or ",," gives an empty list.
    std::vector<Address> out;
    for (;;) {
      skipSpace();
      if (s.empty()) return out;
      if (consume(',')) continue;
      auto a = mailbox();
      if (!a) return std::nullopt;
      out.push_back({std::move(a->first), std::move(a->second)});
      skipSpace();
      if (s.empty()) return out;
      if (!consume(',')) return std::nullopt;
    }
  }

  // One address at the front of s, leaving what follows it.
  std::optional<std::pair<std::string, std::string>> mailbox() {
    skipSpace();
    if (s.empty()) return std::nullopt;
    std::pair<std::string, std::string> out;
    // The bare address goes first, because "Bob <b@y>" starts like one too: it reads "Bob", finds
    // no '@' and steps back.
    if (auto spec = addrSpec()) {
      out.second = *spec;
    } else {
      // s is not empty here, since addrSpec has put it back. With '<' in front there is no name,
      // and first stays empty.
      if (s.front() != '<') {
        auto name = phrase();
        if (!name) return std::nullopt;
        out.first = *name;
      }
      skipSpace();
      if (!consume('<')) return std::nullopt;
      auto inner = addrSpec();
      if (!inner) return std::nullopt;
      if (!consume('>')) return std::nullopt;
      out.second = *inner;
    }
    return out;
  }
};

std::string_view trimSet(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::vector<Address>> ParseAddressList(std::string_view text) {
  AddrParser p{text};
  return p.list();
}

std::optional<Address> ParseAddress(std::string_view text) {
  AddrParser p{text};
  auto a = p.single();
  if (!a) return std::nullopt;
  return Address{std::move(a->first), std::move(a->second)};
}

// Gives the name, or the address when there is no name. Text that doesn't parse still yields
// something to show.
std::string DisplayName(std::string_view text) {
  AddrParser p{text};
  if (auto a = p.single()) return a->first.empty() ? a->second : a->first;
  size_t lt = text.find('<');
  // "Bob (x) <b@y>" fails to parse at the '(', and the part before '<' gives "Bob (x)".
  if (lt != std::string_view::npos && lt > 0) {
    std::string_view before = trimSet(text.substr(0, lt), " \"");
    if (!before.empty()) return std::string(before);
  }
  // With nothing usable before the '<', the whole text is shown without its outer brackets: "<b@y"
  // gives "b@y".
  return std::string(trimSet(text, "<> "));
}

}  // namespace ambervale::archive
