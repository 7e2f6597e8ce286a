// Reading the provider's list pages while keeping each element as the exact bytes it sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ambervale::google {

struct RawPage {
  std::vector<std::string> items;  // each element of the items member, byte for byte
  std::string nextPageToken;
  std::string nextSyncToken;
};

// Decodes an answer that must be one JSON object. The items member (a list of objects) and the
// two token texts are taken when present; a member that is missing or of another shape leaves
// its field empty.
Result<RawPage> ReadRawPage(std::string_view body, std::string_view itemsKey);

}  // namespace ambervale::google
