// What every layer of the desktop program's way to its worker shares: the error, the worker's run
// state, the shape of a request record and the strict decoding of a reply payload.
//
// A request record R is any type with
//   static constexpr std::string_view name = "syncNow";       // the worker's request name
//   nlohmann::json toJson() const;    (or a free toJson(const R&) found by lookup)
//   using Reply = SomeReply;          // with
//   static std::expected<SomeReply, E> SomeReply::fromJson(const nlohmann::json&);
// where E is std::string, QString or ZumbrelError (a text becomes a badReply).
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace ambervale::client {

// The one error of the client module. Texts are shown to people as description() gives them.
struct ZumbrelError {
  enum class Kind {
    refused,         // the worker refused the request; text is the worker's own
    alreadyRunning,  // another process holds the worker lock
    badReply,        // a reply that cannot be read as the expected record
    failed,          // any other bridge failure
    notRunning,      // no running worker (the request never reached one)
  };
  Kind kind = Kind::failed;
  QString text;

  static ZumbrelError Refused(QString t) { return {Kind::refused, std::move(t)}; }
  static ZumbrelError AlreadyRunning(QString t) { return {Kind::alreadyRunning, std::move(t)}; }
  static ZumbrelError BadReply(QString t) { return {Kind::badReply, std::move(t)}; }
  static ZumbrelError Failed(QString t) { return {Kind::failed, std::move(t)}; }
  static ZumbrelError NotRunning() { return {Kind::notRunning, {}}; }

  // badReply: "could not read the reply: " + text; notRunning: "the worker is not running";
  // every other kind: the text itself.
  QString description() const;
  bool operator==(const ZumbrelError&) const = default;
};

// The supervisor's run state as the program sees it.
enum class WorkerState { starting, running, restarting, stopped, unknown };
// The state's name ("starting" …); the state named by a text, or none.
QString WorkerStateText(WorkerState s);
std::optional<WorkerState> WorkerStateFromText(QStringView text);

// The reply of requests whose answer is not read: any payload, and an empty one, gives one.
struct EmptyReply {
  static std::expected<EmptyReply, std::string> fromJson(const nlohmann::json&) { return EmptyReply{}; }
  bool operator==(const EmptyReply&) const = default;
};

// A request's payload bytes on their way back: compact JSON, empty when the worker sent none.
using RawReply = std::expected<QByteArray, ZumbrelError>;

namespace detail {
template <class R>
concept HasMemberToJson = requires(const R& r) {
  { r.toJson() } -> std::convertible_to<nlohmann::json>;
};
template <class R>
concept HasFreeToJson = requires(const R& r) {
  { toJson(r) } -> std::convertible_to<nlohmann::json>;
};
template <class T>
concept Decodable = requires(const nlohmann::json& j) {
  { T::fromJson(j).has_value() } -> std::convertible_to<bool>;
};

inline QString errorText(const std::string& s) { return QString::fromStdString(s); }
inline QString errorText(const QString& s) { return s; }
inline QString errorText(const ZumbrelError& e) { return e.text; }
}  // namespace detail

template <class R>
concept NamedRequest = requires {
  { std::string_view(R::name) };
  typename R::Reply;
} && (detail::HasMemberToJson<R> || detail::HasFreeToJson<R>) && detail::Decodable<typename R::Reply>;

// The record as its compact JSON text. Invalid UTF-8 in a text is replaced, never a failure.
std::string DumpJSON(const nlohmann::json& j);

template <NamedRequest R>
std::string EncodeRequest(const R& r) {
  if constexpr (detail::HasMemberToJson<R>) {
    return DumpJSON(nlohmann::json(r.toJson()));
  } else {
    return DumpJSON(nlohmann::json(toJson(r)));
  }
}

// Parses payload bytes; empty bytes and text that is not JSON give badReply.
std::expected<nlohmann::json, ZumbrelError> ParsePayload(const QByteArray& bytes);

// Decodes payload bytes as T. EmptyReply takes anything; any other type needs one JSON value that
// its fromJson accepts, else badReply with the reader's text.
template <class T>
  requires detail::Decodable<T>
std::expected<T, ZumbrelError> DecodeReply(const QByteArray& bytes) {
  if constexpr (std::is_same_v<T, EmptyReply>) {
    return EmptyReply{};
  } else {
    auto j = ParsePayload(bytes);
    if (!j) return std::unexpected(j.error());
    auto v = T::fromJson(*j);
    if (!v.has_value()) {
      auto text = detail::errorText(v.error());
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v.error())>, ZumbrelError>) {
        if (v.error().kind == ZumbrelError::Kind::badReply) return std::unexpected(v.error());
      }
      return std::unexpected(ZumbrelError::BadReply(text));
    }
    return T(std::move(*v));
  }
}

}  // namespace ambervale::client
