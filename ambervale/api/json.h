// The one strict reader and the one writer behind every record the program exchanges with its
// worker. Reading: a required key must be present, not null and of its JSON type (list elements
// included), an optional one that is missing or null is absent, keys a record does not name are
// ignored, and the first failure fails the whole reply with a text naming the key's path.
// Writing: every key of a request is written, also "", false, 0 and [].
// Each record lists its keys once (fieldsOf, below): that one list reads it, writes it and hashes it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include "ambervale/client/request.h"

namespace ambervale::api {

using Json = nlohmann::json;

// A record, or why the reply does not read as it, e.g. `accounts[0].counts.bytes: missing`.
template <class T>
using Decoded = std::expected<T, std::string>;

// The reply of requests whose answer is not read: any payload, and none, reads as one.
using client::EmptyReply;

class Reader;

// One key of a record and the member it is read into and written from.
template <class R, class M>
struct Key {
  std::string_view key;
  M R::*member;
};

// A record's field list: `constexpr auto fieldsOf(const R*)`, found by argument lookup, gives a
// std::tuple of its Keys in order. A std::optional member is an optional key, every other one is
// required. AMBERVALE_API_FIELDS(R, email, path) lists the keys named as their members.
template <class T>
concept Listed = requires { fieldsOf(static_cast<const T*>(nullptr)); };

#define AMBERVALE_API_KEY_NAMED_AS_MEMBER(member) ::ambervale::api::Key{#member, &Self::member},
#define AMBERVALE_API_FIELDS(Record, ...)                                                      \
  [[maybe_unused]] constexpr auto fieldsOf(const Record*) {                                    \
    using Self = Record;                                                                       \
    return std::tuple{NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(AMBERVALE_API_KEY_NAMED_AS_MEMBER, __VA_ARGS__))}; \
  }

// A record read from one JSON object through `void read(Reader&, T&)`, found by argument lookup.
template <class T>
concept Record = requires(Reader& r, T& t) { read(r, t); };

// A record written as one JSON object.
template <class T>
concept Writable = requires(const T& t) {
  { t.toJson() } -> std::same_as<Json>;
};

// A request record: its worker request name, its JSON payload through toJson() and its Reply,
// whose static fromJson reads a payload strictly (the client module's request shape).
using client::NamedRequest;

namespace detail {
std::string describe(const Json& v);  // a short view of a value for an error text
std::string keyPath(const std::string& path, std::string_view key);
std::string indexPath(const std::string& path, size_t i);
}  // namespace detail

// Reads the fields of one JSON object; every failure after the first is ignored.
class Reader {
 public:
  Reader(const Json& obj, std::string path, std::string* error) : obj_(obj), path_(std::move(path)), error_(error) {}

  // A required field.
  template <class T>
  void req(std::string_view key, T& out);
  // An optional field: missing or null leaves it absent; present, it reads as a required one.
  template <class T>
  void opt(std::string_view key, std::optional<T>& out);
  // Fails the reading at key with why (keeps an earlier failure).
  void fail(std::string_view key, std::string_view why);
  bool failed() const { return !error_->empty(); }
  // Reads every key of v's field list.
  template <Listed T>
  void fields(T& v) {
    std::apply([&](const auto&... k) { (field(k.key, v.*k.member), ...); }, fieldsOf(&std::as_const(v)));
  }
  const Json& object() const { return obj_; }
  const std::string& path() const { return path_; }

  // Reads v at path into out; false (and the failure noted) when it does not read.
  template <class T>
  static bool value(const Json& v, const std::string& path, T& out, std::string* error);

 private:
  template <class T>
  void field(std::string_view key, T& out) {
    req(key, out);
  }
  template <class T>
  void field(std::string_view key, std::optional<T>& out) {
    opt(key, out);
  }
  static bool wrongType(const Json& v, const std::string& path, std::string_view want, std::string* error);

  const Json& obj_;
  std::string path_;
  std::string* error_;  // the first failure of the whole reading; empty while none
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct List;
template <class T>
struct IsVector<List<T>> : std::true_type {};

template <class T>
bool Reader::value(const Json& v, const std::string& path, T& out, std::string* error) {
  const std::string& at = path.empty() ? std::string("the reply") : path;
  if (v.is_null()) {
    *error = at + ": null";
    return false;
  }
  if constexpr (std::is_same_v<T, QString>) {
    if (!v.is_string()) return wrongType(v, at, "a text", error);
    out = QString::fromStdString(v.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return wrongType(v, at, "true or false", error);
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, qint64>) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = v.get<int64_t>();
    } else if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return wrongType(v, at, "a 64-bit integer", error);
      out = static_cast<qint64>(v.get<uint64_t>());
    } else if (v.is_number_float()) {
      // A whole number that travelled as a float (1.0) reads; 1.5 does not.
      double d = v.get<double>();
      if (!(d == static_cast<double>(static_cast<int64_t>(d))) || d < -9.2233720368547758e18 ||
          d >= 9.2233720368547758e18) {
        return wrongType(v, at, "an integer", error);
      }
      out = static_cast<qint64>(d);
    } else {
      return wrongType(v, at, "an integer", error);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return wrongType(v, at, "a number", error);
    out = v.get<double>();
  } else if constexpr (std::is_same_v<T, QStringList>) {
    if (!v.is_array()) return wrongType(v, at, "a list", error);
    QStringList list;
    list.reserve(static_cast<qsizetype>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
      QString s;
      if (!value(v[i], detail::indexPath(path, i), s, error)) return false;
      list.push_back(std::move(s));
    }
    out = std::move(list);
  } else if constexpr (std::is_same_v<T, QMap<QString, QString>>) {
    if (!v.is_object()) return wrongType(v, at, "an object", error);
    QMap<QString, QString> map;
    for (auto it = v.begin(); it != v.end(); ++it) {
      QString s;
      if (!value(it.value(), detail::keyPath(path, it.key()), s, error)) return false;
      map.insert(QString::fromStdString(it.key()), std::move(s));
    }
    out = std::move(map);
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return wrongType(v, at, "a list", error);
    T list;
    list.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      typename T::value_type e{};
      if (!value(v[i], detail::indexPath(path, i), e, error)) return false;
      list.push_back(std::move(e));
    }
    out = std::move(list);
  } else {
    static_assert(Record<T>, "no JSON reading for this type");
    if (!v.is_object()) return wrongType(v, at, "an object", error);
    Reader r(v, path, error);
    read(r, out);
    if (r.failed()) return false;
  }
  return true;
}

