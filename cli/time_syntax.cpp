/*
 * Reads a time into a TimeValue that holds either frames or milliseconds, and later converts it to
 * milliseconds at a given rate. The conversions first bring both units to one integer scale
 * through Ticks, add there if needed, and divide by Num once at the end. They differ only in how
 * that single division rounds.
 */
#include "time_syntax.h"

#include "text.h"

namespace cli {

const char* const kTimeForms =
    "frames (120f or 120), seconds (2.5 or 2.5s), milliseconds (1500ms) or a timecode "
    "(hh:mm:ss or hh:mm:ss.mmm)";

namespace {

// Decimal digits only, up to 12 of them, so that no sum or product below
// can overflow.
std::optional<int64_t> Digits(const std::string& s) { return ParseInteger(s, 0, 999999999999); }

// "ss" or "ss.f", "ss.ff", "ss.fff" as milliseconds.
std::optional<int64_t> SecondsWithFraction(const std::string& s) {
    // Without a dot, substr(0, npos) yields the whole string, so plain seconds take the same path.
    const size_t dot = s.find('.');
    const auto whole = Digits(s.substr(0, dot));
    if (!whole) return std::nullopt;
    int64_t ms = *whole * 1000;
    if (dot != std::string::npos) {
        const std::string frac = s.substr(dot + 1);
        if (frac.empty() || frac.size() > 3) return std::nullopt;
        const auto f = Digits(frac);
        if (!f) return std::nullopt;
        int64_t scaled = *f;
        // Pads the fraction to three digits: in "2.5" the 5 is scaled twice to 500, giving 2500
        // ms, while in "2.05" it is scaled once to 50.
        for (size_t k = frac.size(); k < 3; ++k) scaled *= 10;
        ms += scaled;
    }
    return ms;
}

// The text must hold a colon: the loop then yields at least two fields, so parts[count - 2]
// exists.
std::optional<int64_t> Timecode(const std::string& text) {
    std::string parts[3];
    int count = 0;
    size_t from = 0;
    while (true) {
        const size_t colon = text.find(':', from);
        // Refuses a fourth field before it would be written past the end of parts.
        if (count == 3) return std::nullopt;
        parts[count++] =
            text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // The last field carries seconds and the fraction; the ones before it
    // are whole minutes and hours. Minutes and seconds stay below 60 when a
    // larger unit precedes them.
    const auto sec = SecondsWithFraction(parts[count - 1]);
    // The limit is in milliseconds, fraction included: 59.999 passes as 59999, 60 does not.
    if (!sec || *sec >= 60000) return std::nullopt;
    const auto min = Digits(parts[count - 2]);
    if (!min) return std::nullopt;
    int64_t hours = 0;
    if (count == 3) {
        const auto h = Digits(parts[0]);
        // Minutes are limited only when hours precede them: "90:00" is 5400000 ms, "1:90:00" is
        // refused.
        if (!h || *min >= 60) return std::nullopt;
        hours = *h;
    }
    // Both limits are the same length, a million hours, and keep the sum below far inside 64 bits.
    if (hours > 1000000 || *min > 60000000) return std::nullopt;
    return (hours * 3600 + *min * 60) * 1000 + *sec;
}

// The strict comparison asks for at least one character before the suffix.
bool EndsWith(const std::string& s, const char* suffix, size_t n) {
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// A time in units of 1 / (1000 x num) seconds, where both kinds are whole.
std::optional<__int128> Ticks(const TimeValue& t, const FrameRate& rate) {
    // At 30000/1001, frame 1 is 1001000 ticks and 34 ms is 1020000, so both compare and add
    // exactly. The products need 128 bits: the longest time in seconds, about 10^15 ms, times
    // 30000 exceeds 64 bits.
    if (rate.num <= 0 || rate.den <= 0) {
        if (t.unit == TimeValue::Unit::Frames) return std::nullopt;
        return static_cast<__int128>(t.value);  // num taken as 1
    }
    if (t.unit == TimeValue::Unit::Milliseconds) return static_cast<__int128>(t.value) * rate.num;
    return static_cast<__int128>(t.value) * rate.den * 1000;
}

int64_t Clamp(__int128 v) { return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v); }

// Must fall back to 1 in the same cases as Ticks, or milliseconds without a usable rate would be
// divided by the wrong number.
int64_t Num(const FrameRate& rate) { return rate.num > 0 && rate.den > 0 ? rate.num : 1; }

}  // namespace

std::optional<TimeValue> ParseTimeValue(const std::string& text) {
    if (text.find(':') != std::string::npos) {
        const auto ms = Timecode(text);
        return ms ? std::optional<TimeValue>(TimeValue::Ms(*ms)) : std::nullopt;
    }
    // Has to come before the "s" test, which would otherwise cut "1500ms" to "1500m" and refuse
    // it.
    if (EndsWith(text, "ms", 2)) {
        const auto ms = Digits(text.substr(0, text.size() - 2));
        return ms ? std::optional<TimeValue>(TimeValue::Ms(*ms)) : std::nullopt;
    }
    if (EndsWith(text, "f", 1)) {
        const auto n = Digits(text.substr(0, text.size() - 1));
        return n ? std::optional<TimeValue>(TimeValue::Frames(*n)) : std::nullopt;
    }
    if (EndsWith(text, "s", 1)) {
        const auto ms = SecondsWithFraction(text.substr(0, text.size() - 1));
        return ms ? std::optional<TimeValue>(TimeValue::Ms(*ms)) : std::nullopt;
    }
    // A dot alone makes the number seconds: "2.0" is 2000 ms, whereas "2" falls through to two
    // frames.
    if (text.find('.') != std::string::npos) {
        const auto ms = SecondsWithFraction(text);
        return ms ? std::optional<TimeValue>(TimeValue::Ms(*ms)) : std::nullopt;
    }
    const auto n = Digits(text);
    return n ? std::optional<TimeValue>(TimeValue::Frames(*n)) : std::nullopt;
}

std::optional<int64_t> PositionMs(const TimeValue& t, const FrameRate& rate) {
    const auto ticks = Ticks(t, rate);
    if (!ticks) return std::nullopt;
    const int64_t num = Num(rate);
    // Adding num - 1 rounds up. At 30 fps frame 1 gives (1000 + 29) / 30 = 34 ms; at 33 ms frame 0
    // would still be showing. Whole milliseconds divide evenly and stay as they are.
    return Clamp((*ticks + num - 1) / num);
}

std::optional<int64_t> PositionMsRoundedDown(const TimeValue& t, const FrameRate& rate) {
    const auto ticks = Ticks(t, rate);
    if (!ticks) return std::nullopt;
    return Clamp(*ticks / Num(rate));
}

std::optional<int64_t> LengthMs(const TimeValue& t, const FrameRate& rate) {
    return PositionMsRoundedDown(t, rate);
}

std::optional<int64_t> EndMs(const TimeValue& start, const TimeValue& duration,
                             const FrameRate& rate) {
    const auto a = Ticks(start, rate);
    const auto b = Ticks(duration, rate);
    if (!a || !b) return std::nullopt;
    const int64_t num = Num(rate);
    // Rounds once, after adding. At 30 fps, 1f plus 1f ends at (2000 + 29) / 30 = 67 ms, where two
    // times rounded up separately would give 34 + 34 = 68.
    return Clamp((*a + *b + num - 1) / num);
}

}  // namespace cli
