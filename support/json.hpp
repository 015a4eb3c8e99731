// The program's own files (projects) as a small tree of JSON values with typed,
// non-throwing lookups; nlohmann-json reads and writes the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivex::support {

class Json {
  public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Json() = default;
    static Json boolean(bool b);
    static Json number(double d);
    static Json string(std::string s);
    static Json array();
    static Json object();

    Type type() const { return type_; }
    bool is_object() const { return type_ == Type::Object; }
    bool is_array() const { return type_ == Type::Array; }

    // Members keep their order of insertion.
    Json& set(const std::string& key, Json value);
    Json& push(Json value);
    const Json* get(const std::string& key) const;
    const std::vector<Json>& items() const { return items_; }

    std::optional<double> as_number() const;
    std::optional<bool> as_bool() const;
    std::optional<std::string> as_string() const;
    // Typed member lookups with a fallback.
    double number_or(const std::string& key, double fallback) const;
    int int_or(const std::string& key, int fallback) const;
    bool bool_or(const std::string& key, bool fallback) const;
    std::string string_or(const std::string& key, const std::string& fallback) const;

    // Indented by `indent` spaces and ended by a line break, or packed on one
    // line for 0. A number is written as its shortest text (support/text's
    // format_shortest: a float's delay 0.07f as 0.07), a whole one without a
    // fraction, one that is not finite as 0. nullopt when a text is not UTF-8.
    std::optional<std::string> dump(int indent = 2) const;
    // nullopt and the reason (with where, as nlohmann says it) on a syntax
    // error, a text that is not UTF-8, a number out of range, or nesting
    // deeper than kMaxDepth.
    static std::optional<Json> parse(std::string_view text, std::string* error);
    static constexpr int kMaxDepth = 64;

  private:
    friend class JsonText;
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;        // array elements, or object values
    std::vector<std::string> keys_;  // object keys, parallel to items_
};

}  // namespace lumivex::support
