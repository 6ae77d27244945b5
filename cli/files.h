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

// Reads a whole file. On failure error says why, in words.
bool ReadWholeFile(const std::string& name, std::string& bytes, std::string& error);

// A file that appears under its final name only once it is complete: it is
// written under a new temporary name in the same folder, created
// exclusively (never an existing file or link), and renamed over the final
// name by Commit. Until then, or when it is dropped, the final name keeps
// what it held before. The destructor drops an uncommitted file.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // On failure error says why, in words.
    bool Open(const std::filesystem::path& target, std::string& error);
    std::FILE* stream() const { return file_; }
    // Closes the file, checking that every byte reached it, and renames it
    // into place; on failure drops it and error says why.
    bool Commit(std::string& error);
    // Closes and removes the temporary file, if any.
    void Discard();

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// The final name that a temporary name of OutputFile stands for, or empty
// when the name is not one (for removing those left by a run that was
// killed).
std::string TargetOfTemporaryName(const std::string& name);

// A read-write file without a name in dir, for scratch data: it is gone when
// closed or when the process ends, however it ends. Null with error set on
// failure.
std::FILE* OpenScratchFile(const std::filesystem::path& dir, std::string& error);

}  // namespace cli

#endif
