// Reading provider JSON by field name with the strictness of a typed decoder: a missing key or a
// null leaves the field empty, a value of another type fails the whole record.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ambervale::archive::jsonfield {

using Json = nlohmann::json;

inline const Json* find(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

inline bool str(const Json& o, const char* key, std::string& out) {
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

inline bool boolean(const Json& o, const char* key, bool& out) {
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

template <class Int>
bool integer(const Json& o, const char* key, Int& out) {
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_number_integer()) return false;
  out = v->get<Int>();
  return true;
}

// An object member: null or missing gives nullptr with success.
inline bool object(const Json& o, const char* key, const Json*& out) {
  out = nullptr;
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_object()) return false;
  out = v;
  return true;
}

// Calls each(element) for every element of an array member whose elements are objects; a null
// element reads as an empty object.
template <class F>
bool list(const Json& o, const char* key, F each) {
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  static const Json empty = Json::object();
  for (const Json& e : *v) {
    if (e.is_null()) {
      if (!each(empty)) return false;
      continue;
    }
    if (!e.is_object()) return false;
    if (!each(e)) return false;
  }
  return true;
}

// An array of strings (null elements read as empty texts).
inline bool strings(const Json& o, const char* key, std::vector<std::string>& out) {
  const Json* v = find(o, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  for (const Json& e : *v) {
    if (e.is_null()) { out.emplace_back(); continue; }
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// Parses text into an object; false for invalid JSON or a non-object.
inline bool parseObject(std::string_view text, Json& out) {
  out = Json::parse(text, nullptr, false);
  return out.is_object();
}

}  // namespace ambervale::archive::jsonfield
