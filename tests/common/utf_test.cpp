// The UTF-8 / UTF-16 codec every part of the tree uses: ill-formed input
// under both policies, all scalar values both ways, and the decoder checked
// byte by byte against the table of well-formed UTF-8 sequences.
#include "common/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rylscene/types.h"

namespace {

using ryl::utf::Policy;
using WString = std::basic_string<WCHAR>;

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out;
}

std::string Hex(const WString& units) {
    std::string out;
    char buf[8];
    for (WCHAR u : units) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

WString Units(std::initializer_list<uint16_t> list) {
    WString out;
    for (uint16_t u : list) out += static_cast<WCHAR>(u);
    return out;
}

constexpr uint16_t R = 0xFFFD;

// A code point for messages (streams take no char32_t).
std::string CodePoint(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool wellFormed;
    WString replaced;  // what Replace gives; Strict gives the same when well-formed
};

// Unicode's practice: one U+FFFD for each maximal subpart, i.e. each start of
// a well-formed sequence that goes wrong, or each byte that starts none.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "az~", true, Units({'a', 'z', '~'})},
    {"empty", "", true, WString()},
    {"two_bytes", "\xC3\xA4", true, Units({0xE4})},
    {"three_bytes", "\xE2\x82\xAC", true, Units({0x20AC})},
    {"four_bytes", "\xF0\x9F\x98\x80", true, Units({0xD83D, 0xDE00})},
    {"edges_of_each_length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", true,
     Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDC00})},
    {"around_the_surrogates", "\xED\x9F\xBF\xEE\x80\x80", true, Units({0xD7FF, 0xE000})},
    {"largest_scalar", "\xF4\x8F\xBF\xBF", true, Units({0xDBFF, 0xDFFF})},
    {"noncharacters_pass", "\xEF\xBF\xBE\xEF\xB7\x90\xF0\x9F\xBF\xBE", true,
     Units({0xFFFE, 0xFDD0, 0xD83F, 0xDFFE})},
    {"replacement_character_itself", "\xEF\xBF\xBD", true, Units({R})},
    {"embedded_nul", std::string("a\0b", 3), true, Units({'a', 0, 'b'})},
    // Overlong forms: C0 and C1 never start a sequence; E0 and F0 need a
    // second byte high enough.
    {"overlong_nul", "\xC0\x80", false, Units({R, R})},
    {"overlong_dot_dot", "\xC0\xAE\xC0\xAE/", false, Units({R, R, R, R, '/'})},
    {"overlong_slash_three_bytes", "\xE0\x80\xAF", false, Units({R, R, R})},
    {"overlong_slash_four_bytes", "\xF0\x80\x80\xAF", false, Units({R, R, R, R})},
    {"overlong_largest_two_byte", "\xC1\xBF", false, Units({R, R})},
    {"overlong_largest_three_byte", "\xE0\x9F\xBF", false, Units({R, R, R})},
    {"overlong_largest_four_byte", "\xF0\x8F\xBF\xBF", false, Units({R, R, R, R})},
    // Surrogates encoded in UTF-8, alone and as a pair (CESU-8).
    {"surrogate_high", "\xED\xA0\x80", false, Units({R, R, R})},
    {"surrogate_low", "\xED\xBF\xBF", false, Units({R, R, R})},
    {"surrogate_pair_encoded_apart", "\xED\xA0\xBD\xED\xB8\x80", false, Units({R, R, R, R, R, R})},
    // Above U+10FFFF, and the bytes that cannot occur at all.
    {"above_largest_scalar", "\xF4\x90\x80\x80", false, Units({R, R, R, R})},
    {"lead_f5", "\xF5\x80\x80\x80", false, Units({R, R, R, R})},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", false, Units({R, R, R, R, R})},
    {"bytes_fe_ff", "\xFE\xFF", false, Units({R, R})},
    {"lone_continuation",
     "a\x80"
     "b",
     false, Units({'a', R, 'b'})},
    {"continuations_in_a_row", "\x80\xBF\x80", false, Units({R, R, R})},
    // Truncated: the start that was well-formed so far is one subpart.
    {"truncated_two_at_end", "a\xC3", false, Units({'a', R})},
    {"truncated_three_at_end", "\xE2\x82", false, Units({R})},
    {"truncated_four_at_end", "\xF0\x9F\x98", false, Units({R})},
    {"truncated_three_before_ascii",
     "\xE2\x82"
     "A",
     false, Units({R, 'A'})},
    {"truncated_four_before_valid", "\xF0\x9F\xC3\xA4", false, Units({R, 0xE4})},
    {"truncated_before_nul", std::string("\xE2\x82\0", 3), false, Units({R, 0})},
    // The example Unicode gives for the practice.
    {"unicode_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
     Units({'a', R, R, R, 'b', R, 'c', R, R, 'd'})},
};

