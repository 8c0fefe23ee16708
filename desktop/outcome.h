// What the shell's operations return: a value, or a message for the user (a whole
// sentence that callers pass on unchanged, in the end to the page).
#pragma once

#include <string>
#include <utility>
#include <variant>

template <typename T>
class Outcome {
  public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(std::string message) {
        return Outcome(std::in_place_index<1>, std::move(message));
    }

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const std::string& message() const { return std::get<1>(state_); }

  private:
    template <std::size_t index, typename V>
    Outcome(std::in_place_index_t<index> which, V&& v) : state_(which, std::forward<V>(v)) {}

    std::variant<T, std::string> state_;
};
