/*
 * Carries either a value or the reason for a failure back to the caller. A function returns a
 * plain value for success or err(text) for failure, and both convert implicitly to the Result it
 * declares. Callers test ok() before they read, since value() and error() assert that they match
 * the outcome. The void form keeps a flag and an error in place of the variant.
 */
#pragma once

// A small value-or-error type for module boundaries. C++20 has no std::expected,
// and clang's fuzzing builds stay on C++20, so we keep our own.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace util {

// Marks its content as an error, so that Result<std::string> can tell a failure text from a
// success text.
template <typename E>
struct Err {
  E error;
};

template <typename E>
Err(E) -> Err<E>;

inline Err<std::string> err(std::string message) { return Err<std::string>{std::move(message)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : data_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With asserts compiled out, std::get throws std::bad_variant_access when an error is held.
  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  // Told apart by index, not type, since T and E may be the same.
  std::variant<T, E> data_;
};

// Result<void>: success carries nothing.
struct Ok {};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}  // NOLINT
  template <typename F, typename = std::enable_if_t<std::is_convertible_v<F, E>>>
  Result(Err<F> e) : error_(E(std::move(e.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  // Default-constructed on success, so E needs a default constructor here.
  E error_{};
  bool failed_ = false;
};

}  // namespace util
