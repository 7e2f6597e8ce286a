// The shown name of an address header, with a strict reader of RFC 5322 addresses and lists:
// comments (nested, with quoted-pairs) and folding white space wherever the grammar allows them,
// the obsolete forms of old mail (dotted phrases, blanks around dots and "@", routes, empty list
// elements) and groups, whose members are read as the list's addresses.
#include <optional>

#include "archive/mime/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

bool atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in names and addresses
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool wsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

class AddrParser {
 public:
  explicit AddrParser(std::string_view s) : s_(s) {}

  // Exactly one mailbox, CFWS around it allowed.
  std::optional<Address> single() {
    comments_.clear();
    auto a = mailbox();
    if (!a || !cfws() || !eof()) return std::nullopt;
    return a;
  }

  // Mailboxes and groups separated by commas; empty elements are skipped.
  std::optional<std::vector<Address>> list() {
    std::vector<Address> out;
    for (;;) {
      comments_.clear();
      if (!cfws()) return std::nullopt;
      if (eof()) return out;
      if (take(',')) continue;
      if (auto a = mailbox()) {
        out.push_back(std::move(*a));
      } else if (!group(out)) {
        return std::nullopt;
      }
      if (!cfws()) return std::nullopt;
      if (eof()) return out;
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return eof() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c || eof()) return false;
    ++i_;
    return true;
  }

  // Folding white space and comments; false on a comment that never closes. The comments' texts
  // are kept: a bare address may take them as its name.
  bool cfws() {
    for (;;) {
      while (!eof() && wsp(s_[i_])) ++i_;
      if (peek() != '(') return true;
      std::string text;
      if (!comment(text)) return false;
      comments_.push_back(DecodeWords(TrimSpace(text)));
    }
  }

  // A comment at i_, nested comments kept in its text with their parentheses.
  bool comment(std::string& out) {
    int depth = 0;
    while (!eof()) {
      char c = s_[i_++];
      if (c == '\\') {
        if (eof()) return false;
        out += s_[i_++];
        continue;
      }
      if (c == '(') {
        if (depth++ > 0) out += c;
        continue;
      }
      if (c == ')') {
        if (--depth == 0) return true;
        out += c;
        continue;
      }
      if (c == '\r' || c == '\n') continue;
      out += c;
    }
    return false;
  }

