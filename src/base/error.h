#pragma once
// Error values: a platform failure travels up as one of these until a command
// turns it into its JSON error event.

#include <optional>
#include <string>
#include <variant>

namespace vesk {

struct Error {
  std::string message;  // the sentence a person reads, used to complete event messages
  // Access to the screen was refused (a dialog cancelled or left unanswered):
  // the caller's answer is a permission error, not a failure to start.
  bool accessRefused = false;
};

// A value or the error that prevented it.
template <class T, class E = Error>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(E error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success or the error that prevented it.
using Status = std::optional<Error>;

}  // namespace vesk
