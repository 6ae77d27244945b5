// Scene records and their thumbnail files: one record and one letterboxed
// 800 x 600 BMP per scene.
#ifndef RYLSCENE_SCENE_SCENE_RECORDS_H
#define RYLSCENE_SCENE_SCENE_RECORDS_H

#include <memory>

#include "platform/platform.h"
#include "rylscene/rylscene.h"

namespace ryl {

class CSceneSeqmentThread;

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

// Records a scene starting at time with the frame as its thumbnail. True
// when the record joined the list; false leaves the list as it was.
[[nodiscard]] bool AddScene(CSceneSeqmentThread& engine, int64_t time,
                            const VideoFrame* frame) noexcept;

// The thumbnail of a scene: the frame scaled with its aspect kept into the
// black 800 x 600 canvas, centred, converted and saved as a BMP at path, a
// file made new and owner-only. False, with no file made, when the frame
// cannot be rendered or the file cannot be created. A save that fails after
// that still counts; the path then names an empty or partly written file.
[[nodiscard]] bool RenderSceneThumbnail(const VideoFrame& frame, const WCHAR* path);

// A zero-filled record with its start and a fresh thumbnail path, or null
// when no temporary folder or GUID can be had.
[[nodiscard]] std::unique_ptr<SceneRecord> NewSceneRecord(CSceneSeqmentThread& engine,
                                                          int64_t time);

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
