// Scene records and their thumbnail files: one record and one letterboxed
// 800 x 600 BMP per scene.
#ifndef RYLSCENE_SCENE_SCENE_RECORDS_H
#define RYLSCENE_SCENE_SCENE_RECORDS_H

#include <memory>

#include "host/imaging.h"
#include "platform/platform.h"
#include "rylscene/rylscene.h"
#include "scene/scene_thread.h"

namespace ryl {

// The canvas of every scene thumbnail: planar 4:2:0 with alpha, each plane
// as wide as its row stride.
inline constexpr int32_t kCanvasWidth = 800;
inline constexpr int32_t kCanvasHeight = 600;
inline constexpr int32_t kCanvasChromaWidth = kCanvasWidth / 2;
inline constexpr int32_t kCanvasChromaHeight = kCanvasHeight / 2;
inline constexpr size_t kCanvasLumaBytes = size_t{kCanvasWidth} * kCanvasHeight;
inline constexpr size_t kCanvasChromaBytes = size_t{kCanvasChromaWidth} * kCanvasChromaHeight;
// Black in limited-range BT.601, and fully opaque.
inline constexpr uint8_t kBlackLuma = 16;
inline constexpr uint8_t kNeutralChroma = 128;
inline constexpr uint8_t kOpaqueAlpha = 255;

// The work frame's one block: Y, V, U, alpha, then a spare tail.
inline constexpr size_t kWorkSpareBytes = 512;
inline constexpr size_t kWorkYOffset = 0;
inline constexpr size_t kWorkVOffset = kWorkYOffset + kCanvasLumaBytes;
inline constexpr size_t kWorkUOffset = kWorkVOffset + kCanvasChromaBytes;
inline constexpr size_t kWorkAlphaOffset = kWorkUOffset + kCanvasChromaBytes;
inline constexpr size_t kWorkFrameBytes = kWorkAlphaOffset + kCanvasLumaBytes + kWorkSpareBytes;
static_assert(kWorkFrameBytes == 1200512, "work frame block");

// Code units of a record's path, its NUL included.
inline constexpr size_t kScenePathUnits = sizeof(SceneRecord::path) / sizeof(WCHAR);

// Records a scene starting at time, at the run's frame index frameIndex,
// with the frame as its picture, delivered as the engine's picture mode
// says. True when the record joined the list; false leaves the list as it
// was, and *problem (when given) says why. A problem whose endsRun is set
// is a picture that could not be written as it must be (the temporary
// folder, the file, the save), which ends the run; any other failure (a
// frame that cannot be made into a picture) the run may absorb.
struct SceneProblem : RunProblem {
    bool endsRun = false;
};
// begin says how the scene begins; without it the first scene begins at the
// range start and every other one with a cut.
[[nodiscard]] bool AddScene(CSceneSeqmentThread& engine, int64_t time, const VideoFrame* frame,
                            int64_t frameIndex = 0, SceneProblem* problem = nullptr,
                            const SceneBegin* begin = nullptr) noexcept;

// The picture of a scene: the frame scaled with its aspect kept into the
// black 800 x 600 canvas, centred, converted to a 32-bit image. Null when
// the frame cannot be made into one.
[[nodiscard]] ImagePtr RenderScenePicture(const VideoFrame& frame);

// Writes the picture as a BMP at path, a file made new and owner-only,
// and makes sure that what was written is that file, whole. On failure no
// file is left at path and *problem says why.
[[nodiscard]] bool SaveScenePicture(ImageHandle picture, const WCHAR* path, SceneProblem& problem);

// A zero-filled scene with its start and a fresh thumbnail path in the
// engine's temporary folder, or null when no usable folder or GUID can be
// had (*problem says which).
[[nodiscard]] std::unique_ptr<Scene> NewSceneRecord(CSceneSeqmentThread& engine, int64_t time,
                                                    SceneProblem* problem = nullptr);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
[[nodiscard]] platform::WString FormatGuid(const GUID& guid);

// The 800 x 600 canvas: black, opaque, planes in one block (V before U).
[[nodiscard]] VideoFrame* CreateWorkFrame();
void FreeWorkFrame(VideoFrame* frame);

// Letterbox geometry of a frame in the canvas; false when the scaled
// picture would be narrower or lower than 2 pixels.
struct Letterbox {
    int32_t left, top, width, height;
};
[[nodiscard]] bool ComputeLetterbox(int32_t frameWidth, int32_t frameHeight, Letterbox& box);

}  // namespace ryl

#endif
