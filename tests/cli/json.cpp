#include "json.h"

#include <cstdlib>
#include <stdexcept>

namespace clitest {

const Json& Json::operator[](const std::string& key) const {
    const auto it = members.find(key);
    if (it == members.end()) throw std::out_of_range("no member " + key);
    return it->second;
}

namespace {

class Parser {
public:
    explicit Parser(const std::string& t) : t_(t) {}

    bool Document(Json& out, std::string& error) {
        try {
            Value(out, 0);
            Space();
            if (i_ != t_.size()) Fail("text after the value");
            return true;
        } catch (const std::runtime_error& e) {
            error = std::string(e.what()) + " at offset " + std::to_string(i_);
            return false;
        }
    }

private:
    [[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }
    void Space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
            ++i_;
    }
    bool Take(const char* word) {
        const std::string w(word);
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    void Value(Json& v, int depth) {
        if (depth > 64) Fail("nested too deep");
        Space();
        if (i_ >= t_.size()) Fail("unexpected end");
        const char c = t_[i_];
        if (c == '{') {
            v.type = Json::Object;
            ++i_;
            Space();
            if (i_ < t_.size() && t_[i_] == '}') {
                ++i_;
                return;
            }
            while (true) {
                Space();
                if (i_ >= t_.size() || t_[i_] != '"') Fail("expected a member name");
                std::string key = Str();
                Space();
                if (i_ >= t_.size() || t_[i_] != ':') Fail("expected ':'");
                ++i_;
                if (v.members.count(key)) Fail("duplicate member");
                Value(v.members[key], depth + 1);
                v.order.push_back(key);
                Space();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == '}') {
                    ++i_;
                    return;
                }
                Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.type = Json::Array;
            ++i_;
            Space();
            if (i_ < t_.size() && t_[i_] == ']') {
                ++i_;
                return;
            }
            while (true) {
                v.items.emplace_back();
                Value(v.items.back(), depth + 1);
                Space();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == ']') {
                    ++i_;
                    return;
                }
                Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.type = Json::String;
            v.text = Str();
            return;
        }
        if (Take("true")) {
            v.type = Json::Bool;
            v.boolean = true;
            return;
        }
        if (Take("false")) {
            v.type = Json::Bool;
            return;
        }
        if (Take("null")) return;
        Number(v);
    }
    void Number(Json& v) {
        const size_t from = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        auto digits = [&] {
            const size_t s = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            return i_ - s;
        };
        const size_t intStart = i_;
        const size_t n = digits();
        if (n == 0) Fail("expected a value");
        if (n > 1 && t_[intStart] == '0') Fail("leading zero");
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (digits() == 0) Fail("digits expected after '.'");
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digits() == 0) Fail("digits expected in the exponent");
        }
        v.type = Json::Number;
        v.number = std::strtod(t_.substr(from, i_ - from).c_str(), nullptr);
    }
    std::string Str() {
        ++i_;  // opening quote
        std::string s;
        while (true) {
            if (i_ >= t_.size()) Fail("unterminated string");
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return s;
            if (c < 0x20) Fail("control character in a string");
            if (c != '\\') {
                s.push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= t_.size()) Fail("unterminated escape");
            const char e = t_[i_++];
            switch (e) {
                case '"':
                    s += '"';
                    break;
                case '\\':
                    s += '\\';
                    break;
                case '/':
                    s += '/';
                    break;
                case 'b':
                    s += '\b';
                    break;
                case 'f':
                    s += '\f';
                    break;
                case 'n':
                    s += '\n';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 't':
                    s += '\t';
                    break;
                case 'u': {
                    if (i_ + 4 > t_.size()) Fail("short \\u escape");
                    const unsigned cp =
                        static_cast<unsigned>(std::strtoul(t_.substr(i_, 4).c_str(), nullptr, 16));
                    i_ += 4;
                    if (cp < 0x80) {
                        s.push_back(static_cast<char>(cp));
                    } else if (cp < 0x800) {
                        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else {
                        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                    break;
                }
                default:
                    Fail("unknown escape");
            }
        }
    }

    const std::string& t_;
    size_t i_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, Json& out, std::string& error) {
    out = Json();
    return Parser(text).Document(out, error);
}

}  // namespace clitest
