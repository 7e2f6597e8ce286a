// Transfer-encoding decoders with the archive's rules for bad input.
#pragma once

#include <string>
#include <string_view>

namespace ambervale::archive {

// Standard-alphabet Base64; CR and LF are skipped. With padded, the input must end in whole
// quanta (with "=" padding); without, "=" is a bad character and a final partial quantum is
// decoded. out receives every byte decoded before the first fault; false on a fault.
bool DecodeBase64(std::string_view in, bool padded, std::string& out);

// Base64 of a body as RFC 2045 reads it: characters outside the alphabet are ignored, the data
// ends at its padding, and a last quantum without padding gives the bytes it holds.
std::string DecodeBase64Lenient(std::string_view in);

// RFC 2045 quoted-printable; bytes outside printable ASCII are kept as written. out receives what was decoded before the first fault; false on one.
bool DecodeQuotedPrintable(std::string_view in, std::string& out);

}  // namespace ambervale::archive
