// "Did you mean ...?" for a mistyped option or command name.
#ifndef RYLSCENE_CLI_SUGGEST_H
#define RYLSCENE_CLI_SUGGEST_H

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// Edits between a and b: insertions, deletions, substitutions and swaps of
// two neighbouring characters, each counting one.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidate word most likely meant: the word itself when it is one,
// the only one it is a prefix of (an abbreviation such as "thresh"), else
// the nearest by EditDistance when that is at most 1 for words of up to 4
// characters, 2 up to 8 and 3 beyond. Empty when none is near enough, or two are equally near.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace cli

#endif
