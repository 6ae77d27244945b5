#include "scene/scene_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/imaging.h"
#include "imaging/image_plane.h"
#include "imaging/plane_scaler.h"
#include "scene/scene_thread.h"

namespace ryl {

namespace {

// What the scaler is told of the canvas planes; only its alpha-mask
// operations read the field.
constexpr int32_t kPlaneBitsPerPixel = 24;
// A letterboxed picture narrower or lower than this is no thumbnail.
constexpr int32_t kMinScaledSide = 2;

struct WorkFrameDeleter {
    void operator()(VideoFrame* frame) const noexcept { FreeWorkFrame(frame); }
};
using WorkFramePtr = std::unique_ptr<VideoFrame, WorkFrameDeleter>;

}  // namespace

platform::WString FormatGuid(const GUID& guid) {
    static const char digits[] = "0123456789ABCDEF";
    platform::WString text;
    text.reserve(38);
    auto hex = [&](uint32_t value, int count) {
        for (int shift = (count - 1) * 4; shift >= 0; shift -= 4)
            text += static_cast<WCHAR>(digits[(value >> shift) & 0xF]);
    };
    text += u'{';
    hex(guid.Data1, 8);
    text += u'-';
    hex(guid.Data2, 4);
    text += u'-';
    hex(guid.Data3, 4);
    text += u'-';
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    text += u'-';
    for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
    text += u'}';
    return text;
}

std::unique_ptr<SceneRecord> NewSceneRecord(CSceneSeqmentThread& engine, int64_t time) {
    if (engine.thumbDir.empty()) {
        platform::WString folder;
        if (!platform::GetTempFolder(folder) || folder.empty()) return nullptr;
        engine.thumbDir = folder;
    }
    GUID guid;
    if (!platform::NewGuid(guid)) return nullptr;
    platform::WString path = engine.thumbDir + FormatGuid(guid);
    static const WCHAR extension[] = {'.', 'b', 'm', 'p'};
    path.append(extension, 4);
    if (path.size() >= kScenePathUnits) return nullptr;

    std::unique_ptr<SceneRecord> record(new (std::nothrow) SceneRecord{});
    if (!record) return nullptr;
    record->start = time;
    std::memcpy(record->path, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return record;
}

VideoFrame* CreateWorkFrame() {
    VideoFrame* frame = new (std::nothrow) VideoFrame;
    if (!frame) return nullptr;
    std::memset(frame, 0, sizeof *frame);
    frame->tag0 = 2;
    frame->tag1 = 1;
    frame->tag2 = 2;
    frame->timestamp = -1;
    frame->timestampEnd = -1;
    frame->flags = 0;
    frame->width = kCanvasWidth;
    frame->height = kCanvasHeight;
    frame->yStride = kCanvasWidth;
    frame->uStride = kCanvasChromaWidth;
    frame->vStride = kCanvasChromaWidth;
    frame->alphaStride = kCanvasWidth;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(kWorkFrameBytes));
    if (!block) {
        delete frame;
        return nullptr;
    }
    frame->y = block + kWorkYOffset;
    frame->v = block + kWorkVOffset;
    frame->u = block + kWorkUOffset;
    frame->alpha = block + kWorkAlphaOffset;
    std::memset(frame->y, kBlackLuma, kCanvasLumaBytes);
    std::memset(frame->v, kNeutralChroma, kCanvasChromaBytes);
    std::memset(frame->u, kNeutralChroma, kCanvasChromaBytes);
    std::memset(frame->alpha, kOpaqueAlpha, kCanvasLumaBytes);
    return frame;
}

void FreeWorkFrame(VideoFrame* frame) {
    if (!frame) return;
    std::free(frame->y);
    frame->y = frame->u = frame->v = frame->alpha = nullptr;
    delete frame;
}

bool ComputeLetterbox(int32_t frameWidth, int32_t frameHeight, Letterbox& box) {
    // Negative sizes are no valid frame; zero ones scale to nothing.
    if (frameWidth <= 0 || frameHeight <= 0) return false;
    const double sx = static_cast<double>(kCanvasWidth) / frameWidth;
    const double sy = static_cast<double>(kCanvasHeight) / frameHeight;
    const double factor = sx > sy ? sy : sx;
    const int32_t w = static_cast<int32_t>(frameWidth * factor);
    const int32_t h = static_cast<int32_t>(frameHeight * factor);
    box.width = w;
    box.height = h;
    box.left = (kCanvasWidth - w) / 2;
    box.top = (kCanvasHeight - h) / 2;
    return w >= kMinScaledSide && h >= kMinScaledSide;
}

bool RenderSceneThumbnail(const VideoFrame& frame, const WCHAR* path) {
    const WorkFramePtr work(CreateWorkFrame());
    if (!work) return false;
    Letterbox box;
    if (!ComputeLetterbox(frame.width, frame.height, box)) return false;

    ImagePlane source{frame.y, frame.width, frame.height, frame.yStride, kPlaneBitsPerPixel,
                      0,       0,           frame.width,  frame.height};
    ImagePlane target{work->y,  kCanvasWidth, kCanvasHeight, kCanvasWidth, kPlaneBitsPerPixel,
                      box.left, box.top,      box.width,     box.height};
    // The region was checked above; a plane the scaler still refuses (one
    // the frame lacks) keeps the canvas's black.
    (void)ScalePlaneFill(&source, &target);
    source.data = frame.v;
    source.stride = frame.vStride;
    target.data = work->v;
    target.stride = kCanvasChromaWidth;
    (void)ScaleChromaHalf(&source, &target);
    source.data = frame.u;
    source.stride = frame.uStride;
    target.data = work->u;
    (void)ScaleChromaHalf(&source, &target);

    const ImagePtr image(ImgCreate());
    if (!image) return false;
    // YuvToImage decides: it fails on an image that got no pixels.
    (void)ImgAllocate(image.get(), kCanvasWidth, kCanvasHeight, kImageBitsPerPixel);
    if (!YuvToImage(image.get(), work->y, kCanvasWidth, work->u, kCanvasChromaWidth, work->v,
                    kCanvasChromaWidth))
        return false;

    // The temporary folder is shared with other users: the file is made new
    // and owner-only before the save, never reached through a name that
    // someone else put there first.
    if (!platform::CreateFileExclusive(path)) return false;
    // Counted as done whether or not the pixels could be written; the file
    // exists and ClearScenes deletes it either way. An imaging library that
    // lets an exception out has failed to save, no more.
    try {
        (void)ImgSave(image.get(), path);
    } catch (...) {
    }
    return true;
}

bool AddScene(CSceneSeqmentThread& engine, int64_t time, const VideoFrame* frame) noexcept {
    if (!frame || !frame->y) return false;

    // The run calls this on the worker, where an exception would end the
    // host's process: memory running out fails the scene like any failure.
    const SceneRecord* record = nullptr;
    try {
        std::unique_ptr<SceneRecord> made = NewSceneRecord(engine, time);
        if (!made) return false;
        record = made.get();
        std::lock_guard<std::mutex> lock(engine.scenesLock);
        engine.scenes.push_back(std::move(made));
    } catch (...) {
        return false;
    }

    bool rendered = false;
    try {
        rendered = RenderSceneThumbnail(*frame, record->path);
    } catch (...) {
        // No file is left: the one step after the file's creation, the
        // save, lets no exception out.
    }
    if (rendered) return true;

    // Still the last record: only the worker appends.
    std::lock_guard<std::mutex> lock(engine.scenesLock);
    engine.scenes.pop_back();
    return false;
}

}  // namespace ryl