class Utf8Decoding : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, StrictRefusesAndReplaceSubstitutesEachMaximalSubpart) {
    const Utf8Case& c = GetParam();
    SCOPED_TRACE(Hex(c.bytes));
    const auto strict = ryl::utf::ToUtf16<WCHAR>(c.bytes, Policy::Strict);
    const auto replaced = ryl::utf::ToUtf16<WCHAR>(c.bytes, Policy::Replace);
    ASSERT_TRUE(replaced.has_value()) << "Replace never fails";
    EXPECT_EQ(Hex(*replaced), Hex(c.replaced));
    EXPECT_EQ(strict.has_value(), c.wellFormed);
    if (c.wellFormed) {
        EXPECT_EQ(*strict, c.replaced);
        EXPECT_EQ(ryl::utf::ToUtf8(*strict, Policy::Strict), c.bytes) << "and back, byte for byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decoding, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
    const char* name;
    WString units;
    bool wellFormed;
    std::string replaced;
};

const Utf16Case kUtf16Cases[] = {
    {"bmp", Units({'a', 0xE4, 0x20AC}), true, "a\xC3\xA4\xE2\x82\xAC"},
    {"pair", Units({0xD83D, 0xDE00}), true, "\xF0\x9F\x98\x80"},
    {"first_and_last_pair", Units({0xD800, 0xDC00, 0xDBFF, 0xDFFF}), true,
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"noncharacters_pass", Units({0xFFFE, 0xFFFF}), true, "\xEF\xBF\xBE\xEF\xBF\xBF"},
    {"embedded_nul", Units({'a', 0, 'b'}), true, std::string("a\0b", 3)},
    {"lone_high_at_end", Units({'a', 0xD800}), false, "a\xEF\xBF\xBD"},
    // The unit after a high surrogate is its pair only when it is a low one.
    {"lone_high_before_ascii", Units({0xD800, 'b'}), false,
     "\xEF\xBF\xBD"
     "b"},
    {"lone_high_before_nul", Units({0xDBFF, 0}), false, std::string("\xEF\xBF\xBD\0", 4)},
    {"lone_high_before_pair", Units({0xD800, 0xD83D, 0xDE00}), false,
     "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"lone_low", Units({0xDC00}), false, "\xEF\xBF\xBD"},
    {"low_before_high", Units({0xDFFF, 0xD800}), false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

class Utf16Decoding : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Decoding, StrictRefusesAndReplaceSubstitutesEachUnpairedSurrogate) {
    const Utf16Case& c = GetParam();
    SCOPED_TRACE(Hex(c.units));
    const auto strict = ryl::utf::ToUtf8(c.units, Policy::Strict);
    const auto replaced = ryl::utf::ToUtf8(c.units, Policy::Replace);
    ASSERT_TRUE(replaced.has_value()) << "Replace never fails";
    EXPECT_EQ(Hex(*replaced), Hex(c.replaced));
    EXPECT_EQ(strict.has_value(), c.wellFormed);
    if (c.wellFormed) {
        EXPECT_EQ(*strict, c.replaced);
        EXPECT_EQ(ryl::utf::ToUtf16<WCHAR>(*strict, Policy::Strict), c.units) << "and back";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf16Decoding, testing::ValuesIn(kUtf16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16, NulTerminatedInputEndsAtTheFirstNul) {
    const WCHAR text[] = {'a', 0xD83D, 0xDE00, 0, 0xD800, 0};
    EXPECT_EQ(ryl::utf::ToUtf8(text, Policy::Strict), "a\xF0\x9F\x98\x80");
    const WCHAR lone[] = {'a', 0xD800, 0};
    EXPECT_EQ(ryl::utf::ToUtf8(lone, Policy::Strict), std::nullopt);
    EXPECT_EQ(ryl::utf::ToUtf8(lone, Policy::Replace), "a\xEF\xBF\xBD");
    const WCHAR empty[] = {0};
    EXPECT_EQ(ryl::utf::ToUtf8(empty, Policy::Strict), "");
}

TEST(Utf, EveryScalarValueRoundTripsBothWays) {
    std::string utf8;
    WString utf16;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c == 0xD800) c = 0xE000;
        const size_t before8 = utf8.size(), before16 = utf16.size();
        ryl::utf::AppendUtf8(utf8, c);
        ryl::utf::AppendUtf16(utf16, c);
        const size_t length8 = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(utf8.size() - before8, length8) << CodePoint(c);
        ASSERT_EQ(utf16.size() - before16, c < 0x10000 ? 1u : 2u) << CodePoint(c);
        const auto one8 = ryl::utf::DecodeUtf8(std::string_view(utf8).substr(before8));
        ASSERT_TRUE(one8.valid && one8.value == c && one8.length == length8) << CodePoint(c);
        const auto one16 =
            ryl::utf::DecodeUtf16(std::basic_string_view<WCHAR>(utf16).substr(before16));
        ASSERT_TRUE(one16.valid && one16.value == c) << CodePoint(c);
    }
    EXPECT_EQ(ryl::utf::ToUtf16<WCHAR>(utf8, Policy::Strict), utf16);
    EXPECT_EQ(ryl::utf::ToUtf8(utf16, Policy::Strict), utf8);
}

TEST(Utf, EncodersNeverWriteIllFormedText) {
    for (char32_t c :
         {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        std::string utf8;
        WString utf16;
        ryl::utf::AppendUtf8(utf8, c);
        ryl::utf::AppendUtf16(utf16, c);
        EXPECT_EQ(utf8, "\xEF\xBF\xBD") << CodePoint(c);
        EXPECT_EQ(utf16, Units({R})) << CodePoint(c);
    }
}

// The well-formed byte sequences, as Unicode tabulates them: the range of
// each byte, by the range of the first.
struct Row {
    int length;
    uint8_t lo[4];
    uint8_t hi[4];
};
const Row kWellFormed[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// What one decoding step must give for the bytes: well-formed with the
// row's length, or ill-formed with the length of the longest start that
// fits a row (at least one byte).
void ExpectStep(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    size_t subpart = 1;
    bool wellFormed = false;
    for (const Row& row : kWellFormed) {
        if (bytes[0] < row.lo[0] || bytes[0] > row.hi[0]) continue;
        size_t fit = 1;
        while (fit < static_cast<size_t>(row.length) && fit < size && bytes[fit] >= row.lo[fit] &&
               bytes[fit] <= row.hi[fit])
            ++fit;
        wellFormed = fit == static_cast<size_t>(row.length);
        subpart = fit;
    }
    const ryl::utf::Decoded d = ryl::utf::DecodeUtf8(text);
    ASSERT_EQ(d.valid, wellFormed) << Hex(std::string(text));
    ASSERT_EQ(d.length, subpart) << Hex(std::string(text));
    if (wellFormed) {
        std::string again;
        ryl::utf::AppendUtf8(again, d.value);
        ASSERT_EQ(again, text.substr(0, subpart)) << "the value read is the one encoded";
    } else {
        ASSERT_EQ(d.value, ryl::utf::kReplacement);
    }
}

TEST(Utf8, DecoderFollowsTheTableOfWellFormedSequences) {
    // Every first and second byte; later bytes only matter as inside or
    // outside 80..BF, so their edges stand for all of them. Each sequence
    // also cut short after every byte.
    const uint8_t later[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xF4, 0xFF};
    uint8_t bytes[4];
    for (int b0 = 0; b0 < 256; ++b0) {
        bytes[0] = static_cast<uint8_t>(b0);
        ExpectStep(bytes, 1);
        for (int b1 = 0; b1 < 256; ++b1) {
            bytes[1] = static_cast<uint8_t>(b1);
            ExpectStep(bytes, 2);
            for (uint8_t b2 : later) {
                bytes[2] = b2;
                ExpectStep(bytes, 3);
                for (uint8_t b3 : later) {
                    bytes[3] = b3;
                    ExpectStep(bytes, 4);
                }
            }
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(Utf8, ReplaceChangesTheTextExactlyWhenStrictRefusesIt) {
    // Random strings rich in bytes of 80..FF: Replace and back gives the
    // input again if and only if Strict takes it.
    std::mt19937 random(14);
    std::uniform_int_distribution<int> length(0, 12), high(0x7E, 0xFF);
    int wellFormed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(static_cast<size_t>(length(random)), '\0');
        for (char& b : text) b = static_cast<char>(high(random));
        const auto strict = ryl::utf::ToUtf16<WCHAR>(text, Policy::Strict);
        const auto replaced = ryl::utf::ToUtf16<WCHAR>(text, Policy::Replace);
        const auto back = ryl::utf::ToUtf8(*replaced, Policy::Strict);
        ASSERT_TRUE(back.has_value()) << "Replace gives well-formed text: " << Hex(text);
        ASSERT_EQ(strict.has_value(), *back == text) << Hex(text);
        wellFormed += strict.has_value();
    }
    EXPECT_GT(wellFormed, 100) << "the sample holds well-formed strings too";
}

}  // namespace
