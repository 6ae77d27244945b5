// UTF-8 <-> UTF-16 for the whole tree: the library, the stand-ins, the tool,
// the tests and the benchmarks. Header-only, so that every shared library and
// program compiles its own copy and none of them exports or imports it.
//
// Ill-formed input is one of: a UTF-8 byte that cannot start a sequence, a
// truncated sequence, an overlong form (C0 AE for '.'), a surrogate encoded in
// UTF-8 (ED A0 80), a code point above U+10FFFF (F4 90 80 80), and in UTF-16
// a high surrogate not followed by a low one or a low surrogate on its own.
// Every caller says what it wants then:
//   Strict   the conversion fails; for names of files, which a substitute
//            character would turn into the name of some other file;
//   Replace  U+FFFD for each maximal ill-formed subpart (the practice Unicode
//            recommends, chapter 3), for text that is only shown.
// Noncharacters (U+FFFE, U+FDD0, ...) are scalar values and pass. U+0000 is a
// character like any other; only the overloads for NUL-terminated input stop
// at the first one.
#ifndef RYLSCENE_COMMON_UTF_H
#define RYLSCENE_COMMON_UTF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ryl::utf {

enum class Policy { Strict, Replace };

inline constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsScalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// One step of a decoder: the code point at the front of the input and how
// many units it took. An ill-formed start reads as U+FFFD with valid false
// and the length of its maximal subpart, never 0.
struct Decoded {
    char32_t value;
    size_t length;
    bool valid;
};

// The code point at the front of text, which must not be empty.
constexpr Decoded DecodeUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1, true};
    // The well-formed sequences: the second byte's range depends on the lead
    // (that is what rules out overlong forms, surrogates and values above
    // U+10FFFF), every later byte is 80..BF.
    size_t trail;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (size_t i = 1; i <= trail; ++i) {
        if (i >= text.size()) return {kReplacement, i, false};
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < lo || b > hi) return {kReplacement, i, false};
        value = (value << 6) | (b & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    return {value, trail + 1, true};
}

// The code point at the front of text (16-bit units: char16_t, or wchar_t
// on Windows), which must not be empty.
template <class Unit>
constexpr Decoded DecodeUtf16(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2, "UTF-16 code units are 16 bits");
    const char32_t first = static_cast<uint16_t>(text[0]);
    if (first < 0xD800 || first > 0xDFFF) return {first, 1, true};
    if (first <= 0xDBFF && text.size() > 1) {
        const char32_t second = static_cast<uint16_t>(text[1]);
        if (second >= 0xDC00 && second <= 0xDFFF)
            return {0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), 2, true};
    }
    return {kReplacement, 1, false};
}

// Appends a scalar value; anything else is written as U+FFFD, so that the
// output is always well-formed.
inline void AppendUtf8(std::string& out, char32_t c) {
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <class Unit>
void AppendUtf16(std::basic_string<Unit>& out, char32_t c) {
    static_assert(sizeof(Unit) == 2, "UTF-16 code units are 16 bits");
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x10000) {
        out += static_cast<Unit>(c);
    } else {
        c -= 0x10000;
        out += static_cast<Unit>(0xD800 + (c >> 10));
        out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    }
}

namespace detail {

// The one loop of both directions: decode a step, keep or refuse what is
// ill-formed, encode.
template <class Out, class In, class Decode, class Append>
std::optional<Out> Transcode(std::basic_string_view<In> text, Policy policy, Decode decode,
                             Append append) {
    Out out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (!d.valid && policy == Policy::Strict) return std::nullopt;
        append(out, d.value);
        text.remove_prefix(d.length);
    }
    return out;
}

}  // namespace detail

// UTF-8 to UTF-16 in the unit type asked for (WCHAR for the interfaces).
// Strict: nullopt on ill-formed input. Replace: never nullopt.
template <class Unit = char16_t>
std::optional<std::basic_string<Unit>> ToUtf16(std::string_view text, Policy policy) {
    return detail::Transcode<std::basic_string<Unit>>(text, policy, DecodeUtf8, AppendUtf16<Unit>);
}

// UTF-16 to UTF-8. Strict: nullopt on an unpaired surrogate. Replace: never
// nullopt.
template <class Unit>
std::optional<std::string> ToUtf8(std::basic_string_view<Unit> text, Policy policy) {
    return detail::Transcode<std::string>(text, policy, DecodeUtf16<Unit>, AppendUtf8);
}

template <class Unit>
std::optional<std::string> ToUtf8(const std::basic_string<Unit>& text, Policy policy) {
    return ToUtf8(std::basic_string_view<Unit>(text), policy);
}

// NUL-terminated UTF-16, as the interfaces pass it (not null).
template <class Unit>
std::optional<std::string> ToUtf8(const Unit* text, Policy policy) {
    return ToUtf8(std::basic_string_view<Unit>(text), policy);
}

}  // namespace ryl::utf

#endif
