// The tool's output files read back in the tests.
#ifndef RYLSCENE_TESTS_CLI_READ_BACK_H
#define RYLSCENE_TESTS_CLI_READ_BACK_H

#include <filesystem>
#include <string>
#include <vector>

#include "json.h"

namespace clitest {

// The file's whole content; empty when it cannot be read.
std::string ReadWhole(const std::filesystem::path& p);
// The text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The file as JSON; a test failure when it does not parse.
Json LoadJson(const std::filesystem::path& p);

}  // namespace clitest

#endif
