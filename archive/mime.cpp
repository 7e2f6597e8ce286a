// The MIME reader: one plain text, one HTML text and the attachments of a stored message.
#include <fmt/format.h>

#include "archive/codec.h"
#include "archive/mediatype.h"
#include "archive/mime.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Nesting deeper than this (multiparts and enclosed messages together) is ignored, so that no
// crafted message can exhaust the stack.
constexpr int kMaxDepth = 20;

// Splits a multipart body at its boundary, part by part, as far as the structure holds.
class Splitter {
 public:
  Splitter(std::string_view data, std::string_view boundary)
      : data_(data), dash_("--" + std::string(boundary)), dashDash_(dash_ + "--"),
        nlDash_("\r\n" + dash_) {}

  // Whether a delimiter line was met: a body without any holds no parts, only its text.
  bool found() const { return partsRead_ > 0; }

  // The next part's header and raw body; false at the end or when the structure breaks.
  bool next(Header& header, std::string_view& body) {
    bool expectNewPart = false;
    for (;;) {
      if (pos_ >= data_.size()) return false;
      size_t nl = data_.find('\n', pos_);
      bool atEnd = nl == std::string_view::npos;
      std::string_view line = data_.substr(pos_, atEnd ? std::string_view::npos : nl + 1 - pos_);
      if (atEnd) return false;  // a final boundary without its line end also ends here
      pos_ += line.size();
      if (isDelimiter(line)) {
        ++partsRead_;
        return readPart(header, body);
      }
      if (isFinal(line)) return false;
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

class Reader {
 public:
  Reader(Parsed& out, ParseFor use) : out_(out), use_(use) {}

  // One part; inDigest: its parent is a multipart/digest, where a part without Content-Type is
  // an enclosed message.
  void part(const Header& header, std::string_view body, int depth, bool inDigest = false) {
    if (depth > kMaxDepth) return;
    MediaType ct;
    auto parsed = ParseMediaType(header.get("Content-Type"));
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
    if (ct.type.starts_with("multipart/")) {
      const std::string& boundary = ct.params["boundary"];
      Splitter split(body, boundary);
      Header h;
      std::string_view b;
      bool digest = ct.type == "multipart/digest";
      // Inside an alternative, a second part of a kind already read there says the same again.
      Alternative saved = alt_;
      if (ct.type == "multipart/alternative") alt_ = Alternative{.inside = true};
      // Without a boundary, any line of "--" would split the text.
      while (!boundary.empty() && split.next(h, b)) part(h, b, depth + 1, digest);
      alt_ = saved;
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
    if (auto d = ParseMediaType(header.get("Content-Disposition")); d) {
      cd = std::move(*d);
      disposition = cd.type;
    }
    std::string name = DecodeWords(cd.params["filename"]);
    if (name.empty()) name = DecodeWords(ct.params["name"]);
    bool file = disposition == "attachment" ||
                (!name.empty() && disposition != "inline" && !ct.type.starts_with("text/"));
    if (!file && ct.type == "message/rfc822") {
      Parsed inner;
      // The enclosed message continues the depth of its part: one budget for all nesting. One
      // whose header cannot be read is still a message: its text is shown.
      parseAt(data(), depth + 1, inner, use_, true);
      out_.Text += "\n";
      out_.Text += inner.Text;
      // On a page of the outer HTML, the enclosed message follows it: as its own HTML when
      // it has one, else as its text.
      if (use_ == ParseFor::View && !(inner.HTML.empty() && inner.Text.empty())) {
        later_.push_back({!inner.HTML.empty(), inner.HTML.empty() ? std::move(inner.Text) : std::move(inner.HTML)});
      }
      for (auto& a : inner.Attachments) {
        a.Index = static_cast<int>(out_.Attachments.size());
        out_.Attachments.push_back(std::move(a));
      }
      return;
    }
    if (!file && ct.type == "text/plain") {
      // A named text part (a file attached inline beside an alternative's HTML) is no other
      // form of the text: it stays a file.
      if (alt_.inside && alt_.text && name.empty()) return;
      if (out_.Text.empty()) {
        out_.Text = ToUTF8(ct.params["charset"], data());
        alt_.text = !out_.Text.empty();
        return;
      }
      alt_.text = true;
      // A later text part: a patch attached inline with its name is a file; a footer or a
      // second signed block is shown after the text, as mail programs show inline parts.
      if (name.empty()) {
        std::string more = ToUTF8(ct.params["charset"], data());
        if (more.empty()) return;
        out_.Text += "\n";
        out_.Text += more;
        if (use_ == ParseFor::View) later_.push_back({false, std::move(more)});
        return;
      }
    } else if (!file && ct.type == "text/html") {
      if (use_ == ParseFor::Index) {
        // Kept undecoded until the end shows whether a plain text made it unneeded.
        html_.push_back({header.get("Content-Transfer-Encoding"), ct.params["charset"], body,
                         !out_.Text.empty(), alt_.inside && alt_.html});
        alt_.html = true;
        return;
      }
      if (alt_.inside && alt_.html) return;
      if (out_.HTML.empty()) {
        out_.HTML = ToUTF8(ct.params["charset"], data());
        alt_.html = !out_.HTML.empty();
        return;
      }
      alt_.html = true;
      if (name.empty()) {
        // A later HTML part follows the first, on the page and, as text, in the text.
        std::string more = ToUTF8(ct.params["charset"], data());
        if (more.empty()) return;
        out_.HTML += more;
        if (!out_.Text.empty()) {
          out_.Text += "\n";
          out_.Text += htmlText(more);
        }
        return;
      }
    }
    attach(name, ct, header, disposition, use_ == ParseFor::View ? std::string(data()) : std::string());
  }

  // enclosed: a message inside another, whose header may be missing or damaged: then its whole
  // body is its text.
  static Result<void> parseAt(std::string_view raw, int depth, Parsed& out, ParseFor use,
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
    Reader r(out, use);
    r.part(out.header, raw.substr(std::min(bodyStart, raw.size())), depth);
    std::string scratch;
    if (out.Text.empty()) {
      // The first HTML part that is not empty once decoded, as a view takes it, and the text of
      // the HTML parts after it.
      size_t i = 0;
      for (; i < r.html_.size() && out.HTML.empty(); ++i) {
        const auto& p = r.html_[i];
        out.HTML = ToUTF8(p.charset, decode(p.encoding, p.body, scratch));
      }
      if (!out.HTML.empty()) out.Text = htmlText(out.HTML);
      for (; i < r.html_.size(); ++i) {
        const auto& p = r.html_[i];
        if (p.again) continue;
        std::string more = htmlText(ToUTF8(p.charset, decode(p.encoding, p.body, scratch)));
        if (!more.empty()) out.Text += (out.Text.empty() ? "" : "\n") + more;
      }
    } else {
      // HTML parts that came after the text add their text, as the view shows it.
      for (size_t i = 1; i < r.html_.size(); ++i) {
        const auto& p = r.html_[i];
        if (!p.afterText || p.again) continue;
        out.Text += "\n" + htmlText(ToUTF8(p.charset, decode(p.encoding, p.body, scratch)));
      }
    }
    // Text parts after the first and enclosed messages are on the page too, below what it shows.
    if (!out.HTML.empty()) {
      for (const auto& more : r.later_) out.HTML += more.html ? more.text : "<pre>" + escapeHTML(more.text) + "</pre>";
    }
    return {};
  }

 private:
  void attach(std::string name, const MediaType& ct, const Header& header,
              const std::string& disposition, std::string data) {
    const std::string& type = ct.type;
    Attachment a;
    a.ContentID = trimCID(header.get("Content-Id"));
    a.Name = name.empty() ? "attachment" + ExtensionFor(type) : std::move(name);
    a.Inline = disposition == "inline" || (disposition.empty() && !a.ContentID.empty());
    a.Index = static_cast<int>(out_.Attachments.size());
    a.Type = type;
    if (use_ == ParseFor::View) a.Params = ct.params;
    a.Size = static_cast<int64_t>(data.size());
    a.data = std::move(data);
    out_.Attachments.push_back(std::move(a));
  }

  // An HTML part not yet decoded.
  struct HTMLPart {
    std::string encoding, charset;
    std::string_view body;
    bool afterText = false;  // a plain text was read before it
    bool again = false;      // another HTML part of its alternative came before it
  };

  struct Alternative {
    bool inside = false;
    bool text = false, html = false;  // a part of that kind was read inside it
  };

  Parsed& out_;
  ParseFor use_;
  std::vector<HTMLPart> html_;
  Alternative alt_;
  // Later plain parts and enclosed messages, for the page.
  struct Later {
    bool html = false;
    std::string text;
  };
  std::vector<Later> later_;
};

}  // namespace

Result<const Attachment*> Parsed::AttachmentData(int n) const {
  for (const auto& a : Attachments) {
    if (a.Index == n) return &a;
  }
  return Fail("no attachment {}", n);
}

Result<Parsed> Parse(std::string_view raw, ParseFor use) {
  Parsed p;
  if (auto r = Reader::parseAt(raw, 0, p, use); !r) return std::unexpected(r.error());
  return p;
}

}  // namespace ambervale::archive
