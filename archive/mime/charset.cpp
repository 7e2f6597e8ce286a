// Character sets by their WHATWG labels, else by iconv's names, converted to UTF-8 (iconv
// underneath, ICU for HZ).
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "archive/mime/mime.h"
#include "archive/unicode.h"
#include "base/text.h"

namespace ambervale::archive {

namespace {

// Text in a named character set becomes UTF-8 here. A label is trimmed, lower-cased and looked up
// in one fixed table, and the row's Kind picks the decoder; a label without a row is offered to
// iconv under its own name. Byte-order marks are looked at before the label's decoder runs, so
// they outrank the label. ConvertCharset returns no value when it finds no way to decode, while
// ToUTF8 and RawText build on it and fall back so that they return text whatever the label. The
// lookup table is built on first use and only read afterwards.
enum class Kind { UTF8, Cp1252, Iconv, HZ, Replacement, UserDefined };

// iconvName is null for the kinds that do not go through iconv, so kind has to be checked before
// the name is read.
struct Encoding {
  Kind kind;
  const char* iconvName;  // for Kind::Iconv
};

// One row of the table. The label must be written in lower case without surrounding blanks, since
// the lookup folds what it is asked for and not the rows.
struct Label {
  const char* label;
  Encoding enc;
};

constexpr Encoding kUTF8{Kind::UTF8, nullptr};
constexpr Encoding kCp1252{Kind::Cp1252, nullptr};
constexpr Encoding kReplacement{Kind::Replacement, nullptr};
constexpr Encoding kUserDefined{Kind::UserDefined, nullptr};
constexpr Encoding kHZ{Kind::HZ, nullptr};
// Keeps the pointer and copies nothing, so the argument must outlive the table; the string
// literals passed below do.
constexpr Encoding iconvOf(const char* n) { return {Kind::Iconv, n}; }

// Many labels name a narrower set than the one used to read them: "iso-8859-1" and "ascii" are
// read as windows-1252, "gb2312" as GBK, "iso-8859-9" as CP1254. Senders often mislabel the wider
// set as the narrower one, and the extra characters would be lost otherwise.
const Label kLabels[] = {
    {"unicode-1-1-utf-8", kUTF8}, {"unicode11utf8", kUTF8}, {"unicode20utf8", kUTF8},
    {"utf-8", kUTF8}, {"utf8", kUTF8}, {"x-unicode20utf8", kUTF8},
    {"866", iconvOf("IBM866")}, {"cp866", iconvOf("IBM866")}, {"csibm866", iconvOf("IBM866")},
    {"ibm866", iconvOf("IBM866")},
    {"csisolatin2", iconvOf("ISO-8859-2")}, {"iso-8859-2", iconvOf("ISO-8859-2")},
    {"iso-ir-101", iconvOf("ISO-8859-2")}, {"iso8859-2", iconvOf("ISO-8859-2")},
    {"iso88592", iconvOf("ISO-8859-2")}, {"iso_8859-2", iconvOf("ISO-8859-2")},
    {"iso_8859-2:1987", iconvOf("ISO-8859-2")}, {"l2", iconvOf("ISO-8859-2")},
    {"latin2", iconvOf("ISO-8859-2")},
    {"csisolatin3", iconvOf("ISO-8859-3")}, {"iso-8859-3", iconvOf("ISO-8859-3")},
    {"iso-ir-109", iconvOf("ISO-8859-3")}, {"iso8859-3", iconvOf("ISO-8859-3")},
    {"iso88593", iconvOf("ISO-8859-3")}, {"iso_8859-3", iconvOf("ISO-8859-3")},
    {"iso_8859-3:1988", iconvOf("ISO-8859-3")}, {"l3", iconvOf("ISO-8859-3")},
    {"latin3", iconvOf("ISO-8859-3")},
    {"csisolatin4", iconvOf("ISO-8859-4")}, {"iso-8859-4", iconvOf("ISO-8859-4")},
    {"iso-ir-110", iconvOf("ISO-8859-4")}, {"iso8859-4", iconvOf("ISO-8859-4")},
    {"iso88594", iconvOf("ISO-8859-4")}, {"iso_8859-4", iconvOf("ISO-8859-4")},
    {"iso_8859-4:1988", iconvOf("ISO-8859-4")}, {"l4", iconvOf("ISO-8859-4")},
    {"latin4", iconvOf("ISO-8859-4")},
    {"csisolatincyrillic", iconvOf("ISO-8859-5")}, {"cyrillic", iconvOf("ISO-8859-5")},
    {"iso-8859-5", iconvOf("ISO-8859-5")}, {"iso-ir-144", iconvOf("ISO-8859-5")},
    {"iso8859-5", iconvOf("ISO-8859-5")}, {"iso88595", iconvOf("ISO-8859-5")},
    {"iso_8859-5", iconvOf("ISO-8859-5")}, {"iso_8859-5:1988", iconvOf("ISO-8859-5")},
    {"arabic", iconvOf("ISO-8859-6")}, {"asmo-708", iconvOf("ISO-8859-6")},
    {"csiso88596e", iconvOf("ISO-8859-6")}, {"csiso88596i", iconvOf("ISO-8859-6")},
    {"csisolatinarabic", iconvOf("ISO-8859-6")}, {"ecma-114", iconvOf("ISO-8859-6")},
    {"iso-8859-6", iconvOf("ISO-8859-6")}, {"iso-8859-6-e", iconvOf("ISO-8859-6")},
    {"iso-8859-6-i", iconvOf("ISO-8859-6")}, {"iso-ir-127", iconvOf("ISO-8859-6")},
    {"iso8859-6", iconvOf("ISO-8859-6")}, {"iso88596", iconvOf("ISO-8859-6")},
    {"iso_8859-6", iconvOf("ISO-8859-6")}, {"iso_8859-6:1987", iconvOf("ISO-8859-6")},
    {"csisolatingreek", iconvOf("ISO-8859-7")}, {"ecma-118", iconvOf("ISO-8859-7")},
    {"elot_928", iconvOf("ISO-8859-7")}, {"greek", iconvOf("ISO-8859-7")},
    {"greek8", iconvOf("ISO-8859-7")}, {"iso-8859-7", iconvOf("ISO-8859-7")},
    {"iso-ir-126", iconvOf("ISO-8859-7")}, {"iso8859-7", iconvOf("ISO-8859-7")},
    {"iso88597", iconvOf("ISO-8859-7")}, {"iso_8859-7", iconvOf("ISO-8859-7")},
    {"iso_8859-7:1987", iconvOf("ISO-8859-7")}, {"sun_eu_greek", iconvOf("ISO-8859-7")},
    {"csiso88598e", iconvOf("ISO-8859-8")}, {"csisolatinhebrew", iconvOf("ISO-8859-8")},
    {"hebrew", iconvOf("ISO-8859-8")}, {"iso-8859-8", iconvOf("ISO-8859-8")},
    {"iso-8859-8-e", iconvOf("ISO-8859-8")}, {"iso-ir-138", iconvOf("ISO-8859-8")},
    {"iso8859-8", iconvOf("ISO-8859-8")}, {"iso88598", iconvOf("ISO-8859-8")},
    {"iso_8859-8", iconvOf("ISO-8859-8")}, {"iso_8859-8:1988", iconvOf("ISO-8859-8")},
    {"visual", iconvOf("ISO-8859-8")},
    {"csiso88598i", iconvOf("ISO-8859-8")}, {"iso-8859-8-i", iconvOf("ISO-8859-8")},
    {"logical", iconvOf("ISO-8859-8")},
    {"csisolatin6", iconvOf("ISO-8859-10")}, {"iso-8859-10", iconvOf("ISO-8859-10")},
    {"iso-ir-157", iconvOf("ISO-8859-10")}, {"iso8859-10", iconvOf("ISO-8859-10")},
    {"iso885910", iconvOf("ISO-8859-10")}, {"l6", iconvOf("ISO-8859-10")},
    {"latin6", iconvOf("ISO-8859-10")},
    {"iso-8859-13", iconvOf("ISO-8859-13")}, {"iso8859-13", iconvOf("ISO-8859-13")},
    {"iso885913", iconvOf("ISO-8859-13")},
    {"iso-8859-14", iconvOf("ISO-8859-14")}, {"iso8859-14", iconvOf("ISO-8859-14")},
    {"iso885914", iconvOf("ISO-8859-14")},
    {"csisolatin9", iconvOf("ISO-8859-15")}, {"iso-8859-15", iconvOf("ISO-8859-15")},
    {"iso8859-15", iconvOf("ISO-8859-15")}, {"iso885915", iconvOf("ISO-8859-15")},
    {"iso_8859-15", iconvOf("ISO-8859-15")}, {"l9", iconvOf("ISO-8859-15")},
    {"iso-8859-16", iconvOf("ISO-8859-16")},
    {"cskoi8r", iconvOf("KOI8-R")}, {"koi", iconvOf("KOI8-R")}, {"koi8", iconvOf("KOI8-R")},
    {"koi8-r", iconvOf("KOI8-R")}, {"koi8_r", iconvOf("KOI8-R")},
    {"koi8-ru", iconvOf("KOI8-U")}, {"koi8-u", iconvOf("KOI8-U")},
    {"csmacintosh", iconvOf("MACINTOSH")}, {"mac", iconvOf("MACINTOSH")},
    {"macintosh", iconvOf("MACINTOSH")}, {"x-mac-roman", iconvOf("MACINTOSH")},
    {"dos-874", iconvOf("CP874")}, {"iso-8859-11", iconvOf("CP874")},
    {"iso8859-11", iconvOf("CP874")}, {"iso885911", iconvOf("CP874")},
    {"tis-620", iconvOf("CP874")}, {"windows-874", iconvOf("CP874")},
    {"cp1250", iconvOf("CP1250")}, {"windows-1250", iconvOf("CP1250")},
    {"x-cp1250", iconvOf("CP1250")},
    {"cp1251", iconvOf("CP1251")}, {"windows-1251", iconvOf("CP1251")},
    {"x-cp1251", iconvOf("CP1251")},
    {"ansi_x3.4-1968", kCp1252}, {"ascii", kCp1252}, {"cp1252", kCp1252}, {"cp819", kCp1252},
    {"csisolatin1", kCp1252}, {"ibm819", kCp1252}, {"iso-8859-1", kCp1252},
    {"iso-ir-100", kCp1252}, {"iso8859-1", kCp1252}, {"iso88591", kCp1252},
    {"iso_8859-1", kCp1252}, {"iso_8859-1:1987", kCp1252}, {"l1", kCp1252},
    {"latin1", kCp1252}, {"us-ascii", kCp1252}, {"windows-1252", kCp1252},
    {"x-cp1252", kCp1252},
    {"cp1253", iconvOf("CP1253")}, {"windows-1253", iconvOf("CP1253")},
    {"x-cp1253", iconvOf("CP1253")},
    {"cp1254", iconvOf("CP1254")}, {"csisolatin5", iconvOf("CP1254")},
    {"iso-8859-9", iconvOf("CP1254")}, {"iso-ir-148", iconvOf("CP1254")},
    {"iso8859-9", iconvOf("CP1254")}, {"iso88599", iconvOf("CP1254")},
    {"iso_8859-9", iconvOf("CP1254")}, {"iso_8859-9:1989", iconvOf("CP1254")},
    {"l5", iconvOf("CP1254")}, {"latin5", iconvOf("CP1254")},
    {"windows-1254", iconvOf("CP1254")}, {"x-cp1254", iconvOf("CP1254")},
    {"cp1255", iconvOf("CP1255")}, {"windows-1255", iconvOf("CP1255")},
    {"x-cp1255", iconvOf("CP1255")},
    {"cp1256", iconvOf("CP1256")}, {"windows-1256", iconvOf("CP1256")},
    {"x-cp1256", iconvOf("CP1256")},
    {"cp1257", iconvOf("CP1257")}, {"windows-1257", iconvOf("CP1257")},
    {"x-cp1257", iconvOf("CP1257")},
    {"cp1258", iconvOf("CP1258")}, {"windows-1258", iconvOf("CP1258")},
    {"x-cp1258", iconvOf("CP1258")},
    {"x-mac-cyrillic", iconvOf("MAC-CYRILLIC")}, {"x-mac-ukrainian", iconvOf("MAC-CYRILLIC")},
    {"chinese", iconvOf("GBK")}, {"csgb2312", iconvOf("GBK")}, {"csiso58gb231280", iconvOf("GBK")},
    {"gb2312", iconvOf("GBK")}, {"gb_2312", iconvOf("GBK")}, {"gb_2312-80", iconvOf("GBK")},
    {"gbk", iconvOf("GBK")}, {"iso-ir-58", iconvOf("GBK")}, {"x-gbk", iconvOf("GBK")},
    {"gb18030", iconvOf("GB18030")},
    {"big5", iconvOf("BIG5-HKSCS")}, {"big5-hkscs", iconvOf("BIG5-HKSCS")},
    {"cn-big5", iconvOf("BIG5-HKSCS")}, {"csbig5", iconvOf("BIG5-HKSCS")},
    {"x-x-big5", iconvOf("BIG5-HKSCS")},
    {"cseucpkdfmtjapanese", iconvOf("EUC-JP")}, {"euc-jp", iconvOf("EUC-JP")},
    {"x-euc-jp", iconvOf("EUC-JP")},
    {"csiso2022jp", iconvOf("ISO-2022-JP")}, {"iso-2022-jp", iconvOf("ISO-2022-JP")},
    {"csshiftjis", iconvOf("CP932")}, {"ms932", iconvOf("CP932")}, {"ms_kanji", iconvOf("CP932")},
    {"shift-jis", iconvOf("CP932")}, {"shift_jis", iconvOf("CP932")}, {"sjis", iconvOf("CP932")},
    {"windows-31j", iconvOf("CP932")}, {"x-sjis", iconvOf("CP932")},
    {"cseuckr", iconvOf("CP949")}, {"csksc56011987", iconvOf("CP949")},
    {"euc-kr", iconvOf("CP949")}, {"iso-ir-149", iconvOf("CP949")}, {"korean", iconvOf("CP949")},
    {"ks_c_5601-1987", iconvOf("CP949")}, {"ks_c_5601-1989", iconvOf("CP949")},
    {"ksc5601", iconvOf("CP949")}, {"ksc_5601", iconvOf("CP949")},
    {"windows-949", iconvOf("CP949")},
    // The web reads these as one replacement character, for its filters' sake (their escapes
    // hide markup); mail readers decode them, and so does this one: the page gets UTF-8.
    {"csiso2022kr", iconvOf("ISO-2022-KR")}, {"iso-2022-kr", iconvOf("ISO-2022-KR")},
    {"iso-2022-cn", iconvOf("ISO-2022-CN")}, {"iso-2022-cn-ext", iconvOf("ISO-2022-CN-EXT")},
    {"hz-gb-2312", kHZ},
    {"replacement", kReplacement},
    {"unicodefffe", iconvOf("UTF-16BE")}, {"utf-16be", iconvOf("UTF-16BE")},
    {"csunicode", iconvOf("UTF-16LE")}, {"iso-10646-ucs-2", iconvOf("UTF-16LE")},
    {"ucs-2", iconvOf("UTF-16LE")}, {"unicode", iconvOf("UTF-16LE")},
    {"unicodefeff", iconvOf("UTF-16LE")}, {"utf-16", iconvOf("UTF-16LE")},
    {"utf-16le", iconvOf("UTF-16LE")},
    {"x-user-defined", kUserDefined},
};

// Gives the table's entry for a label, or null when there is none, as for an empty label. The
// pointer leads into a map that is never freed or changed, so callers may keep it.
const Encoding* find(std::string_view label) {
  // Initialised once, even when several threads arrive together, and never deleted, so lookups
  // still work while other statics are being destroyed.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, Encoding>();
    // The keys are views of the string literals, not copies. If a label stood in two rows, emplace
    // would keep the first.
    for (const auto& l : kLabels) m->emplace(l.label, l.enc);
    return m;
  }();
  // Labels are matched after trimming ASCII white space and folding ASCII case.
  std::string key = ToLowerASCII(TrimSpace(label));
  auto it = table->find(key);
  return it == table->end() ? nullptr : &it->second;
}

// Cannot fail: each of the 256 byte values has a character. Byte 0x80 becomes U+20AC (three bytes
// of UTF-8), and 0xE9 is its own code point, U+00E9 (two bytes).
std::string cp1252(std::string_view bytes) {
  std::string out;
  // A guess at the size: a quarter more than the input suits mostly ASCII text, and the string
  // grows by itself beyond that.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    // char may be signed; without the cast 0xE9 would be negative and pass the ASCII test below.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch;
    else if (c < 0xA0) AppendRune(out, kCp1252High[c - 0x80]);
    else AppendRune(out, c);
  }
  return out;
}

