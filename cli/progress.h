// The pieces of the tool's progress bars on stderr.
#ifndef RYLSCENE_CLI_PROGRESS_H
#define RYLSCENE_CLI_PROGRESS_H

#include <cstdint>
#include <string>

namespace cli {

// One line on stderr that is rewritten in place, for a progress bar; does
// nothing when not enabled (stderr is no terminal, or --quiet).
class StatusLine {
public:
    explicit StatusLine(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }
    bool shown() const { return shown_; }
    // Replaces the line with text.
    void Show(const std::string& text);
    // Removes the line, so that a message can be printed.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
};

// " 37% [#########...............]": done of total (at least 1) in percent
// and as a bar of 24 characters.
std::string PercentBar(int64_t done, int64_t total);

// "mm:ss" left for the rest of total at secondsPerUnit a unit (minutes grow
// past 59), "--:--" while that is not known (nothing done yet).
std::string TimeLeft(int64_t done, int64_t total, double secondsPerUnit);

}  // namespace cli

#endif
