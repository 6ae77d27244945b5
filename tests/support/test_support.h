// Small helpers shared by the tests.
#ifndef RYLSCENE_TESTS_TEST_SUPPORT_H
#define RYLSCENE_TESTS_TEST_SUPPORT_H

#include <string>

#include "rylscene/types.h"

namespace rt {

// UTF-8 <-> the interfaces' UTF-16; both throw std::invalid_argument on
// ill-formed input. Narrow(nullptr) is "".
std::basic_string<WCHAR> W(const std::string& text);
std::string Narrow(const WCHAR* text);

// The folder tests may write to ($TMPDIR set by the test runner, or /tmp).
std::string TempDir();
bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);

}  // namespace rt

#endif
