// The MIME reader: one plain text, one HTML text and the attachments of a stored message.
#include <fmt/format.h>

#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "archive/mime/codec.h"
#include "archive/mime/mediatype.h"
#include "archive/mime/mime.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Nesting is read this deep, multiparts and enclosed messages each (mature readers stop at
// hundreds); what lies deeper is kept as an attachment, so that no crafted message can exhaust
// the stack and none loses a part.
constexpr int kMaxParts = 128;
constexpr int kMaxEnclosed = 128;

// How deep a part lies: in multiparts, and in enclosed messages.
struct Depth {
  int parts = 0;
  int enclosed = 0;
};

// Splits a multipart body at its boundary, part by part, as far as the structure holds.
class Splitter {
 public:
  Splitter(std::string_view data, std::string_view boundary)
      : data_(data), dash_("--" + std::string(boundary)), dashDash_(dash_ + "--"),
        nlDash_("\r\n" + dash_) {}

  // Whether a delimiter line was met, the closing one included: a body without any holds no
  // parts, only its text.
  bool found() const { return partsRead_ > 0 || closed_; }

  // The next part's header and raw body, and the whole part (header and body) as it stands;
  // false at the end or when the structure breaks.
  bool next(Header& header, std::string_view& body, std::string_view& whole) {
    bool expectNewPart = false;
    for (;;) {
      if (pos_ >= data_.size()) return false;
      size_t nl = data_.find('\n', pos_);
      bool atEnd = nl == std::string_view::npos;
      std::string_view line = data_.substr(pos_, atEnd ? std::string_view::npos : nl + 1 - pos_);
      if (atEnd) {
        // A final boundary without its line end also ends here.
        closed_ = isFinal(line);
        return false;
      }
      pos_ += line.size();
      if (isDelimiter(line)) {
        ++partsRead_;
        size_t from = pos_;
        if (!readPart(header, body)) return false;
        // A part ends where the splitter stands after it.
        whole = data_.substr(from, pos_ - from);
        return true;
      }
      if (isFinal(line)) {
        closed_ = true;
        return false;
      }
      if (expectNewPart) return false;
      if (partsRead_ == 0) continue;  // the preamble
      if (line == nl_) {
        expectNewPart = true;
        continue;
      }
      return false;
    }
  }

 private:
  static std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  }

  bool isDelimiter(std::string_view line) {
    if (!line.starts_with(dash_)) return false;
    std::string_view rest = skipBlanks(line.substr(dash_.size()));
    // Lines that end in a bare LF switch the splitter to LF line ends.
    if (partsRead_ == 0 && rest == "\n") {
      nl_ = "\n";
      nlDash_ = "\n" + dash_;
    }
    return rest == nl_;
  }

  bool isFinal(std::string_view line) const {
    if (!line.starts_with(dashDash_)) return false;
    std::string_view rest = skipBlanks(line.substr(dashDash_.size()));
    return rest.empty() || rest == nl_;
  }

  // Whether the boundary that ends at `at` really ends the part: +1 yes, -1 no.
  int matchAfter(size_t at) const {
    if (at >= data_.size()) return 1;
    char c = data_[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
    if (c == '-' && at + 1 < data_.size() && data_[at + 1] == '-') return 1;
    return -1;
  }

  bool readPart(Header& header, std::string_view& body) {
    std::string_view rest = data_.substr(pos_);
    size_t bodyStart = 0;
    header = Header{};
    if (rest.starts_with("\r\n") || rest.starts_with("\n")) {
      bodyStart = rest[0] == '\r' ? 2 : 1;
    } else if (rest.starts_with(dash_) && matchAfter(pos_ + dash_.size()) > 0) {
      // Two delimiters in a row: an empty part, and the split goes on.
    } else if (auto h = ReadHeaderAt(rest, bodyStart)) {
      header = std::move(*h);
    } else {
      // Text straight after the delimiter: a part without header fields.
      bodyStart = 0;
    }
    size_t start = pos_ + bodyStart;
    size_t from = start;
    if (data_.substr(start).starts_with(dash_)) {
      if (matchAfter(start + dash_.size()) > 0) {
        body = {};
        pos_ = start;
        return true;
      }
      from = start + dash_.size();
    }
    for (;;) {
      size_t i = data_.find(nlDash_, from);
      if (i == std::string_view::npos) {
        // No boundary before the end: the part is kept as far as it goes.
        body = data_.substr(start);
        pos_ = data_.size();
        return true;
      }
      if (matchAfter(i + nlDash_.size()) > 0) {
        body = data_.substr(start, i - start);
        pos_ = i;
        return true;
      }
      from = i + 1;
    }
  }

  std::string_view data_;
  std::string dash_, dashDash_, nlDash_;
  std::string nl_ = "\r\n";
  size_t pos_ = 0;
  int partsRead_ = 0;
  bool closed_ = false;
};