template <class T>
void Reader::req(std::string_view key, T& out) {
  if (failed()) return;
  auto it = obj_.find(key);
  if (it == obj_.end()) {
    *error_ = detail::keyPath(path_, key) + ": missing";
    return;
  }
  value(*it, detail::keyPath(path_, key), out, error_);
}

template <class T>
void Reader::opt(std::string_view key, std::optional<T>& out) {
  if (failed()) return;
  out.reset();
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return;
  T v{};
  if (value(*it, detail::keyPath(path_, key), v, error_)) out = std::move(v);
}

// Reads a reply payload as T. EmptyReply reads from anything.
template <class T>
Decoded<T> decode(const Json& payload) {
  if constexpr (std::is_same_v<T, EmptyReply>) {
    return EmptyReply{};
  } else {
    std::string error;
    T out{};
    if (!Reader::value(payload, "", out, &error)) return std::unexpected(error);
    return out;
  }
}

// Parses text as JSON first; an empty text is an empty payload (only EmptyReply reads it).
template <class T>
Decoded<T> decode(std::string_view text) {
  if constexpr (std::is_same_v<T, EmptyReply>) {
    return EmptyReply{};
  } else {
    if (text.empty()) return std::unexpected(std::string("the worker answered nothing"));
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("the reply is not JSON"));
    return decode<T>(j);
  }
}

// A reply that is a list of records, read as a whole.
template <class T>
struct List : std::vector<T> {
  using std::vector<T>::vector;
  List() = default;
  explicit List(std::vector<T> v) : std::vector<T>(std::move(v)) {}
  static Decoded<List> fromJson(const Json& j) {
    auto v = decode<std::vector<T>>(j);
    if (!v) return std::unexpected(v.error());
    return List(std::move(*v));
  }
};

// Writes one JSON object; put() replaces a key put before.
class Writer {
 public:
  template <class T>
  Writer& put(std::string_view key, const T& v) {
    obj_[std::string(key)] = value(v);
    return *this;
  }
  // Adds every key of another object beside these.
  Writer& merge(const Json& other);
  // The object of v's field list: every key, an absent optional one left out.
  template <Listed T>
  static Json fields(const T& v) {
    Writer w;
    std::apply([&](const auto&... k) { (w.field(k.key, v.*k.member), ...); }, fieldsOf(&v));
    return w.json();
  }
  Json json() { return std::move(obj_); }  // once, at the end

  static Json value(const QString& s) { return s.toStdString(); }
  static Json value(bool b) { return b; }
  static Json value(qint64 n) { return static_cast<int64_t>(n); }
  static Json value(const QStringList& l);
  template <Writable T>
  static Json value(const T& r) {
    return r.toJson();
  }
  template <class T>
  static Json value(const std::vector<T>& l) {
    Json a = Json::array();
    for (const auto& e : l) a.push_back(value(e));
    return a;
  }

 private:
  template <class T>
  void field(std::string_view key, const T& v) {
    put(key, v);
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& v) {
    if (v) put(key, *v);
  }
  Json obj_ = Json::object();
};

// Hashing that combines fields in order: an optional as a presence marker and its value, a list
// as its length and its elements.
class Hasher {
 public:
  explicit Hasher(size_t seed) : seed_(seed) {}
  template <class T>
  Hasher& operator()(const T& v) {
    if constexpr (IsVector<T>::value) {
      mix(v.size());
      for (const auto& e : v) (*this)(e);
    } else {
      mix(qHash(v, 0));
    }
    return *this;
  }
  template <class T>
  Hasher& operator()(const std::optional<T>& v) {
    mix(v.has_value() ? 1 : 0);
    if (v) (*this)(*v);
    return *this;
  }
  Hasher& operator()(const QStringList& l) {
    mix(static_cast<size_t>(l.size()));
    for (const auto& s : l) mix(qHash(s, 0));
    return *this;
  }
  size_t value() const { return seed_; }
  // Every member of v's field list, in its order.
  template <Listed T>
  static size_t fields(const T& v, size_t seed) {
    Hasher h(seed);
    std::apply([&](const auto&... k) { (h(v.*k.member), ...); }, fieldsOf(&v));
    return h.value();
  }

 private:
  void mix(size_t h) { seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }
  size_t seed_;
};

}  // namespace ambervale::api
