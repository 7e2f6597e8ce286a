/*
 * Checks a parsed JSON value before Field stores it, throwing std::invalid_argument with the
 * member's key in the message.
 */
#include "zumbrel/field.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace zumbrel::detail {

void refuseNUL(const nlohmann::json& v, const char* key) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>().find('\0') != std::string::npos) {
      throw std::invalid_argument(fmt::format("member {} holds a NUL character", key));
    }
  } else if (v.is_structured()) {
    for (const auto& x : v) refuseNUL(x, key);
  }
}

int64_t strictInteger(const nlohmann::json& v, const char* key, int64_t min, int64_t max) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // The parser stores integers without a minus sign as unsigned, so max alone is compared; this
    // relies on min being zero or below.
    if (u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= min && i <= max) return i;
  } else if (!v.is_number()) {
    throw std::invalid_argument(fmt::format("member {} is {}, not a number", key, v.type_name()));
  }
  // Fractions and integers out of range end here: with int32_t limits, 2147483648 fails against
  // max and falls through.
  throw std::invalid_argument(fmt::format("member {} is {}, not an integer from {} to {}", key, v.dump(), min, max));
}

}  // namespace zumbrel::detail
