/*
 * Parses whole numbers, turns milliseconds and frame counts into clock-style text, and quotes
 * strings for JSON and CSV. The functions are independent of each other and keep no state. Bad
 * input to the parser gives an empty optional, while the time functions fall back to a usable
 * value.
 */
#include "text.h"

#include <cstdio>

namespace cli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to 12 digits, so that no sum below can overflow.
std::optional<int64_t> Digits(const std::string& s) {
    if (s.empty() || s.size() > 12) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

std::optional<int64_t> ParseInteger(const std::string& text, int64_t lo, int64_t hi) {
    std::string digits = text;
    bool negative = false;
    // The sign is only taken off when lo allows negatives; otherwise it stays and Digits rejects
    // the text.
    if (!digits.empty() && digits[0] == '-' && lo < 0) {
        negative = true;
        digits = digits.substr(1);
    }
    const auto v = Digits(digits);
    if (!v) return std::nullopt;
    const int64_t value = negative ? -*v : *v;
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

std::string FormatTime(int64_t ms) {
    const bool negative = ms < 0;
    // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
    // in the signed type.
    const uint64_t a = negative ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(a / 3600000),
                  static_cast<unsigned long long>(a / 60000 % 60),
                  static_cast<unsigned long long>(a / 1000 % 60),
                  static_cast<unsigned long long>(a % 1000));
    return buf;
}

int64_t FrameAt(int64_t ms, int64_t num, int64_t den) {
    // A rate that is not positive gives frame 0 and keeps the division below from dividing by
    // zero.
    if (num <= 0 || den <= 0) return 0;
    // 128-bit product: a long file at a high rate overflows 64 bits.
    const __int128 p = static_cast<__int128>(ms) * num;
    const __int128 d = static_cast<__int128>(den) * 1000;
    __int128 q = p / d;
    // Division truncates toward zero, so a negative quotient with a remainder goes one lower: -1
    // ms at 25/1 is -25 / 1000, which truncates to 0 and becomes frame -1.
    if ((p % d != 0) && ((p < 0) != (d < 0))) --q;
    return static_cast<int64_t>(q);
}

std::string FormatTimecode(int64_t frame, int64_t base) {
    if (base <= 0) base = 1;
    if (frame < 0) frame = 0;
    // Frame 100 at base 24 has ff = 4 and total = 4 seconds: 00:00:04:04.
    const int64_t ff = frame % base;
    const int64_t total = frame / base;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld",
                  static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                  static_cast<long long>(total % 60), static_cast<long long>(ff));
    return buf;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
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
                // c is unsigned, so the bytes of UTF-8 sequences (0x80 and up) do not land here
                // and are copied unchanged.
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out.push_back(c);
    }
    out += '"';
    return out;
}

}  // namespace cli
