/*
 * Reads files and splits text for tests; an unreadable file reaches LoadJson's parser as empty
 * text.
 */
#include "read_back.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace clitest {

std::string ReadWhole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    // A final newline adds no empty line: "a\n\nb\n" gives three, the middle one empty.
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

Json LoadJson(const std::filesystem::path& p) {
    Json j;
    std::string error;
    // EXPECT does not stop the test, so the caller still gets j after a failed parse.
    EXPECT_TRUE(ParseJson(ReadWhole(p), j, error)) << p << ": " << error;
    return j;
}

}  // namespace clitest
