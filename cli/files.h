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

// Writes the whole text through an OutputFile (below): a link or file at
// the name is replaced, never written through, and the name holds either
// what it held before or all of the text. False with errno set on failure.
bool WriteTextFile(const std::string& name, const std::string& text);
// The same, with the reason in words.
bool WriteWholeFile(const std::filesystem::path& target, const std::string& bytes,
                    std::string& error);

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

    // On failure error says why, in words. The temporary name ends in
    // ".tmp", then in extraEnding (for a writer that insists on an
    // extension).
    bool Open(const std::filesystem::path& target, std::string& error,
              const std::string& extraEnding = std::string());
    std::FILE* stream() const { return file_; }
    // The temporary file's name, for a writer that opens it by name (the
    // library's SaveToFile); it stays this process's file until Commit.
    const std::filesystem::path& temporaryPath() const { return temp_; }
    // Closes the file, checking that every byte reached it, and renames it
    // into place, over a link of that name as over a file; on failure drops
    // it and error says why (errno is kept).
    bool Commit(std::string& error);
    // Closes and removes the temporary file, if any.
    void Discard();

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// Checks that a file can be made and written in dir, by making one under a
// temporary name and removing it. On failure error says why.
bool ProbeFolder(const std::filesystem::path& dir, std::string& error);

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
