// A value or the short reason it could not be made, for the platform layer.
//
// The engine's operations report 1/0 as the system defines; inside the platform layer a
// failure carries a one-line reason ("registry.db: database is locked") so that the command
// line can print it. No exceptions cross a module boundary.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace bl {

// The failure side of an Expected: Expected<T> e = Failure{"no such key"};
template <typename E = std::string>
struct FailureOf {
  E error;
};
using Failure = FailureOf<std::string>;

template <typename T, typename E = std::string>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  Expected(FailureOf<E> failure) : error_(std::move(failure.error)) {}

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // The reason; meaningful only when there is no value.
  const E& error() const { return error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

// Success, or the reason for a failure.
template <typename E>
class Expected<void, E> {
 public:
  Expected() = default;
  Expected(FailureOf<E> failure) : failed_(true), error_(std::move(failure.error)) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Expected<void>;

}  // namespace bl
