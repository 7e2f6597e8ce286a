// Reading stored messages: the MIME parser, the encoded-word decoder, character sets and the
// shown form of an address.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace ambervale::archive {

// A header block: fields in their order, values unfolded and not decoded.
struct Header {
  std::vector<std::pair<std::string, std::string>> fields;
  // The first field of that name (without regard to case); empty when there is none.
  std::string get(std::string_view name) const;
  // Every field of that name, in order.
  std::vector<std::string> all(std::string_view name) const;
  bool has(std::string_view name) const;
};

struct Attachment {
  int Index = 0;
  std::string Name;
  std::string Type;  // lower case, no parameters
  int64_t Size = 0;
  std::string ContentID;  // without angle brackets
  bool Inline = false;
  // Not in JSON: whether the message's HTML shows it (a cid: reference to it), set by the view;
  // the parameters of its Content-Type (names lower case, values decoded), for a forward that
  // sends it as it came.
  bool Shown = false;
  std::map<std::string, std::string> Params;
  std::string data;  // decoded bytes; never in JSON
};

struct Parsed {
  Header header;
  std::string Text;
  std::string HTML;
  std::vector<Attachment> Attachments;
  int64_t AttachmentTotal = 0;  // every attachment of the message, those only counted too

  // The attachment numbered n, or "no attachment %d".
  Result<const Attachment*> AttachmentData(int n) const;
};

// What a parse is for: showing a message (everything), or its index entry, which reads only the
// text and the attachments' names: the attachments then keep their names and kinds but no bytes
// (Size 0), HTML stays empty, and an HTML part is decoded only when the text needs it (not where
// the plain form of its alternative stands in for it). Or a page of its attachment list: the
// attachments with their sizes but no bytes, and the HTML (which tells the parts it shows) but no
// text.
enum class ParseFor { View, Index, Page };

// The entries of the attachment list a parse builds, so that a mail of any number of parts costs
// a page of them: those numbered First on, at most Count, and outside them only the first part of
// each content id (with its bytes for a view, as the HTML may show it); the rest are counted.
struct AttachmentWindow {
  int64_t First = 0;
  int64_t Count = std::numeric_limits<int64_t>::max();
  bool holds(int64_t index) const { return index >= First && index - First < Count; }
  bool whole() const { return First == 0 && Count == std::numeric_limits<int64_t>::max(); }
};

// Parses a message. Fails only when the header block cannot be read; everything below it is read
// as far as it goes. Multiparts and enclosed messages are each read 128 levels deep; a part that
// lies deeper is kept whole as the attachment "attachment.eml" (message/rfc822), which reads on
// when opened. Attachment names of 8-bit bytes that are not UTF-8 are read in the part's charset,
// else the message's (its header's, else that of the first text it shows), else windows-1252.
// Only the attachments that window names are built (every one by default).
Result<Parsed> Parse(std::string_view raw, ParseFor use = ParseFor::View, const AttachmentWindow& window = {});

// Reads the header block of raw (unfolded, undecoded); fails when there is none to read.
Result<Header> ReadHeader(std::string_view raw);
// The same, with bodyStart set to the offset of the body; complete tells whether the block ended
// in its blank line (rather than at the end of the input).
Result<Header> ReadHeaderAt(std::string_view raw, size_t& bodyStart, bool* complete = nullptr);

// Decodes the RFC 2047 encoded words of a header value, their charsets read as ToUTF8 reads them;
// a word in a charset that neither the WHATWG table nor iconv knows (unknown-8bit) gives its bytes
// as RawText reads them, and a word that cannot be decoded stays as written while the others are
// decoded. Base64 words may lack their padding; a Q word's stray "=" stays as it is. The bytes
// outside the words are read as RawText with the fallback: UTF-8 where they are, else in the
// fallback charset when it names one, else windows-1252.
std::string DecodeWords(std::string_view value, std::string_view fallback = {});

// Converts bytes in the named character set to UTF-8: a WHATWG label first (a byte-order mark at
// the start is dropped, a UTF-16 label's naming the byte order), else what iconv knows by that name. "",
// utf-8, us-ascii and labels neither knows are read as UTF-8 with every invalid run replaced by
// one U+FFFD.
std::string ToUTF8(std::string_view charset, std::string_view bytes);
// Whether the WHATWG table knows this label.
bool KnownCharset(std::string_view label);

// HTML turned into plain text (scripts, styles and heads dropped; block ends become line breaks).
std::string htmlText(std::string_view html);
// Replaces named, decimal and hexadecimal character references by their characters.
std::string UnescapeHTML(std::string_view s);

struct Address {
  std::string Name;  // decoded display name; empty when there is none
  std::string Addr;  // local@domain
};
// An RFC 5322 address list (display names, quoted strings, encoded words, comments, the obsolete
// forms, empty elements; a group gives its members); none when it does not parse. ParseAddress
// reads exactly one mailbox. A bare address with a comment takes the comment as its name.
std::optional<std::vector<Address>> ParseAddressList(std::string_view text);
std::optional<Address> ParseAddress(std::string_view text);

// The shown name of an address header: the display name (or a bare address's comment), else the
// address.
std::string DisplayName(std::string_view text);

// The platform's first (sorted) file-name extension for a media type, with its dot; "" when none.
std::string ExtensionFor(std::string_view mediaType);
// The media type of a file-name extension (with its dot, any case), text types with
// "; charset=utf-8"; "" when the tables have none.
std::string TypeByExtension(std::string_view ext);

void to_json(nlohmann::json& j, const Attachment& a);
void to_json(nlohmann::ordered_json& j, const Attachment& a);

}  // namespace ambervale::archive
