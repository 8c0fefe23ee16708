// Outcome of a framework operation: a value, or an error with a description.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace framework {

struct Error {
    std::string message;
};

// Holds either a value (index 0) or an Error (index 1). value() and error() use std::get, which
// throws std::bad_variant_access in the other state, so check ok() first.
template <typename T>
class Result {
  public:
    // These constructors are implicit, so a function can return a T or Error{...} directly.
    Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : value_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(value_); }
    const T& value() const { return std::get<0>(value_); }
    T* operator->() { return &value(); }
    T& operator*() { return value(); }
    const Error& error() const { return std::get<1>(value_); }

  private:
    std::variant<T, Error> value_;
};

// Success, or an error.
class Status {
  public:
    Status() = default;
    // A default-constructed Status is success, and an Error converts to failure implicitly.
    // error() may be called only on a failure.
    Status(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

}  // namespace framework
