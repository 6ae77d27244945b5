// Failures as Python exceptions: the file's own OSError where the operating
// system said no, rylscene.Error with the result code for the rest.
#ifndef RYLSCENE_PYTHON_ERRORS_H
#define RYLSCENE_PYTHON_ERRORS_H

#include <string>

#include "rylscene/types.h"

namespace rylpy {

// Words for a result code of the library or the media source.
std::string ResultText(HRESULT hr);

// Raises rylscene.Error(message, hresult, text, path) as a C++ exception
// that pybind11 hands to Python. Needs the GIL.
[[noreturn]] void ThrowLibraryError(const std::string& message, HRESULT hr,
                                    const std::string& path);

// What opening path answered: FileNotFoundError, PermissionError or
// rylscene.Error. Needs the GIL.
[[noreturn]] void ThrowOpenError(HRESULT hr, const std::string& path);

}  // namespace rylpy

#endif
