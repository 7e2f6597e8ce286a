// A stand-in for std::expected for the fuzz build only: clang 14 cannot compile the <expected>
// of the installed libstdc++. Force-included (-include) before anything else; enough of the
// interface for this project's code, nothing more.
#pragma once

#include <version>
#if !defined(__cpp_lib_expected)
#include <exception>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that expected can tell it from a result even when both have the
// same type.
template <class E>
class unexpected {
 public:
  template <class Err = E>
  constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
// Deduces by value, so std::unexpected(r.error()) gets the plain error type without const or
// reference, and a string literal would give a pointer.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() when there is none. It carries a fixed text and not the error, which has to be
// read through error().
template <class E>
class bad_expected_access : public exception {
 public:
  const char* what() const noexcept override { return "bad expected access"; }
};

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Holds either the result, at index 0 of the variant, or the error, at index 1. Access goes by
// index and not by type, so T and E may be the same.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  // A default-made expected is a success holding a default T, and exists only where T can be made
  // that way.
  constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  expected& operator=(const expected&) = default;
  expected& operator=(expected&&) = default;
  // Not explicit, so a function can return a plain T. The first two conditions leave copies, moves
  // and the in_place form to their own constructors; the last keeps out arguments that T cannot be
  // built from.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>)
  constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // G need not be E: it is enough that E can be constructed from it.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(std::in_place_t, A&&... a) : v_(std::in_place_index<0>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // std::get checks the index, so using * or -> on an error throws std::bad_variant_access, where
  // value() throws bad_expected_access.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>();
    return std::get<0>(v_);
  }
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>();
    return std::get<0>(v_);
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access<E>();
    return std::get<0>(std::move(v_));
  }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  constexpr T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }
  // On a temporary the held value is moved out instead of copied.
  template <class U>
  constexpr T value_or(U&& d) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
  }
  // Destroys whatever was held, value or error, and leaves a success.
  template <class... A>
  T& emplace(A&&... a) {
    v_.template emplace<0>(std::forward<A>(a)...);
    return **this;
  }

 private:
  std::variant<T, E> v_;
};

// Success has nothing to store, so a flag stands in for the variant and an E is present at all
// times. E must therefore be default constructible, which the general form does not ask.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr expected() noexcept = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : has_(false), e_(u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : has_(false), e_(std::move(u).error()) {}
  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!has_) throw bad_expected_access<E>();
  }
  // The flag is not looked at: on a success this gives the default E, where the general form would
  // throw.
  constexpr const E& error() const& { return e_; }
  constexpr E& error() & { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  bool has_ = true;
  E e_{};
};

}  // namespace std
#endif
