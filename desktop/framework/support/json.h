// A small JSON value: what the page sends with a command and what a command answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace framework {

class Json {
  public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;  // members in document order

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool value) : value_(value) {}
    Json(double value) : value_(value) {}
    Json(int value) : value_(static_cast<double>(value)) {}
    Json(const char* value) : value_(std::string(value)) {}
    Json(std::string value) : value_(std::move(value)) {}
    Json(Array value) : value_(std::move(value)) {}
    Json(Object value) : value_(std::move(value)) {}

    bool is_null() const { return value_.index() == 0; }
    bool is_bool() const { return value_.index() == 1; }
    bool is_number() const { return value_.index() == 2; }
    bool is_string() const { return value_.index() == 3; }
    bool is_array() const { return value_.index() == 4; }
    bool is_object() const { return value_.index() == 5; }

    bool as_bool() const { return std::get<1>(value_); }
    double as_number() const { return std::get<2>(value_); }
    const std::string& as_string() const { return std::get<3>(value_); }
    const Array& as_array() const { return std::get<4>(value_); }
    const Object& as_object() const { return std::get<5>(value_); }

    // The member of an object with this name (the last one when repeated), else null.
    const Json* find(std::string_view name) const;

    // Parses one JSON text (RFC 8259) with surrounding white space; nothing on error.
    static std::optional<Json> parse(std::string_view text);
    // Serialises compactly; strings are escaped so that the text is valid JSON and
    // safe to embed in a script (U+2028, U+2029 and "<" escaped too).
    std::string dump() const;

    bool operator==(const Json& other) const = default;

  private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_{nullptr};
};

// A JSON string literal for text (also a valid script string literal).
std::string json_quote(std::string_view text);

}  // namespace framework
