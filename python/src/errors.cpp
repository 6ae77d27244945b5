/*
 * Turns result codes into Python exceptions that travel through C++ as pybind11's
 * error_already_set. Both throwing functions call a Python class to build the exception object and
 * pass it to Throw; ThrowOpenError picks a built-in class for two codes and leaves the others to
 * ThrowLibraryError.
 */
#include "errors.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>

#include "rylscene/ffmpeg_source.h"

namespace py = pybind11;

namespace rylpy {

std::string ResultText(HRESULT hr) {
    // The source's table covers the general codes as well as its own.
    char text[128] = "";
    RylFFmpegSourceErrorText(hr, text, sizeof text);
    return text;
}

namespace {

[[noreturn]] void Throw(py::object exception) {
    // The error must be pending in the interpreter first, because error_already_set picks it up
    // from there when constructed.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

void ThrowLibraryError(const std::string& message, HRESULT hr, const std::string& path) {
    const py::object error = py::module_::import("rylscene._errors").attr("Error");
    const py::object file = path.empty() ? py::object(py::none()) : py::object(py::str(path));
    // The unsigned cast gives Python a positive number: E_FAIL arrives as 2147500037, not
    // -2147467259.
    Throw(error(message, static_cast<uint32_t>(hr), ResultText(hr), file));
}

void ThrowOpenError(HRESULT hr, const std::string& path) {
    const py::module_ builtins = py::module_::import("builtins");
    const std::string text = ResultText(hr);
    if (hr == RYL_E_FILE_NOT_FOUND) {
        Throw(builtins.attr("FileNotFoundError")(ENOENT, text, path));
    }
    if (hr == RYL_E_ACCESS_DENIED) {
        Throw(builtins.attr("PermissionError")(EACCES, text, path));
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ThrowLibraryError("cannot open " + Quoted(path) + ": " + text + " (" + code + ")", hr, path);
}

}  // namespace rylpy