// Whether most lines hold words: several blanks between other characters, which no Base64
// encoder writes (a stray blank or two inside Base64 is passed over as any stray character).
bool wordLines(std::string_view body) {
  int lines = 0, words = 0;
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = TrimSpace(body.substr(0, nl));
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    if (line.empty()) continue;
    ++lines;
    int gaps = 0;
    for (size_t i = 1; i < line.size(); ++i) {
      bool blank = line[i] == ' ' || line[i] == '\t';
      bool before = line[i - 1] == ' ' || line[i - 1] == '\t';
      if (blank && !before) ++gaps;
    }
    if (gaps >= 3) ++words;
  }
  return lines > 0 && words * 2 >= lines;
}

// The body with its transfer encoding undone: body itself when it has none, else the bytes
// decoded into scratch (sized before it is written).
std::string_view decode(std::string_view encoding, std::string_view body, std::string& scratch) {
  std::string_view enc = TrimSpace(encoding);
  if (EqualFoldASCII(enc, "base64")) {
    scratch.clear();
    scratch.reserve(body.size() / 4 * 3 + 3);
    // Most bodies have only line ends between their quanta; anything else outside the alphabet
    // is ignored (RFC 2045), never the end of the data. But lines of words are no Base64 at
    // all, whatever the header says: decoded, the text would be lost in noise.
    if (DecodeBase64(body, true, scratch)) return scratch;
    if (wordLines(body)) return body;
    scratch = DecodeBase64Lenient(body);
    return scratch;
  }
  if (EqualFoldASCII(enc, "quoted-printable")) {
    scratch.clear();
    scratch.reserve(body.size());
    if (DecodeQuotedPrintable(body, scratch) || !scratch.empty()) return scratch;
    return body;
  }
  return body;
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string trimCID(std::string_view s) {
  auto strip = [](char c) { return c == '<' || c == '>' || c == ' ' || c == '\t'; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The media type a field of header names; none when it names none. Most parts have no field of
// either kind, and a mail may have hundreds of thousands of parts: an absent one makes no error.
std::optional<MediaType> mediaTypeOf(const Header& header, std::string_view field) {
  const std::string value = header.get(field);
  if (TrimSpace(value).empty()) return std::nullopt;
  auto r = ParseMediaType(value);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// A parameter's value, "" when it has none.
std::string paramOf(const MediaType& m, const std::string& name) {
  auto it = m.params.find(name);
  return it == m.params.end() ? std::string() : it->second;
}

// What a message shows, in the order its parts come: each inline text part, each HTML part and
// each enclosed message, and for an alternative the pieces of each of its forms, one of which is
// shown. The text and the page are both made from these once the whole message is read.
struct Piece {
  enum Kind { Plain, HTML, Enclosed, Alternative };
  Kind kind = Plain;
  std::string text;                       // Plain: the text; Enclosed: the message's text
  std::string html;                       // Enclosed: the message's HTML
  size_t htmlPart = 0;                    // HTML: its part in Reader::html_
  std::vector<std::vector<Piece>> forms;  // Alternative: the pieces of each form, in order
};

// The numbering of a message's attachments, across the messages enclosed in it: which of them
// the parse builds, and how many there are.
struct Tally {
  AttachmentWindow window;
  int64_t seen = 0;
  std::unordered_set<std::string> contentIDs;  // of the parts met, while the window is not the whole list
};

class Reader {
 public:
  Reader(Parsed& out, ParseFor use, Tally& tally) : out_(out), use_(use), tally_(tally), sink_(&pieces_) {}

  // One part; inDigest: its parent is a multipart/digest, where a part without Content-Type is
  // an enclosed message.
  void part(const Header& header, std::string_view body, std::string_view whole, Depth depth,
            bool inDigest = false) {
    MediaType ct;
    auto parsed = mediaTypeOf(header, "Content-Type");
    // A media type is a type and a subtype: "text" alone is no media type.
    if (inDigest && !header.has("Content-Type")) {
      ct.type = "message/rfc822";
    } else if (parsed && parsed->type.find('/') != std::string::npos &&
               !(parsed->type.starts_with("multipart/") && parsed->ambiguous.contains("boundary"))) {
      // Two boundaries would make two different messages of one: it is read as text instead.
      ct = std::move(*parsed);
    } else {
      ct.type = "text/plain";
      ct.params = {{"charset", "us-ascii"}};
    }
    // The message's charset: its own header's, else that of the first text it shows.
    // (Looked up without adding the parameter: a file's parameters go along with a forward.)
    const auto named = ct.params.find("charset");
    const std::string partCharset = named == ct.params.end() ? "" : named->second;
    if (std::exchange(top_, false) && header.has("Content-Type")) charset_ = partCharset;
    if (ct.type.starts_with("multipart/") && depth.parts >= kMaxParts) {
      // Too deep to read on: the part goes whole into a file that a mail program opens.
      beyond(whole);
      return;
    }
    if (ct.type.starts_with("multipart/")) {
      const std::string& boundary = ct.params["boundary"];
      Splitter split(body, boundary);
      Header h;
      std::string_view b, w;
      Depth inner{depth.parts + 1, depth.enclosed};
      bool digest = ct.type == "multipart/digest";
      if (ct.type == "multipart/alternative") {
        // Each part is one form of the same content: its pieces are kept apart, for the text and
        // the page to choose from.
        Piece alt{.kind = Piece::Alternative};
        std::vector<Piece>* outer = sink_;
        while (!boundary.empty() && split.next(h, b, w)) {
          sink_ = &alt.forms.emplace_back();
          part(h, b, w, inner, digest);
        }
        sink_ = outer;
        if (!alt.forms.empty()) sink_->push_back(std::move(alt));
      } else {
        // Without a boundary, any line of "--" would split the text.
        while (!boundary.empty() && split.next(h, b, w)) part(h, b, w, inner, digest);
      }
      // A multipart that holds only its closing delimiter holds nothing to show.
      if (split.found()) return;
      // No boundary given, or none met: the body is no parts but the sender's text (a bounce
      // that says "multipart/report;" and nothing more), shown as plain text.
      ct.type = "text/plain";
      ct.params = {{"charset", "us-ascii"}};
    }
    // Bodies are decoded only where they are read: a file whose bytes are not wanted is never
    // decoded.
    std::string scratch;
    auto data = [&] { return decode(header.get("Content-Transfer-Encoding"), body, scratch); };
    std::string disposition;
    MediaType cd;
    if (auto d = mediaTypeOf(header, "Content-Disposition"); d) {
      cd = std::move(*d);
      disposition = cd.type;
    }
    // A name of 8-bit bytes that are not UTF-8 is read in the part's charset, else in the
    // message's once the whole message is read (see names).
    std::string rawName = paramOf(cd, "filename");
    if (rawName.empty()) rawName = paramOf(ct, "name");
    std::string name = DecodeWords(rawName, partCharset);
    bool later = !IsValidUTF8(rawName) && !EightBitCharset(partCharset);
    bool file = disposition == "attachment" ||
                (!name.empty() && disposition != "inline" && !ct.type.starts_with("text/"));
    if (!file && ct.type == "message/rfc822" && depth.enclosed >= kMaxEnclosed) {
      beyond(data());
      return;
    }
    if (!file && ct.type == "message/rfc822") {
      Parsed inner;
      // The enclosed message continues the depth of its part. One whose header cannot be read is
      // still a message: its text is shown.
      parseAt(data(), {depth.parts, depth.enclosed + 1}, inner, use_, tally_, true);
      textSeen_ = true;
      sink_->push_back({.kind = Piece::Enclosed, .text = std::move(inner.Text), .html = std::move(inner.HTML)});
      // Numbered already in the message's one count.
      for (auto& a : inner.Attachments) out_.Attachments.push_back(std::move(a));
      return;
    }
    // A named text part after the text (a patch, notes beside an alternative's HTML) is a file,
    // not more of the text; one without a name is shown where it comes, as mail programs show
    // inline parts.
    if (!file && ct.type == "text/plain" && (name.empty() || !textSeen_)) {
      std::string text = ToUTF8(ct.params["charset"], data());
      if (text.empty()) return;
      textSeen_ = true;
      if (charset_.empty()) charset_ = ct.params["charset"];
      sink_->push_back({.kind = Piece::Plain, .text = std::move(text)});
      return;
    }
    if (!file && ct.type == "text/html" && (name.empty() || !htmlSeen())) {
      // Kept undecoded until it is known to be shown: the index reads an HTML part only where
      // no plain form stands in for it.
      html_.push_back({header.get("Content-Transfer-Encoding"), ct.params["charset"], body});
      if (charset_.empty()) charset_ = ct.params["charset"];
      sink_->push_back({.kind = Piece::HTML, .htmlPart = html_.size() - 1});
      return;
    }
    attach(name, ct, header, disposition, data, later ? std::move(rawName) : std::string());
  }

  // What lies beyond the nesting read: an enclosed message of its own, as a file.
  void beyond(std::string_view whole) {
    MediaType ct{.type = "message/rfc822"};
    attach("attachment.eml", ct, {}, "attachment", [whole] { return whole; });
  }

  // enclosed: a message inside another, whose header may be missing or damaged: then its whole
  // body is its text.
  static Result<void> parseAt(std::string_view raw, Depth depth, Parsed& out, ParseFor use, Tally& tally,
                              bool enclosed = false) {
    size_t bodyStart = 0;
    auto h = ReadHeaderAt(raw, bodyStart);
    if (h) {
      out.header = std::move(*h);
    } else if (enclosed) {
      bodyStart = 0;
    } else {
      return std::unexpected(h.error());
    }
    Reader r(out, use, tally);
    r.part(out.header, raw.substr(std::min(bodyStart, raw.size())), raw, depth);
    r.names();
    // Everything shown is in the text, in order: the plain form of an alternative, and the
    // text of HTML parts that have none. (An enclosed message's text may stand on the page.)
    if (use != ParseFor::Page || enclosed) r.appendText(out.Text, r.pieces_);
    // The page, when there is HTML to show, holds every piece in its place: plain parts and
    // enclosed messages without HTML as preformatted text.
    if (use != ParseFor::Index && r.hasHTML(r.pieces_)) r.appendPage(out.HTML, r.pieces_);
    return {};
  }

 private:
  // An HTML part, decoded when first needed.
  struct HTMLPart {
    std::string encoding, charset;
    std::string_view body;
    std::optional<std::string> decoded;
  };

  const std::string& htmlOf(const Piece& p) {
    HTMLPart& h = html_[p.htmlPart];
    if (!h.decoded) {
      std::string scratch;
      h.decoded = ToUTF8(h.charset, decode(h.encoding, h.body, scratch));
    }
    return *h.decoded;
  }

  // Whether an HTML part with something in it came before.
  bool htmlSeen() {
    for (; !htmlSeen_ && htmlChecked_ < html_.size(); ++htmlChecked_) {
      htmlSeen_ = !htmlOf({.kind = Piece::HTML, .htmlPart = htmlChecked_}).empty();
    }
    return htmlSeen_;
  }

  static void join(std::string& out, std::string_view s) {
    if (s.empty()) return;
    if (!out.empty()) out += '\n';
    out += s;
  }

  bool hasPlain(const std::vector<Piece>& ps) {
    for (const auto& p : ps) {
      if (p.kind == Piece::Plain) return true;
      if (p.kind == Piece::Alternative) {
        for (const auto& f : p.forms) {
          if (hasPlain(f)) return true;
        }
      }
    }
    return false;
  }

  bool hasHTML(const std::vector<Piece>& ps) {
    for (const auto& p : ps) {
      if (p.kind == Piece::HTML && !htmlOf(p).empty()) return true;
      if (p.kind == Piece::Alternative) {
        for (const auto& f : p.forms) {
          if (hasHTML(f)) return true;
        }
      }
    }
    return false;
  }

  bool hasContent(const std::vector<Piece>& ps) {
    for (const auto& p : ps) {
      if (p.kind == Piece::Plain || p.kind == Piece::Enclosed) return true;
      if (p.kind == Piece::HTML && !htmlOf(p).empty()) return true;
      if (p.kind == Piece::Alternative) {
        for (const auto& f : p.forms) {
          if (hasContent(f)) return true;
        }
      }
    }
    return false;
  }

  // The form of an alternative that the text shows: the first with plain text, else the first
  // with anything; the page: the first with HTML, else the first with anything.
  const std::vector<Piece>* form(const Piece& alt, bool page) {
    for (const auto& f : alt.forms) {
      if (page ? hasHTML(f) : hasPlain(f)) return &f;
    }
    for (const auto& f : alt.forms) {
      if (hasContent(f)) return &f;
    }
    return nullptr;
  }

  void appendText(std::string& out, const std::vector<Piece>& ps) {
    for (const auto& p : ps) {
      switch (p.kind) {
        case Piece::Plain: join(out, p.text); break;
        case Piece::HTML: join(out, htmlText(htmlOf(p))); break;
        case Piece::Enclosed:
          out += '\n';
          out += p.text;
          break;
        case Piece::Alternative:
          if (const auto* f = form(p, false)) appendText(out, *f);
          break;
      }
    }
  }

  // Pieces are joined by a line end, so that the words of two parts never run together.
  void appendPage(std::string& out, const std::vector<Piece>& ps) {
    for (const auto& p : ps) {
      switch (p.kind) {
        case Piece::Plain: join(out, "<pre>" + escapeHTML(p.text) + "</pre>"); break;
        case Piece::HTML: join(out, htmlOf(p)); break;
        case Piece::Enclosed:
          if (!p.html.empty()) join(out, p.html);
          else if (!p.text.empty()) join(out, "<pre>" + escapeHTML(p.text) + "</pre>");
          break;
        case Piece::Alternative:
          if (const auto* f = form(p, true)) appendPage(out, *f);
          break;
      }
    }
  }

  // bytes: the part's decoded bytes, read only for an entry built; rawName: its name when that is
  // read in the message's charset once the whole message is read.
  template <class Bytes>
  void attach(std::string name, const MediaType& ct, const Header& header, const std::string& disposition,
              const Bytes& bytes, std::string rawName = {}) {
    const int64_t n = tally_.seen++;
    std::string cid = trimCID(header.get("Content-Id"));
    const bool listed = tally_.window.holds(n);
    // Outside the window only a part the HTML may show: the first of its content id.
    const bool shows =
        !tally_.window.whole() && use_ != ParseFor::Index && !cid.empty() && tally_.contentIDs.insert(cid).second;
    if (!listed && !shows) return;
    const std::string& type = ct.type;
    Attachment a;
    a.ContentID = std::move(cid);
    a.Name = name.empty() ? "attachment" + ExtensionFor(type) : std::move(name);
    a.Inline = disposition == "inline" || (disposition.empty() && !a.ContentID.empty());
    a.Index = static_cast<int>(n);
    a.Type = type;
    if (use_ == ParseFor::View) {
      a.Params = ct.params;
      a.data = std::string(bytes());
      a.Size = static_cast<int64_t>(a.data.size());
    } else if (use_ == ParseFor::Page) {
      // A picture's size tells whether its page shows it (see the message view).
      a.Size = static_cast<int64_t>(bytes().size());
    }
    if (!rawName.empty()) laterNames_.emplace_back(out_.Attachments.size(), std::move(rawName));
    out_.Attachments.push_back(std::move(a));
  }

  // The names whose part named no 8-bit charset for their bytes: read in the message's, else in
  // windows-1252.
  void names() {
    for (auto& [at, raw] : laterNames_) out_.Attachments[at].Name = DecodeWords(raw, charset_);
  }

  Parsed& out_;
  ParseFor use_;
  Tally& tally_;
  bool top_ = true;      // the next part is the message's own
  std::string charset_;  // the message's charset, for names of 8-bit bytes
  std::vector<std::pair<size_t, std::string>> laterNames_;
  std::vector<Piece> pieces_;
  std::vector<Piece>* sink_;  // where the next piece goes: the message, or a form of an alternative
  std::deque<HTMLPart> html_;
  bool textSeen_ = false;  // a plain text or an enclosed message was shown
  bool htmlSeen_ = false;
  size_t htmlChecked_ = 0;
};

}  // namespace

Result<const Attachment*> Parsed::AttachmentData(int n) const {
  for (const auto& a : Attachments) {
    if (a.Index == n) return &a;
  }
  return Fail("no attachment {}", n);
}

Result<Parsed> Parse(std::string_view raw, ParseFor use, const AttachmentWindow& window) {
  Parsed p;
  Tally tally{.window = window};
  if (auto r = Reader::parseAt(raw, {}, p, use, tally); !r) return std::unexpected(r.error());
  p.AttachmentTotal = tally.seen;
  return p;
}

}  // namespace ambervale::archive
