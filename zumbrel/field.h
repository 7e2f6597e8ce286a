// Reading the fields of a request record from its JSON object: the one rule every record of the
// worker protocol follows, whichever module declares the record.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace zumbrel {

namespace detail {
// Throws for a text anywhere in v that holds NUL: a path or name cut at it would check one thing
// and store another.
void refuseNUL(const nlohmann::json& v, const char* key);
// v as an integer of [min, max]; throws for a fraction, an exponent form or a number out of range.
int64_t strictInteger(const nlohmann::json& v, const char* key, int64_t min, int64_t max);
}  // namespace detail

// Reads `key` of a request object into out; a missing key or null leaves out alone. Throws the
// JSON library's error for a value of the wrong type, and for a text holding NUL or an integer
// field given a number that is not an integer in its range.
template <class T>
void Field(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  detail::refuseNUL(*it, key);
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    static_assert(sizeof(T) <= sizeof(int64_t) && std::is_signed_v<T>, "integer fields are signed");
    out = static_cast<T>(detail::strictInteger(*it, key, std::numeric_limits<T>::min(),
                                               std::numeric_limits<T>::max()));
  } else {
    it->get_to(out);
  }
}

}  // namespace zumbrel
