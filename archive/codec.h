// Transfer-encoding decoders with the archive's rules for bad input.
#pragma once

#include <string>
#include <string_view>

namespace ambervale::archive {

// Standard-alphabet Base64; CR and LF are skipped. With padded, the input must end in whole
// quanta (with "=" padding); without, "=" is a bad character and a final partial quantum is
// decoded. out receives every byte decoded before the first fault; false on a fault.
bool DecodeBase64(std::string_view in, bool padded, std::string& out);

// RFC 2045 quoted-printable. out receives what was decoded before the first fault; false on one.
bool DecodeQuotedPrintable(std::string_view in, std::string& out);

}  // namespace ambervale::archive
