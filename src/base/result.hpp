// Errors are values: every fallible operation returns a Result.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantorel {

// A type of its own for errors lets Result tell an error from a value even when T and E are the
// same type.
template <class E>
struct Failure {
  E error;
};

// Wraps an error so that it converts into any Result<T, E>.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  // The decayed type makes the Failure own its error: an lvalue is copied and an rvalue moved, so
  // no reference to a local escapes through a return.
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Constructing by index, not by type, stays unambiguous when T and E are the same.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Accepts any error E can be built from, so fail("text") converts into a Result whose E is
  // std::string.
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure)  // NOLINT(google-explicit-constructor)
      : data_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first. Where asserts are compiled out, std::get still throws
  // std::bad_variant_access on a failed result.
  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  // Chosen for an rvalue Result, so std::move(r).value() moves the value out instead of copying
  // it.
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(data_); }
  const E& error() const& { assert(!ok()); return std::get<1>(data_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// With no value to hold, success is simply the default-constructed state, and `return {};` reports
// it.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure)  // NOLINT(google-explicit-constructor)
      : error_(std::in_place, E(std::move(failure.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(failed_); return error_.value; }
  const E& error() const& { assert(failed_); return error_.value; }
  E&& error() && { assert(failed_); return std::move(error_.value); }

 private:
  // A success holds an E too, so E must be default-constructible here. The in_place tag keeps the
  // forwarding constructor from being picked for an ordinary copy or move of a Slot.
  struct Slot {
    Slot() = default;
    template <class... A>
    explicit Slot(std::in_place_t, A&&... a) : value(std::forward<A>(a)...) {}
    E value{};
  };
  Slot error_{};
  bool failed_ = false;
};

}  // namespace vantorel

// Returns early from the enclosing function when `expr` (a Result) failed.
#define VANTOREL_TRY(expr)                                    \
  do {                                                        \
    auto&& vantorel_try_result_ = (expr);                     \
    if (!vantorel_try_result_.ok())                           \
      return ::vantorel::fail(std::move(vantorel_try_result_).error()); \
  } while (false)
