// Media types with parameters (RFC 2045 and RFC 2231). The type must be one; a parameter that
// cannot be read is passed over and the rest kept.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambervale::archive {

struct MediaType {
  std::string type;  // lower case, without parameters
  std::map<std::string, std::string> params;  // names lower case
  // Parameters given twice with different values; params keeps the first.
  std::set<std::string> ambiguous;
};

// Parses "type/subtype; name=value; ..." (also a bare disposition such as "attachment").
// Continued and encoded RFC 2231 parameters are joined and decoded from their charset as bodies
// are (ToUTF8); a value in plain ASCII is kept whatever its label.
Result<MediaType> ParseMediaType(std::string_view v);

}  // namespace ambervale::archive