// HZ (RFC 1843), which glibc's iconv does not know, through ICU: a sequence it does not define
// becomes U+FFFD. Empty when ICU has no converter for it.
std::optional<std::string> hz(std::string_view bytes) {
  // ICU takes lengths as int32_t. The limit keeps both casts below in range, including the size
  // with its extra unit.
  if (bytes.size() > static_cast<size_t>(INT32_MAX / 2)) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cv = ucnv_open("HZ-GB-2312", &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Every character takes at least one byte: one UTF-16 unit per byte is room enough.
  std::u16string units(bytes.size() + 1, u'\0');
  // The extra unit leaves room for the terminating NUL that ICU writes when it fits. n counts the
  // units written without it.
  int32_t n = ucnv_toUChars(cv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  // Closed before err is looked at, so the converter is released on the failing path too.
  ucnv_close(cv);
  if (U_FAILURE(err)) return std::nullopt;
  std::string out;
  // Just the first n units are text; the rest of the buffer is zero filling.
  icu::UnicodeString(units.data(), n).toUTF8String(out);
  return out;
}

// A name that iconv may be asked to open: letters, digits and the punctuation of charset names,
// never a "/" (which would name its error handling).
bool iconvName(std::string_view name) {
  // An empty name is turned down before iconv can give it a meaning of its own, and the length is
  // bounded because the name comes from the message.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // isalnum is defined for unsigned char values, hence the cast. With "/" refused,
    // "latin1//IGNORE" does not get through to change how iconv treats bad input.
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.:+()", c)) return false;
  }
  return true;
}

// Converts with iconv; a sequence the encoding does not define becomes U+FFFD and the reading goes
// on one byte later, as the web's decoders do. Empty when the converter cannot be opened.
std::optional<std::string> viaIconv(const char* from, std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  // iconv_open reports failure with this value, not with null; there is nothing to close then.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Four bytes of output for each byte of input, and some slack, so that growing the buffer is
  // rare. The string is used as raw storage and cut to its real length at the end.
  out.resize(bytes.size() * 4 + 16);
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t oLeft = out.size();
  while (inLeft > 0) {
    // iconv moves both pointers and lowers both counts as far as it got, even when it fails, so
    // the next round resumes exactly there.
    size_t rc = ::iconv(cd, &in, &inLeft, &o, &oLeft);
    // Any result but -1 means that the whole input was consumed.
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // resize may move the buffer, which would leave o dangling. The offset is taken first and
      // the pointer and the room left are worked out again from it. The input position stays, so
      // the same sequence is tried again.
      size_t used = static_cast<size_t>(o - out.data());
      out.resize(out.size() * 2);
      o = out.data() + used;
      oLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (a cut sequence at the end): one replacement, skip one byte.
    if (oLeft < 3) {
      size_t used = static_cast<size_t>(o - out.data());
      out.resize(out.size() * 2);
      o = out.data() + used;
      oLeft = out.size() - used;
    }
    // In GB18030 the cut sequence 81 30 81 gives U+FFFD for the first byte, then "0" for 0x30 read
    // afresh, then U+FFFD for the last byte.
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    oLeft -= 3;
    // Stepping over a byte guarantees progress; without it iconv would stop at the same place for
    // ever.
    ++in;
    --inLeft;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (ISO-2022-JP).
  if (oLeft < 16) {
    size_t used = static_cast<size_t>(o - out.data());
    out.resize(out.size() + 16);
    o = out.data() + used;
    oLeft = out.size() - used;
  }
  ::iconv(cd, nullptr, nullptr, &o, &oLeft);
  // Drops the unused tail, which would otherwise show as NUL bytes after the text.
  out.resize(static_cast<size_t>(o - out.data()));
  ::iconv_close(cd);
  return out;
}

// A byte-order mark at the start is dropped: UTF-8's whatever the label says (no text begins
// with "ï»¿"), and for a UTF-16 label either of UTF-16's, which then names the byte order.
std::optional<std::string> byBOM(std::string_view bytes, bool utf16) {
  // The rest is read as UTF-8 and repaired, so a mark followed by bad bytes still gives valid
  // text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return ReplaceInvalidRuns(bytes.substr(3));
  // Under other labels FE FF and FF FE are ordinary bytes, "þÿ" and "ÿþ" in windows-1252, and must
  // stay in the text.
  if (!utf16) return std::nullopt;
  // The mark beats the label: FE FF 00 41 labelled "utf-16le" is read big-endian and gives "A".
  if (bytes.starts_with("\xFE\xFF")) return viaIconv("UTF-16BE", bytes.substr(2));
  if (bytes.starts_with("\xFF\xFE")) return viaIconv("UTF-16LE", bytes.substr(2));
  return std::nullopt;
}

}  // namespace

// Answers for the table alone. A name that just iconv knows gives false here, though
// ConvertCharset may still convert it.
bool KnownCharset(std::string_view label) { return find(label) != nullptr; }

// No value means that the bytes could not be decoded under this label; an empty string is a
// successful result for empty input. Bad sequences are no failure, as the decoders put U+FFFD in
// their place.
std::optional<std::string> ConvertCharset(std::string_view label, std::string_view bytes) {
  const Encoding* e = find(label);
  if (!e) {
    // A label the web does not know (UTF-7, UTF-32, the DOS code pages, CP932): what iconv knows
    // by that name, without the byte-order mark that some of its decoders keep.
    std::string_view name = TrimSpace(label);
    if (!iconvName(name)) return std::nullopt;
    // The view need not end in a NUL, so the name is copied; the copy lives until the call
    // returns.
    auto out = viaIconv(std::string(name).c_str(), bytes);
    // The mark is looked for after conversion, when it is EF BB BF whatever the source encoding
    // was.
    if (out && out->starts_with("\xEF\xBB\xBF")) out->erase(0, 3);
    return out;
  }
  // kind is tested first because a string_view must not be made from the null iconvName of the
  // other kinds. The prefix matches both byte orders.
  const bool utf16 = e->kind == Kind::Iconv && std::string_view(e->iconvName).starts_with("UTF-16");
  if (auto s = byBOM(bytes, utf16)) return s;
  switch (e->kind) {
    case Kind::UTF8:
      return ReplaceInvalidRuns(bytes);
    case Kind::Cp1252:
      return cp1252(bytes);
    case Kind::Replacement:
      // The whole input, however long, collapses to a single U+FFFD.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Kind::UserDefined: {
      std::string out;
      for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // ASCII stays, and the upper half moves to the private use area: 0x80 becomes U+F780 and
        // 0xFF becomes U+F7FF.
        AppendRune(out, c < 0x80 ? c : 0xF780 + (c - 0x80));
      }
      return out;
    }
    case Kind::Iconv:
      return viaIconv(e->iconvName, bytes);
    case Kind::HZ:
      return hz(bytes);
  }
  // Each Kind returns inside the switch; this covers a value outside the enumeration and a Kind
  // added without a case.
  return std::nullopt;
}

