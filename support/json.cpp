#include "support/json.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

namespace {

void dump_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void newline(std::string& out, int indent, int depth) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * depth), ' ');
}

}  // namespace

void Json::dump_to(std::string& out, int indent, int depth) const {
    switch (type_) {
        case Type::Null:
            out += "null";
            break;
        case Type::Bool:
            out += bool_ ? "true" : "false";
            break;
        case Type::Number: {
            char buf[32];
            // Enough digits that a double reads back the same.
            std::snprintf(buf, sizeof buf, "%.17g", std::isfinite(number_) ? number_ : 0.0);
            // Prefer the short form when it reads back the same.
            char shorter[32];
            std::snprintf(shorter, sizeof shorter, "%.15g", number_);
            out += std::strtod(shorter, nullptr) == number_ ? shorter : buf;
            break;
        }
        case Type::String:
            dump_string(out, string_);
            break;
        case Type::Array:
        case Type::Object: {
            const bool obj = type_ == Type::Object;
            out.push_back(obj ? '{' : '[');
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i) out.push_back(',');
                newline(out, indent, depth + 1);
                if (obj) {
                    dump_string(out, keys_[i]);
                    out += indent > 0 ? ": " : ":";
                }
                items_[i].dump_to(out, indent, depth + 1);
            }
            if (!items_.empty()) newline(out, indent, depth);
            out.push_back(obj ? '}' : ']');
            break;
        }
    }
}

std::string Json::dump(int indent) const {
    std::string out;
    dump_to(out, indent, 0);
    if (indent > 0) out.push_back('\n');
    return out;
}

namespace {

class Parser {
  public:
    explicit Parser(std::string_view t) : t_(t) {}

    std::optional<Json> document(std::string* error) {
        auto v = value(0);
        skip_ws();
        if (v && pos_ != t_.size()) fail("unexpected text after the value");
        if (!error_.empty()) {
            if (error) *error = error_ + " at byte " + std::to_string(pos_);
            return std::nullopt;
        }
        return v;
    }

  private:
    void fail(const char* what) {
        if (error_.empty()) error_ = what;
    }
    void skip_ws() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t'))
            ++pos_;
    }
    bool literal(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::optional<Json> value(int depth) {
        if (depth > 64) {
            fail("nesting too deep");
            return std::nullopt;
        }
        skip_ws();
        if (pos_ >= t_.size()) {
            fail("unexpected end");
            return std::nullopt;
        }
        char c = t_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            auto s = string();
            if (!s) return std::nullopt;
            return Json::string(*s);
        }
        if (literal("true")) return Json::boolean(true);
        if (literal("false")) return Json::boolean(false);
        if (literal("null")) return Json();
        return number();
    }

    std::optional<Json> number() {
        size_t start = pos_;
        if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
        while (pos_ < t_.size() &&
               ((t_[pos_] >= '0' && t_[pos_] <= '9') || t_[pos_] == '.' || t_[pos_] == 'e' ||
                t_[pos_] == 'E' || t_[pos_] == '+' || t_[pos_] == '-'))
            ++pos_;
        std::string text(t_.substr(start, pos_ - start));
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(d)) {
            pos_ = start;
            fail("not a value");
            return std::nullopt;
        }
        return Json::number(d);
    }

    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    std::optional<unsigned> hex4() {
        if (pos_ + 4 > t_.size()) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = t_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> string() {
        ++pos_;  // the opening quote
        std::string out;
        while (pos_ < t_.size()) {
            char c = t_[pos_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= t_.size()) break;
            char e = t_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) {
                        fail("bad \\u escape");
                        return std::nullopt;
                    }
                    unsigned code = *cp;
                    if (code >= 0xD800 && code < 0xDC00 && literal("\\u")) {
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                            fail("bad surrogate pair");
                            return std::nullopt;
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    utf8(out, code);
                    break;
                }
                default:
                    fail("bad escape");
                    return std::nullopt;
            }
        }
        fail("unterminated string");
        return std::nullopt;
    }

    std::optional<Json> array(int depth) {
        ++pos_;
        Json a = Json::array();
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == ']') {
            ++pos_;
            return a;
        }
        for (;;) {
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            a.push(std::move(*v));
            skip_ws();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == ']') {
                ++pos_;
                return a;
            }
            fail("expected ',' or ']'");
            return std::nullopt;
        }
    }

    std::optional<Json> object(int depth) {
        ++pos_;
        Json o = Json::object();
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == '}') {
            ++pos_;
            return o;
        }
        for (;;) {
            skip_ws();
            if (pos_ >= t_.size() || t_[pos_] != '"') {
                fail("expected a member name");
                return std::nullopt;
            }
            auto key = string();
            if (!key) return std::nullopt;
            skip_ws();
            if (pos_ >= t_.size() || t_[pos_] != ':') {
                fail("expected ':'");
                return std::nullopt;
            }
            ++pos_;
            auto v = value(depth + 1);
            if (!v) return std::nullopt;
            o.set(*key, std::move(*v));
            skip_ws();
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < t_.size() && t_[pos_] == '}') {
                ++pos_;
                return o;
            }
            fail("expected ',' or '}'");
            return std::nullopt;
        }
    }

    std::string_view t_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
    return Parser(text).document(error);
}

}  // namespace lumivex::support
