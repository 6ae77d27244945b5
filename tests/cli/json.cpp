/*
 * Reads a JSON text into a tree of Json nodes by recursive descent, in one pass with no separate
 * token stage. ParseJson clears the result and hands the text to a Parser, whose methods share one
 * cursor, i_, and move it past whatever they accept. Value picks the rule from the next character
 * and calls itself for members and elements. A syntax error at any depth is thrown through Fail
 * and turned into a false return with a message in Document.
 */
#include "json.h"

#include <cstdlib>
#include <stdexcept>

#include "common/utf.h"

namespace clitest {

const Json& Json::operator[](const std::string& key) const {
    // A lookup with find never adds a member, so a misspelt key throws instead of reading as null.
    // A node that isn't an object has no members and throws too.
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
            // JSON text is UTF-8; the tool must not write anything else.
            if (!ryl::utf::ToUtf16(t_, ryl::utf::Policy::Strict)) Fail("not UTF-8");
            // The UTF-8 check comes first, so the rest can copy string bytes unchecked; its own
            // failure reports offset 0, as the cursor hasn't moved.
            Value(out, 0);
            Space();
            if (i_ != t_.size()) Fail("text after the value");
            return true;
        } catch (const std::runtime_error& e) {
            // The offset is where the cursor stood when Fail was called, which can be just past
            // the offending character: Str and Hex4 step over a byte before judging it.
            error = std::string(e.what()) + " at offset " + std::to_string(i_);
            return false;
        }
    }

private:
    [[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }
    char16_t Hex4() {
        // One length check covers all four reads below.
        if (i_ + 4 > t_.size()) Fail("short \\u escape");
        char16_t unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = t_[i_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) Fail("bad \\u escape");
            // Shifts in one hex digit at a time: 00e9 gives 0, 0, 14, then 14 * 16 + 9 = 233. Four
            // digits reach at most 0xFFFF, so the unit can't overflow.
            unit = static_cast<char16_t>(unit * 16 + digit);
        }
        return unit;
    }
    void Space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
            ++i_;
    }
    bool Take(const char* word) {
        const std::string w(word);
        // A mismatch leaves the cursor alone, so the caller can try the next word.
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    void Value(Json& v, int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so a value
        // inside 64 arrays still parses and one inside 65 fails.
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
                // Must precede members[key] below, which would create the entry or reuse the
                // earlier one.
                if (v.members.count(key)) Fail("duplicate member");
                Value(v.members[key], depth + 1);
                // The map sorts its keys, so this list alone keeps the order of the text.
                v.order.push_back(key);
                Space();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    // Back at the top a name is required, so a comma before the closing brace
                    // fails.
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
                // The reference stays valid during the recursion, which grows only the child's own
                // vectors, not this one.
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
        // Nothing to set: the node is still as constructed, and its type starts as Null.
        if (Take("null")) return;
        // Anything else lands here, stray characters included: in "[1,]" the bracket after the
        // comma fails with "expected a value".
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
        // A lone 0 passes, as in 0.5 or -0, while 01 has two digits and fails.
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
            // Unsigned, because bytes of 0x80 and up could be negative as plain char and would
            // then fail the control character test.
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
                    // A character outside the BMP is a pair of escapes.
                    std::u16string units(1, Hex4());
                    if (units[0] >= 0xD800 && units[0] <= 0xDBFF && t_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        units += Hex4();
                    }
                    const auto utf8 = ryl::utf::ToUtf8(units, ryl::utf::Policy::Strict);
                    if (!utf8) Fail("unpaired surrogate in a \\u escape");
                    s += *utf8;
                    break;
                }
                default:
                    Fail("unknown escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& t_;
    size_t i_ = 0;
};

}  // namespace

bool ParseJson(const std::string& text, Json& out, std::string& error) {
    // Value relies on a fresh node, since it appends to items and never resets fields. After a
    // failure, out holds whatever was parsed up to the error.
    out = Json();
    return Parser(text).Document(out, error);
}

}  // namespace clitest
