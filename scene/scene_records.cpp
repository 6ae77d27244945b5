#include "scene/scene_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/imaging.h"
#include "imaging/image_plane.h"
#include "imaging/plane_scaler.h"
#include "scene/run_status.h"
#include "scene/scene_thread.h"
#include "thumbnail/thumbnail_object.h"

namespace ryl {

namespace {

// What the scaler is told of the canvas planes; only its alpha-mask
// operations read the field.
constexpr int32_t kPlaneBitsPerPixel = 24;
// A letterboxed picture narrower or lower than this is no thumbnail.
constexpr int32_t kMinScaledSide = 2;
// What the platform layer answers for these faults of a file's creation.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);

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

std::unique_ptr<Scene> NewSceneRecord(CSceneSeqmentThread& engine, int64_t time,
                                      SceneProblem* problem) {
    SceneProblem ignored;
    if (!problem) problem = &ignored;
    // Nothing can be written where the folder is not fit for it: so told,
    // the run ends instead of counting scenes whose files are missing.
    auto unusable = [&](platform::FolderProblem why, const platform::WString& folder) {
        problem->reason = FolderReason(why);
        problem->result = E_FAIL;
        problem->subject = folder;
        problem->endsRun = true;
        return nullptr;
    };
    if (engine.thumbDir.empty()) {
        platform::WString folder;
        platform::FolderProblem why = platform::FolderProblem::None;
        if (!platform::GetTempFolder(folder, &why) || folder.empty()) {
            if (why == platform::FolderProblem::None) why = platform::FolderProblem::Unavailable;
            return unusable(why, folder);
        }
        engine.thumbDir = folder;
    }
    // Looked at for every scene: the folder may have changed since.
    if (const auto why = platform::CheckFolderForFiles(engine.thumbDir);
        why != platform::FolderProblem::None)
        return unusable(why, engine.thumbDir);

    GUID guid;
    if (!platform::NewGuid(guid)) {
        problem->reason = RunReasonPictureNotCreated;
        problem->result = E_FAIL;
        problem->subject = engine.thumbDir;
        return nullptr;
    }
    platform::WString path = engine.thumbDir + FormatGuid(guid);
    static const WCHAR extension[] = {'.', 'b', 'm', 'p'};
    path.append(extension, 4);
    if (path.size() >= kScenePathUnits) return unusable(platform::FolderProblem::TooLong, path);

    std::unique_ptr<Scene> record(new (std::nothrow) Scene{});
    if (!record) {
        problem->reason = RunReasonPictureNotMade;
        problem->result = E_OUTOFMEMORY;
        return nullptr;
    }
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

ImagePtr RenderScenePicture(const VideoFrame& frame) {
    const WorkFramePtr work(CreateWorkFrame());
    if (!work) return nullptr;
    Letterbox box;
    if (!ComputeLetterbox(frame.width, frame.height, box)) return nullptr;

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

    ImagePtr image(ImgCreate());
    if (!image) return nullptr;
    // YuvToImage decides: it fails on an image that got no pixels.
    (void)ImgAllocate(image.get(), kCanvasWidth, kCanvasHeight, kImageBitsPerPixel);
    if (!YuvToImage(image.get(), work->y, kCanvasWidth, work->u, kCanvasChromaWidth, work->v,
                    kCanvasChromaWidth))
        return nullptr;
    return image;
}

bool SaveScenePicture(ImageHandle picture, const WCHAR* path, SceneProblem& problem) {
    problem.endsRun = true;
    // The temporary folder is shared with other users: the file is made new
    // and owner-only before the save, never reached through a name that
    // someone else put there first, and held open so that what the save
    // wrote by name can be checked to be this file.
    platform::HeldFile file;
    const HRESULT created = platform::CreateHeldFile(path, file);
    if (created != S_OK) {
        problem.reason = created == kAccessDenied ? RunReasonTempFolderNotWritable
                         : created == kDiskFull   ? RunReasonPictureSaveFailed
                                                  : RunReasonPictureNotCreated;
        problem.result = created;
        return false;
    }
    // From here on nothing needs memory, so nothing can leave the file
    // behind.
    bool saved = false;
    uint64_t bytes = 0;
    if (!platform::IsHeldFileAtItsName(file, nullptr)) {
        problem.reason = RunReasonPictureSwapped;
    } else {
        // An imaging library that lets an exception out has failed to save.
        try {
            saved = ImgSave(picture, path) != 0;
        } catch (...) {
        }
        if (!saved) {
            problem.reason = RunReasonPictureSaveFailed;
        } else if (!platform::IsHeldFileAtItsName(file, &bytes)) {
            problem.reason = RunReasonPictureSwapped;
            saved = false;
        } else if (bytes == 0) {
            // A save that reports success and leaves nothing is no save.
            problem.reason = RunReasonPictureSaveFailed;
            saved = false;
        }
    }
    // No record names a cut-off file: on failure whatever is at the name
    // goes, ours or a link put there.
    platform::CloseHeldFile(file, !saved);
    if (!saved) problem.result = E_FAIL;
    return saved;
}

bool AddScene(CSceneSeqmentThread& engine, int64_t time, const VideoFrame* frame,
              int64_t frameIndex, SceneProblem* problem, const SceneBegin* begin) noexcept {
    SceneProblem ignored;
    if (!problem) problem = &ignored;
    *problem = SceneProblem{};
    if (!frame || !frame->y) {
        problem->reason = RunReasonFrameWithoutLuma;
        return false;
    }
    const int32_t mode = engine.pictureMode;

    // The run calls this on the worker, where an exception would end the
    // host's process: memory running out fails the scene like any failure.
    try {
        std::unique_ptr<Scene> scene;
        ImagePtr picture;
        if (mode == PictureModeNone) {
            // No picture, but the same scenes as with one: a frame that
            // could not be made into a picture is no scene here either.
            Letterbox box;
            if (!ComputeLetterbox(frame->width, frame->height, box)) {
                problem->reason = RunReasonPictureNotMade;
                return false;
            }
        } else {
            picture = RenderScenePicture(*frame);
            if (!picture) {
                problem->reason = RunReasonPictureNotMade;
                return false;
            }
        }
        {
            // Room for the record first, so that nothing can fail once a
            // file has been written for it.
            std::lock_guard<std::mutex> lock(engine.scenesLock);
            engine.scenes.reserve(engine.scenes.size() + 1);
        }
        if (mode == PictureModeFiles) {
            scene = NewSceneRecord(engine, time, problem);
            if (!scene) return false;
            if (!SaveScenePicture(picture.get(), scene->path, *problem)) {
                problem->subject = engine.thumbDir;
                return false;
            }
        } else {
            scene.reset(new Scene{});
            scene->start = time;
            if (mode == PictureModeMemory) {
                scene->picture = MakeThumbnailOf(std::move(picture));
                if (!scene->picture) {
                    problem->reason = RunReasonPictureNotMade;
                    problem->result = E_OUTOFMEMORY;
                    return false;
                }
            }
        }
        scene->firstFrame = frameIndex;
        std::lock_guard<std::mutex> lock(engine.scenesLock);
        if (begin) {
            scene->begin = *begin;
        } else {
            scene->begin.transition = engine.scenes.empty() ? TransitionRangeStart : TransitionCut;
        }
        engine.scenes.push_back(std::move(scene));
        return true;
    } catch (...) {
        // Only allocations throw, and all of them come before a file is
        // written: nothing was appended and no file is left.
        problem->reason = RunReasonPictureNotMade;
        problem->result = E_OUTOFMEMORY;
        problem->endsRun = false;
        return false;
    }
}

}  // namespace ryl
