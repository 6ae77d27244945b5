/*
 * Builds the text of a progress bar and rewrites it in place on stderr: each text starts at the
 * left edge and erases what a longer one left behind.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace cli {

void StatusLine::Show(const std::string& text) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void StatusLine::Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

std::string PercentBar(int64_t done, int64_t total) {
    total = std::max<int64_t>(total, 1);
    done = std::clamp<int64_t>(done, 0, total);
    constexpr int kBar = 24;
    // Rounds down, so the bar is full only when done reaches total: 199 of 200 fills 23 of the 24
    // characters.
    const int filled = static_cast<int>(done * kBar / total);
    std::string bar(kBar, '.');
    std::fill(bar.begin(), bar.begin() + filled, '#');
    char head[8];
    std::snprintf(head, sizeof head, "%3d%%", static_cast<int>(done * 100 / total));
    return std::string(head) + " [" + bar + "]";
}

std::string TimeLeft(int64_t done, int64_t total, double secondsPerUnit) {
    // Written as a negated comparison so that NaN is refused too.
    if (done <= 0 || !(secondsPerUnit > 0)) return "--:--";
    const auto left =
        static_cast<long long>(std::max<int64_t>(total - done, 0) * secondsPerUnit + 0.5);
    char eta[32];
    std::snprintf(eta, sizeof eta, "%02lld:%02lld", left / 60, left % 60);
    return eta;
}

}  // namespace cli
