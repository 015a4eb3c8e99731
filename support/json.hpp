// A small JSON reader and writer for the program's own files (projects).
#pragma once

#include <map>
#include <memory>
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

    std::string dump(int indent = 2) const;
    // nullopt and a message with the byte offset on a syntax error.
    static std::optional<Json> parse(std::string_view text, std::string* error);

  private:
    void dump_to(std::string& out, int indent, int depth) const;
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;        // array elements, or object values
    std::vector<std::string> keys_;  // object keys, parallel to items_
};

}  // namespace lumivex::support
