// Error values of the whole system. A command's error is exactly `message()`: either a
// composed "code: detail" text, whose code callers branch on, or a plain sentence (SQLite
// and OS messages pass through unchanged, and have no code).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tess {

class Error {
 public:
  // "code: detail", e.g. coded("doc_not_found", "Document not found").
  static Error coded(std::string_view code, std::string_view detail);
  // A message used as it stands.
  static Error text(std::string message);

  const std::string& message() const { return message_; }
  // The lowercase snake_case text before the first colon, or empty when the message
  // does not start with such a code.
  std::string_view code() const;

  bool operator==(const Error&) const = default;

 private:
  explicit Error(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

// A value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT

  static Status ok_status() { return Status(); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

inline Status ok_status() { return Status(); }

namespace internal {
inline Error take_error(Status&& s) { return std::move(s).error(); }
template <typename T>
Error take_error(Result<T>&& r) {
  return std::move(r).error();
}
}  // namespace internal

}  // namespace tess

#define TESS_CONCAT_INNER(a, b) a##b
#define TESS_CONCAT(a, b) TESS_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function.
#define TESS_TRY(expr)                                            \
  do {                                                            \
    auto&& tess_try_value_ = (expr);                              \
    if (!tess_try_value_.ok())                                    \
      return ::tess::internal::take_error(std::move(tess_try_value_)); \
  } while (0)

#define TESS_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()

// `TESS_ASSIGN_OR_RETURN(auto x, f());` binds the value or returns the error.
#define TESS_ASSIGN_OR_RETURN(lhs, expr) \
  TESS_ASSIGN_OR_RETURN_IMPL(TESS_CONCAT(tess_result_, __LINE__), lhs, expr)
