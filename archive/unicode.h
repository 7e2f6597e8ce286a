// Small pieces shared by the archive's text readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::archive {

// Bytes 0x80–0x9F of windows-1252 (the same table HTML uses for numeric references there).
extern const char32_t kCp1252High[32];

// Appends c as UTF-8 (U+FFFD for values that are not characters).
void AppendRune(std::string& out, char32_t c);

// Bytes read as UTF-8, each run of invalid bytes replaced by one U+FFFD.
std::string ReplaceInvalidRuns(std::string_view s);
// Length of the valid UTF-8 character at s[i], or 0 when the bytes there are not one.
size_t RuneLen(std::string_view s, size_t i);

// Each character mapped to its simple lower case (invalid bytes kept).
std::string LowerUnicode(std::string_view s);

// Bytes in the encoding of a WHATWG label, else of an iconv name, as UTF-8; empty when neither
// knows the label.
std::optional<std::string> ConvertCharset(std::string_view label, std::string_view bytes);

// Whether a label names an encoding of 8-bit text that is not UTF-8 (one that raw bytes can be
// read in when they are not UTF-8).
bool EightBitCharset(std::string_view label);
// Raw 8-bit text whose charset is not declared (header bytes, RFC 6532): UTF-8 when it is valid,
// else in fallback when that is an EightBitCharset, else windows-1252, as mature readers guess.
std::string RawText(std::string_view bytes, std::string_view fallback = {});

}  // namespace ambervale::archive
