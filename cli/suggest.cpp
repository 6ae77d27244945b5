/*
 * Finds the known name that a mistyped word most likely stands for. Suggest tries an exact match
 * first, then a single completion, and only then scores the candidates with EditDistance, giving
 * up when two different names are equally near. Both functions compare bytes and keep nothing
 * between calls.
 */
#include "suggest.h"

#include <algorithm>

namespace cli {

size_t EditDistance(const std::string& a, const std::string& b) {
    // Rows of the optimal-alignment table: two back for the swaps.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // A swap costs one edit on top of the row two back: "ab" to "ba" gives before[0] + 1 =
            // 1, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Afterwards before holds row i - 1 and previous row i; row keeps stale values that the
        // next pass overwrites.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    return previous[b.size()];
}

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates) {
    if (word.empty()) return {};
    // A name typed in full (with one dash too few) is that name, though
    // longer names begin with it.
    for (const std::string& c : candidates) {
        if (c == word) return c;
    }
    std::vector<const std::string*> extending;
    for (const std::string& c : candidates) {
        if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) extending.push_back(&c);
    }
    if (extending.size() == 1 && word.size() >= 2) return *extending.front();
    const size_t limit = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
    // Starts one past the limit, so d < best also rejects names that are too far away.
    size_t best = limit + 1;
    const std::string* found = nullptr;
    bool tie = false;
    for (const std::string& c : candidates) {
        const size_t d = EditDistance(word, c);
        if (d < best) {
            best = d;
            found = &c;
            tie = false;
        } else if (d == best && found && *found != c) {
            tie = true;
        }
    }
    return found && !tie ? *found : std::string();
}

}  // namespace cli
