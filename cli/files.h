// Files by UTF-8 name, the same on every system the tool builds for.
#ifndef RYLSCENE_CLI_FILES_H
#define RYLSCENE_CLI_FILES_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace cli {

std::filesystem::path PathFromUtf8(const std::string& name);
std::string PathToUtf8(const std::filesystem::path& path);

// fopen by UTF-8 name; errno tells why when it gives null.
std::FILE* OpenFile(const std::string& name, const char* mode);

// Writes the whole text; false with errno set on failure. A partly
// written file is removed.
bool WriteTextFile(const std::string& name, const std::string& text);

}  // namespace cli

#endif