// For a label in the table the Kind decides, without opening a converter.
bool EightBitCharset(std::string_view label) {
  if (const Encoding* e = find(label)) return e->kind == Kind::Cp1252 || e->kind == Kind::Iconv;
  // A name only iconv knows: UTF-7 and UTF-32 are no 8-bit text.
  std::string name = ToLowerASCII(TrimSpace(label));
  if (name.starts_with("utf") || !iconvName(name)) return false;
  // Opened just to learn whether iconv knows the name, and closed at once.
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  ::iconv_close(cd);
  return true;
}

// Text with no declared charset. UTF-8 is tried before the fallback because other 8-bit text
// rarely happens to be valid UTF-8: C3 A9 stays "é" even with the fallback "iso-8859-2", while a
// lone E9 goes to the fallback, or to windows-1252 when there is none. Bytes that pass the test
// are returned unchanged.
std::string RawText(std::string_view bytes, std::string_view fallback) {
  if (IsValidUTF8(bytes)) return std::string(bytes);
  if (!fallback.empty() && EightBitCharset(fallback)) {
    if (auto s = ConvertCharset(fallback, bytes)) return *s;
  }
  return cp1252(bytes);
}

// Never fails: what cannot be decoded under its label is read as UTF-8, with U+FFFD for the bad
// runs.
std::string ToUTF8(std::string_view charset, std::string_view bytes) {
  std::string name = ToLowerASCII(TrimSpace(charset));
  // "us-ascii" is caught here before the table can turn it into windows-1252, so 8-bit bytes under
  // that label are read as UTF-8: C3 A9 gives "é", and a lone E9 gives U+FFFD. The label "ascii"
  // is not caught and does go through the table.
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii") {
    if (auto s = byBOM(bytes, false)) return *s;
    return ReplaceInvalidRuns(bytes);
  }
  if (auto s = ConvertCharset(name, bytes)) return *s;
  return ReplaceInvalidRuns(bytes);
}

}  // namespace ambervale::archive
