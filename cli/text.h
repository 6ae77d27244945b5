// Text helpers of the tool: times and timecodes, JSON and CSV quoting.
#ifndef RYLSCENE_CLI_TEXT_H
#define RYLSCENE_CLI_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// A whole number in [lo, hi], decimal digits only (a leading '-' allowed
// when lo is negative).
std::optional<int64_t> ParseInteger(const std::string& text, int64_t lo, int64_t hi);

// hh:mm:ss.mmm; negative values get a leading '-'. Hours grow past 99.
std::string FormatTime(int64_t ms);

// Frame number of the frame shown at ms for a rate of num/den frames per
// second: floor(ms * num / (1000 * den)), exact in integers.
int64_t FrameAt(int64_t ms, int64_t num, int64_t den);

// hh:mm:ss:ff of a frame count at a whole-number timecode base.
std::string FormatTimecode(int64_t frame, int64_t base);

// JSON string literal with its quotes.
std::string JsonString(const std::string& text);
// A CSV field, quoted when it holds a comma, quote or line break.
std::string CsvField(const std::string& text);

}  // namespace cli

#endif
