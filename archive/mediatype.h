// Media types with parameters (RFC 2045 and RFC 2231), read strictly: bad parameters are an error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ambervale::archive {

struct MediaType {
  std::string type;  // lower case, without parameters
  std::map<std::string, std::string> params;  // names lower case
};

// Parses "type/subtype; name=value; ..." (also a bare disposition such as "attachment").
// Continued and encoded RFC 2231 parameters are joined and decoded from their charset as bodies
// are (ToUTF8); a value in plain ASCII is kept whatever its label.
Result<MediaType> ParseMediaType(std::string_view v);

}  // namespace ambervale::archive
