// rylscene._native: the library as the Python package sees it. Arguments
// arrive checked and converted to milliseconds by the package's Python
// layer; this side opens files, drives the library and hands back plain
// values and NumPy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>

#include "detection.h"
#include "detectors.h"
#include "errors.h"
#include "picture.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "video.h"

namespace py = pybind11;

namespace rylpy {
namespace {

// The array takes over the picture's pixels: no copy.
py::array ToArray(Picture&& picture) {
    // The vector moves to the heap so that it can outlive this call; the capsule deletes it once
    // the last array that refers to it is gone.
    auto* pixels = new std::vector<uint8_t>(std::move(picture.rgb));
    py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    const py::ssize_t h = picture.height;
    const py::ssize_t w = picture.width;
    // Strides are in bytes: a picture 640 wide has 1920 from row to row, 3 from pixel to pixel and
    // 1 between channels. Passing owner as the base is what makes NumPy refer to the pixels;
    // without a base, pybind11 would copy them.
    return py::array_t<uint8_t>({h, w, py::ssize_t{3}}, {w * 3, py::ssize_t{3}, py::ssize_t{1}},
                                pixels->data(), owner);
}

// Gives one tuple for each scene. Its picture slot has three meanings that the Python layer must
// tell apart: an array is the thumbnail, a string is the reason why a requested one is missing,
// and None means that none was requested.
py::list RunDetect(Video& video, std::optional<int64_t> startMs, std::optional<int64_t> endMs,
                   int64_t threshold, int64_t minSceneLengthMs, std::optional<std::string> detector,
                   bool thumbnails, const py::object& progress) {
    DetectSettings settings;
    settings.startMs = startMs;
    settings.endMs = endMs;
    settings.threshold = threshold;
    settings.minSceneLengthMs = minSceneLengthMs;
    settings.detector = std::move(detector);
    settings.thumbnails = thumbnails;
    Detection detection = Detect(video, settings, progress);
    py::list scenes;
    for (DetectedScene& scene : detection.scenes) {
        py::object transition = py::none();
        if (!scene.transition.empty()) transition = py::str(scene.transition);
        py::object picture = py::none();
        if (scene.thumbnail) {
            // Moving the pixels out is fine because detection is local and each scene is visited
            // once.
            picture = ToArray(std::move(*scene.thumbnail));
        } else if (thumbnails) {
            picture = py::str(scene.thumbnailError);
        }
        scenes.append(
            py::make_tuple(scene.startMs, scene.durationMs, transition, picture, scene.firstFrame));
    }
    return scenes;
}

py::array TakePicture(Video& video, std::optional<int64_t> ms) {
    // Claimed while the GIL is still held, since a refusal throws an exception meant for Python.
    // The claim lasts until the function returns, so it covers the whole time the GIL is released
    // below.
    const Video::Use use(video);
    Picture picture;
    std::string error;
    HRESULT hr;
    {
        // Other Python threads run while the frame is decoded. The inner scope ends before the
        // result is looked at, because both raising an error and building the array need the GIL
        // back.
        py::gil_scoped_release nogil;
        hr = video.TakePicture(ms, picture, error);
    }
    if (hr != S_OK) {
        std::string message = "cannot take a picture from '" + video.path() + "'";
        if (!error.empty()) message += ": " + error;
        ThrowLibraryError(message, hr, video.path());
    }
    return ToArray(std::move(picture));
}

std::vector<std::string> Detectors() {
    ryl::ComPtr<ISceneSeqment> scenes;
    const HRESULT hr = CreateRylSceneSeqmentInstance(scenes.Put());
    // Success without an object counts as a failure too, and is reported as E_FAIL because S_OK
    // would make no sense in an exception.
    if (hr != S_OK || !scenes) {
        ThrowLibraryError("cannot create the scene detector", hr != S_OK ? hr : E_FAIL, "");
    }
    return DetectorNames(scenes.Get());
}

}  // namespace
}  // namespace rylpy

PYBIND11_MODULE(_native, m) {
    using rylpy::Video;
    m.doc() = "The RylSceneSeqment library through its public interfaces (internal to rylscene).";

    // The properties read path_ and info_, which the constructor fills and Close leaves alone, so
    // they still answer after close(). For detect and picture, None stands for an unset optional
    // argument through the casters in pybind11/stl.h.
    py::class_<Video>(m, "Video")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &Video::path)
        .def_property_readonly("width", [](const Video& v) { return v.info().width; })
        .def_property_readonly("height", [](const Video& v) { return v.info().height; })
        .def_property_readonly("frame_rate", [](const Video& v) { return v.info().frameRate; })
        .def_property_readonly("rate_num", [](const Video& v) { return v.info().rateNum; })
        .def_property_readonly("rate_den", [](const Video& v) { return v.info().rateDen; })
        .def_property_readonly("frame_count", [](const Video& v) { return v.info().frameCount; })
        .def_property_readonly("duration", [](const Video& v) { return v.info().durationSeconds; })
        .def_property_readonly("duration_ms", [](const Video& v) { return v.info().durationMs; })
        .def("close", &Video::Close)
        .def("detect", &rylpy::RunDetect, py::arg("start_ms"), py::arg("end_ms"),
             py::arg("threshold"), py::arg("min_scene_length_ms"), py::arg("detector"),
             py::arg("thumbnails"), py::arg("progress"))
        .def("picture", &rylpy::TakePicture, py::arg("ms"));
    m.def("detectors", &rylpy::Detectors);
    m.attr("__version__") = RYLSCENE_VERSION;
}