  bool quoted(std::string& out) {
    if (!take('"')) return false;
    while (!eof()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (eof()) return false;
        out += s_[i_++];
        continue;
      }
      if (c == '\r' || c == '\n') continue;  // a fold inside the quotes
      out += c;
    }
    return false;
  }

  // atext run; with dots, also the dots of an obsolete phrase.
  bool atom(std::string& out, bool dots = false) {
    size_t start = i_;
    while (!eof() && (atext(static_cast<unsigned char>(s_[i_])) || (dots && s_[i_] == '.'))) ++i_;
    out.assign(s_.substr(start, i_ - start));
    return i_ > start;
  }

  struct Word {
    std::string text;
    bool quoted = false;
  };
  // [CFWS] (atom / quoted-string) [CFWS]
  std::optional<Word> word() {
    size_t save = i_;
    Word w;
    if (cfws()) {
      if (peek() == '"') w.quoted = quoted(w.text);
      if (w.quoted || atom(w.text)) {
        if (cfws()) return w;
      }
    }
    i_ = save;
    return std::nullopt;
  }

  // dot-atom, quoted-string or word *("." word), written as its words joined by dots.
  std::optional<std::string> localPart() {
    auto w = word();
    if (!w) return std::nullopt;
    std::string out = w->text;
    while (take('.')) {
      auto next = word();
      if (!next) return std::nullopt;
      out += '.';
      out += next->text;
    }
    return out;
  }

  // dot-atom, domain literal, or atom *("." atom) with CFWS about.
  std::optional<std::string> domain() {
    if (!cfws()) return std::nullopt;
    std::string out;
    if (take('[')) {
      out = "[";
      for (;;) {
        if (eof()) return std::nullopt;
        char c = s_[i_++];
        if (c == ']') break;
        if (c == '[') return std::nullopt;
        if (c == '\\') {
          if (eof()) return std::nullopt;
          c = s_[i_++];
        } else if (wsp(c)) {
          continue;
        }
        out += c;
      }
      out += ']';
      if (!cfws()) return std::nullopt;
      return out;
    }
    for (;;) {
      std::string a;
      if (!atom(a)) return std::nullopt;
      out += a;
      if (!cfws()) return std::nullopt;
      if (!take('.')) return out;
      out += '.';
      if (!cfws()) return std::nullopt;
    }
  }

  std::optional<std::string> addrSpec() {
    size_t save = i_;
    auto local = localPart();
    if (local && take('@')) {
      if (auto d = domain()) return *local + "@" + *d;
    }
    i_ = save;
    return std::nullopt;
  }

  // "<" [obs-route] addr-spec ">" [CFWS], at i_ after any CFWS before it.
  std::optional<std::string> angleAddr() {
    if (!take('<')) return std::nullopt;
    // An obsolete source route: a list of "@domain" ending in a colon, which is dropped.
    size_t save = i_;
    bool route = false;
    for (;;) {
      if (!cfws()) return std::nullopt;
      if (take(',')) continue;
      if (!take('@')) break;
      if (!domain()) return std::nullopt;
      route = true;
    }
    if (route) {
      if (!take(':')) return std::nullopt;
    } else {
      i_ = save;
    }
    auto spec = addrSpec();
    if (!spec || !take('>')) return std::nullopt;
    if (!cfws()) return std::nullopt;
    return spec;
  }

  // A display name: words (encoded words decoded, adjacent ones joined as RFC 2047 says), dots
  // of the obsolete phrase kept in the word they touch ("John Q. Public"); comments in it are not
  // part of the name.
  std::optional<std::string> phrase() {
    size_t save = i_;
    std::vector<std::string> parts;
    std::string atoms;  // a run of atoms, decoded together
    auto flush = [&] {
      if (!atoms.empty()) parts.push_back(DecodeWords(atoms));
      atoms.clear();
    };
    for (;;) {
      if (!cfws()) break;
      std::string w;
      if (peek() == '"') {
        if (!quoted(w)) break;
        flush();
        parts.push_back(DecodeWords(w));
        continue;
      }
      if (!atom(w, true)) break;
      if (!atoms.empty()) atoms += ' ';
      atoms += w;
    }
    flush();
    if (parts.empty()) {
      i_ = save;
      return std::nullopt;
    }
    return join(parts, " ");
  }

  // One mailbox at i_; nothing consumed when there is none.
  std::optional<Address> mailbox() {
    size_t save = i_;
    if (!cfws()) return std::nullopt;
    if (auto spec = addrSpec(); spec && (eof() || peek() == ',' || peek() == ';')) {
      // A bare address takes its comments as its name: "bbb@ddd.com (John X. Doe)"; the caller
      // clears them before the CFWS that leads up to the mailbox.
      return Address{join(comments_, " "), std::move(*spec)};
    }
    Address a;
    if (peek() != '<') {
      i_ = save;
      auto name = phrase();
      if (!name) return std::nullopt;
      a.Name = std::move(*name);
    }
    auto spec = angleAddr();
    if (!spec) {
      i_ = save;
      return std::nullopt;
    }
    a.Addr = std::move(*spec);
    return a;
  }

  // display-name ":" [group-list] ";" [CFWS]; its members are appended to out. A group cut off
  // before its ";" at the end of the text is taken as ended there.
  bool group(std::vector<Address>& out) {
    size_t save = i_;
    auto name = phrase();
    if (!name || !take(':')) {
      i_ = save;
      return false;
    }
    std::vector<Address> members;
    for (;;) {
      comments_.clear();
      if (!cfws()) return false;
      if (eof() || take(';')) break;
      if (take(',')) continue;
      auto m = mailbox();
      if (!m) {
        i_ = save;
        return false;
      }
      members.push_back(std::move(*m));
      if (!cfws()) return false;
      if (eof() || take(';')) break;
      if (!take(',')) {
        i_ = save;
        return false;
      }
    }
    for (auto& m : members) out.push_back(std::move(m));
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<std::string> comments_;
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
  return p.single();
}

std::string DisplayName(std::string_view text) {
  AddrParser p{text};
  if (auto a = p.single()) return a->Name.empty() ? a->Addr : a->Name;
  size_t lt = text.find('<');
  if (lt != std::string_view::npos && lt > 0) {
    std::string_view before = trimSet(text.substr(0, lt), " \"");
    if (!before.empty()) return std::string(before);
  }
  return std::string(trimSet(text, "<> "));
}

}  // namespace ambervale::archive
