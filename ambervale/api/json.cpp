/*
 * Words the errors that point at a broken key in a reply, and supplies the writer's handling of
 * merged objects and text lists.
 */
#include "ambervale/api/json.h"

namespace ambervale::api {

namespace detail {

std::string describe(const Json& v) {
  // The replace handler matters because dump throws on invalid UTF-8 by default.
  std::string s = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // 37 bytes and three dots keep a long value at 40.
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

std::string keyPath(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return path + "." + std::string(key);
}

std::string indexPath(const std::string& path, size_t i) {
  // Only a list at the root has an empty path: index 1 there gives "the reply[1]", under log it
  // gives "log[1]".
  return (path.empty() ? std::string("the reply") : path) + "[" + std::to_string(i) + "]";
}

}  // namespace detail

bool Reader::wrongType(const Json& v, const std::string& path, std::string_view want, std::string* error) {
  *error = path + ": expected " + std::string(want) + ", found " + detail::describe(v);
  return false;
}

void Reader::fail(std::string_view key, std::string_view why) {
  // The first failure is kept; later ones don't overwrite its text.
  if (failed()) return;
  *error_ = detail::keyPath(path_, key) + ": " + std::string(why);
}

Writer& Writer::merge(const Json& other) {
  // On equal keys the merged object wins.
  for (auto it = other.begin(); it != other.end(); ++it) obj_[it.key()] = it.value();
  return *this;
}

Json Writer::value(const QStringList& l) {
  Json a = Json::array();
  for (const auto& s : l) a.push_back(s.toStdString());
  return a;
}

}  // namespace ambervale::api
