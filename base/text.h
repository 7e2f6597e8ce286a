// Texts that must match byte for byte: quoting, durations, RFC 3339 times, URL and HTML escapes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace ambervale {

// A double-quoted text: quotes, backslashes and control characters escaped with a backslash, bytes
// that are no UTF-8 as \xNN.
std::string Quote(std::string_view s);

// A duration as "1h0m0s", "1m30s", "1.5s", "250ms", "0s" (Go's Duration text).
std::string FormatDuration(std::chrono::nanoseconds d);

// RFC 3339 with fraction digits only as needed; "Z" for UTC.
std::string FormatRFC3339(Time t, int offsetSeconds);
std::string FormatRFC3339UTC(Time t);
// In the process's local zone (the zero time stays in UTC).
std::string FormatRFC3339Local(Time t);
// The local zone's offset from UTC at t, in seconds.
int LocalOffset(Time t);
Result<Time> ParseRFC3339(std::string_view s);

// Days since 1970-01-01 from a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// Query values: space as "+", all but A–Z a–z 0–9 - _ . ~ as %XX.
std::string QueryEscape(std::string_view s);
// Path segments: all but A–Z a–z 0–9 - _ . ~ $ & + : = @ as %XX.
std::string PathEscape(std::string_view s);
// &amp; &#39; &lt; &gt; &#34;
std::string HTMLEscape(std::string_view s);
// "503 Service Unavailable"; unknown codes give the number and "status code N".
std::string StatusLine(int code);
std::string_view StatusText(int code);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);
bool IsValidUTF8(std::string_view s);
// The longest prefix of at most n bytes that ends on a character boundary.
std::string_view CutUTF8(std::string_view s, size_t n);

std::string ToLowerASCII(std::string_view s);
// Unicode case mapping to lower case (invalid UTF-8 is replaced first).
std::string ToLowerUnicode(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view s);

}  // namespace ambervale
