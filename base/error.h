// Errors as values: a text, an optional cause, an optional typed payload and, for sentinels,
// an identity that survives wrapping.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace ambervale {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A sentinel: an error compared by identity with Is, wherever it sits in a chain.
  static Error Sentinel(std::string text);

  // An error that carries a typed payload, found again with As<T>.
  template <class T>
  static Error WithPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.payload_ = std::make_shared<const std::any>(std::move(payload));
    return e;
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // Returns a copy whose cause is c (keeps this error's text, payload and identity).
  Error withCause(const Error& c) const;
  Error withText(std::string text) const;

  // Walks the chain, this error first.
  bool is(const Error& sentinel) const;
  template <class T>
  const T* as() const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->payload_) {
        if (const T* p = std::any_cast<T>(e->payload_.get())) return p;
      }
    }
    return nullptr;
  }
  // This error's own payload of type T, its causes' left out.
  template <class T>
  const T* payloadAs() const {
    return payload_ ? std::any_cast<T>(payload_.get()) : nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> payload_;
  std::shared_ptr<const int> id_;  // set on sentinels only
};

template <class T = void>
using Result = std::expected<T, Error>;

inline bool Is(const Error& err, const Error& sentinel) { return err.is(sentinel); }
template <class T>
const T* As(const Error& err) {
  return err.as<T>();
}

// errno as a payload, for callers that must tell ENOENT from the rest.
struct Errno {
  int code = 0;
};
// The SQLite result code of a failed database call, as a payload.
struct SqliteCode {
  int code = 0;
};
// "<what>: <strerror>" with the errno kept as payload.
Error SystemError(std::string_view what, int code);

namespace detail {
template <class T>
void pickCause(const Error*& found, const T& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Error>) {
    if (!found) found = &v;
  }
}
}  // namespace detail

// Formats a text; the first Error among the arguments becomes the cause, its text where the format
// puts it.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  const Error* cause = nullptr;
  (detail::pickCause(cause, args), ...);
  Error e(fmt::format(f, std::forward<Args>(args)...));
  if (cause) return e.withCause(*cause);
  return e;
}

// Errorf as an unexpected value, for `return Fail(...)` in functions returning Result.
template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Errorf(f, std::forward<Args>(args)...));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace ambervale

template <>
struct fmt::formatter<ambervale::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const ambervale::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
