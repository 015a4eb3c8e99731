#include "support/json.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace lumivex::support {

Json Json::boolean(bool b) {
    Json j;
    j.type_ = Type::Bool;
    j.bool_ = b;
    return j;
}
Json Json::number(double d) {
    Json j;
    j.type_ = Type::Number;
    j.number_ = d;
    return j;
}
Json Json::string(std::string s) {
    Json j;
    j.type_ = Type::String;
    j.string_ = std::move(s);
    return j;
}
Json Json::array() {
    Json j;
    j.type_ = Type::Array;
    return j;
}
Json Json::object() {
    Json j;
    j.type_ = Type::Object;
    return j;
}

Json& Json::set(const std::string& key, Json value) {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return items_[i] = std::move(value);
    keys_.push_back(key);
    items_.push_back(std::move(value));
    return items_.back();
}

Json& Json::push(Json value) {
    items_.push_back(std::move(value));
    return items_.back();
}

const Json* Json::get(const std::string& key) const {
    if (type_ != Type::Object) return nullptr;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &items_[i];
    return nullptr;
}

std::optional<double> Json::as_number() const {
    return type_ == Type::Number ? std::optional<double>(number_) : std::nullopt;
}
std::optional<bool> Json::as_bool() const {
    return type_ == Type::Bool ? std::optional<bool>(bool_) : std::nullopt;
}
std::optional<std::string> Json::as_string() const {
    return type_ == Type::String ? std::optional<std::string>(string_) : std::nullopt;
}

double Json::number_or(const std::string& key, double fallback) const {
    const Json* v = get(key);
    auto n = v ? v->as_number() : std::nullopt;
    return n ? *n : fallback;
}
int Json::int_or(const std::string& key, int fallback) const {
    double d = number_or(key, fallback);
    return std::isfinite(d) && d > -2e9 && d < 2e9 ? static_cast<int>(d) : fallback;
}
bool Json::bool_or(const std::string& key, bool fallback) const {
    const Json* v = get(key);
    auto b = v ? v->as_bool() : std::nullopt;
    return b ? *b : fallback;
}
std::string Json::string_or(const std::string& key, const std::string& fallback) const {
    const Json* v = get(key);
    auto s = v ? v->as_string() : std::nullopt;
    return s ? *s : fallback;
}

// Between the tree and nlohmann's documents.
class JsonText {
  public:
    using Doc = nlohmann::ordered_json;

    static Doc to_doc(const Json& j) {
        switch (j.type_) {
            case Json::Type::Null:
                return nullptr;
            case Json::Type::Bool:
                return j.bool_;
            case Json::Type::Number:
                return number(j.number_);
            case Json::Type::String:
                return j.string_;
            case Json::Type::Array: {
                Doc a = Doc::array();
                for (const Json& item : j.items_) a.push_back(to_doc(item));
                return a;
            }
            case Json::Type::Object: {
                Doc o = Doc::object();
                for (size_t i = 0; i < j.items_.size(); ++i) o[j.keys_[i]] = to_doc(j.items_[i]);
                return o;
            }
        }
        return nullptr;
    }

  private:
    static Doc number(double d) {
        if (!std::isfinite(d)) return 0;
        // Whole numbers as integers, so "1" rather than "1.0".
        if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && !(d == 0 && std::signbit(d)))
            return static_cast<int64_t>(d);
        // nlohmann writes the shortest text of a double; the double of our own
        // shortest text makes a float's value short too.
        return parse_double(format_shortest(d)).value_or(d);
    }
};

namespace {

// Builds the tree from nlohmann's reading of the text, one event at a time:
// no document of nlohmann's in between, and no recursion, however deep the
// text nests before it is refused.
class TreeBuilder : public nlohmann::json_sax<JsonText::Doc> {
  public:
    explicit TreeBuilder(Json* root) : root_(root) {}

    bool null() override { return add(Json()); }
    bool boolean(bool b) override { return add(Json::boolean(b)); }
    bool number_integer(number_integer_t n) override {
        return add(Json::number(static_cast<double>(n)));
    }
    bool number_unsigned(number_unsigned_t n) override {
        return add(Json::number(static_cast<double>(n)));
    }
    bool number_float(number_float_t d, const string_t&) override { return add(Json::number(d)); }
    bool string(string_t& s) override { return add(Json::string(std::move(s))); }
    bool binary(binary_t&) override { return false; }  // never in a JSON text
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const JsonText::Doc::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 27:
        // syntax error ...": the name in brackets is of no use to a reader.
        error_ = ex.what();
        const size_t name_end = error_.find("] ");
        if (name_end != std::string::npos) error_.erase(0, name_end + 2);
        if (error_.find(" line ") == std::string::npos)
            error_ += " at byte " + std::to_string(position);
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // The document itself, an array's next element or an object's member
    // under the last key. Only the innermost open container grows, so the
    // pointers to the open ones stay valid.
    Json& place(Json value) {
        if (open_.empty()) return *root_ = std::move(value);
        Json& parent = *open_.back();
        return parent.is_array() ? parent.push(std::move(value))
                                 : parent.set(key_, std::move(value));
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (open_.size() >= static_cast<size_t>(Json::kMaxDepth)) {
            error_ = "nesting deeper than " + std::to_string(Json::kMaxDepth) + " levels";
            return false;
        }
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json* root_;
    std::vector<Json*> open_;
    std::string key_;
    std::string error_;
};

}  // namespace

std::optional<std::string> Json::dump(int indent) const {
    try {
        std::string out = JsonText::to_doc(*this).dump(indent > 0 ? indent : -1, ' ', false,
                                                       JsonText::Doc::error_handler_t::strict);
        if (indent > 0) out.push_back('\n');
        return out;
    } catch (const JsonText::Doc::exception&) {
        // The one failure of writing: a text that is not UTF-8.
        return std::nullopt;
    }
}

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
    Json root;
    TreeBuilder builder(&root);
    if (!JsonText::Doc::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = builder.error().empty() ? "not JSON" : builder.error();
        return std::nullopt;
    }
    return root;
}

}  // namespace lumivex::support
