// rylscene thumb: one frame of a video as a picture, through the library's
// thumbnail extractor.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "common/utf.h"
#include "ffmpeg_log.h"
#include "files.h"
#include "frame_search.h"
#include "image.h"
#include "rylscene/rylscene.h"
#include "text.h"
#include "time_options.h"
#include "video.h"

namespace cli {

const char* const kThumbHelp =
    "Usage: rylscene thumb VIDEO (--at TIME | --auto) -o FILE\n"
    "Saves one frame of VIDEO, at its own size, as a picture.\n"
    "\n"
    "  --at TIME          the first frame at or after TIME: frames (120f, or a bare\n"
    "                     120), seconds (2.5, 2.5s), milliseconds (1500ms) or a\n"
    "                     timecode hh:mm:ss[.mmm] (00:01:02.500); the last frame,\n"
    "                     with a warning, when TIME lies after it\n"
    "  --auto             let the library choose: 5 s in, or a third of a shorter video\n"
    "  -o, --output FILE  the picture to write; .png, .jpg/.jpeg or .bmp\n"
    "  -q, --quiet        nothing on stderr but errors\n"
    "  -v, --verbose      FFmpeg's own messages on stderr, each line\n"
    "  -h, --help         show this help\n"
    "\n"
    "A bare number counts frames (it no longer counts milliseconds).\n"
    "With --auto, when no frame is found there, the library falls back to the first\n"
    "frame.\n"
    "Exit codes: 0 done, 1 usage error, 2 the video cannot be opened or has no video,\n"
    "3 no frame could be taken or the picture could not be written.\n";

// Checks all it can of the arguments before opening the video, settles the time to ask for, lets
// the extractor take the frame, then writes the picture. BMP files are written by the library
// itself, the other formats by EncodeImage. Each failure prints its message and returns its exit
// code at once.
int RunThumb(const std::vector<std::string>& args) {
    // clang-format off
    const std::vector<OptionDef> optionDefs = {
        {"at", 0, true},
        {"auto", 0, false},
        {"output", 'o', true},
        {"quiet", 'q', false},
        {"verbose", 'v', false},
        {"help", 'h', false},
    };
    // clang-format on
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, optionDefs, parsed, error)) return UsageError("thumb", error);
    // Answered before the checks below, so --help needs neither a video nor an output file.
    if (parsed.options.count("help")) {
        std::fputs(kThumbHelp, stdout);
        return kExitOk;
    }
    if (parsed.positionals.size() != 1) {
        return UsageError("thumb",
                          parsed.positionals.empty() ? "no video given" : "give exactly one video");
    }
    const bool hasAt = parsed.options.count("at") != 0;
    const bool automatic = parsed.options.count("auto") != 0;
    // Equal flags mean that both options were given or neither was; either way the choice is
    // unclear.
    if (hasAt == automatic) return UsageError("thumb", "give either --at TIME or --auto");
    if (!parsed.options.count("output"))
        return UsageError("thumb", "no output file given (-o FILE)");
    const std::string output = parsed.options["output"];
    const auto format = FormatFromExtension(output);
    // The extension alone decides the format, and an unknown one is refused before any time goes
    // into decoding.
    if (!format) {
        return UsageError("thumb", "cannot tell the picture format of " + Quoted(output) +
                                       ": use the extension .png, .jpg or .bmp");
    }
    std::optional<TimeValue> atTime;
    if (!ParseTimeOption(parsed, "thumb", "at", atTime)) return kExitUsage;
    const std::string& path = parsed.positionals[0];
    const bool quiet = parsed.options.count("quiet") != 0;
    const bool verbose = parsed.options.count("verbose") != 0;
    if (quiet && verbose) return UsageError("thumb", "--quiet and --verbose exclude each other");

    // Declared before video, so it exists while the file is opened and is destroyed only after
    // video is.
    FFmpegLog ffmpegLog(quiet     ? LogMode::Quiet
                        : verbose ? LogMode::Verbose
                                  : LogMode::Summary,
                        path);
    Video video;
    if (const int rc = OpenVideo(path, video); rc != kExitOk) return rc;
    int64_t at = 0;
    // The time must not lie past the start of the wanted frame. At 24 frames a second frame 1
    // starts at 41.67 ms: 41 still finds it, but 42 would give frame 2.
    if (atTime) {
        // The extractor takes the first frame at or after the time.
        const auto ms = PositionMsRoundedDown(*atTime, {video.rateNum, video.rateDen});
        // A position given in frames has no time without a frame rate.
        if (!ms) {
            return UsageError("thumb", "the frame rate of " + Quoted(path) +
                                           " is unknown: give --at in seconds or milliseconds");
        }
        at = *ms;
    }
    // Only --at needs this search; with --auto the variable at stays 0 and is not handed to the
    // extractor.
    if (hasAt && !FrameAtOrAfter(video.source.Get(), at)) {
        // Past the last frame the library would take one a third of the way
        // in; the frame nearest to what was asked for is the last one.
        const auto last = LastFrameTime(video.source.Get(), video.durationSeconds);
        if (!last) {
            Error("cannot take a frame from " + Quoted(path) + ": it gives no frame");
            return kExitFailed;
        }
        // The division by 1000 gives milliseconds and rounds a positive time down, so the last
        // frame still lies at or after the time asked for. The clamp keeps the result within the
        // int32_t that SetTime takes.
        const int64_t lastMs = std::clamp<int64_t>(*last / 1000, 0, INT32_MAX);
        if (!quiet) {
            Warning("no frame at or after " + FormatTime(at) + " in " + Quoted(path) +
                    "; taking its last frame, at " + FormatTime(lastMs));
        }
        at = lastMs;
    }
    // A time past the last frame was replaced above, so --at gets here with a larger value only
    // when the video has a frame beyond 596:31:23.647.
    if (at > INT32_MAX) {
        return UsageError("thumb", "--at " + FormatTime(at) +
                                       " lies past the times the thumbnail extractor takes (" +
                                       FormatTime(INT32_MAX) + ")");
    }

    ComPtr<IRylThumbnailExtractor> extractor;
    HRESULT hr = CreateRylThumbExtractorInstance(extractor.Put());
    // S_OK without an object counts as a failure too.
    if (hr != S_OK || !extractor) {
        Error("cannot create the thumbnail extractor: " + DescribeResult(hr));
        return kExitFailed;
    }
    // Each call below runs only when the one before returned S_OK, so hr keeps the code of the
    // first step that failed.
    hr = extractor->SetMediaSource(video.source.Get(), automatic ? ModeAutomatic : ModeAtTime);
    if (hr == S_OK && hasAt) hr = extractor->SetTime(static_cast<int32_t>(at));
    ComPtr<IThumbnail> thumb;
    if (hr == S_OK) hr = extractor->GetThumbnail(thumb.Put());
    // When the calls succeed but give no picture, E_FAIL is described instead, since the text for
    // S_OK would not explain the error.
    if (hr != S_OK || !thumb) {
        Error("cannot take a frame from " + Quoted(path) +
              (hasAt ? " at " + FormatTime(at) : std::string()) + ": " +
              DescribeResult(hr != S_OK ? hr : E_FAIL));
        return kExitFailed;
    }

    if (*format == ImageFormat::Bmp) {
        // The library takes the name as UTF-16.
        const auto wide = ryl::utf::ToUtf16(output, ryl::utf::Policy::Strict);
        // This conversion only checks the name, before a file is created; SaveToFile is given the
        // temporary name instead.
        if (!wide) {
            Error("cannot write " + Quoted(output) + ": the file name is not valid UTF-8");
            return kExitFailed;
        }
        // The library writes by name: into a file of ours under a new name,
        // created exclusively, which then replaces whatever stands at the
        // final name (a link included) without following it.
        OutputFile out;
        if (!out.Open(PathFromUtf8(output), error, ".bmp")) {
            Error("cannot write " + Quoted(output) + ": " + error);
            return kExitFailed;
        }
        const auto temp =
            ryl::utf::ToUtf16(PathToUtf8(out.temporaryPath()), ryl::utf::Policy::Strict);
        // A temporary name that cannot be converted ends up as E_FAIL and takes the same error
        // path as a failed save.
        hr = temp ? thumb->SaveToFile(reinterpret_cast<const WCHAR*>(temp->c_str())) : E_FAIL;
        if (hr != S_OK) {
            Error("cannot write " + Quoted(output) + ": " + DescribeResult(hr));
            return kExitFailed;
        }
        // The picture gets its final name only here; the returns above leave whatever stood there
        // before.
        if (!out.Commit(error)) {
            Error("cannot write " + Quoted(output) + ": " + error);
            return kExitFailed;
        }
        return kExitOk;
    }
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    // The picture is converted while thumb is still held, so header and bits are used within the
    // lifetime of the object that gave them.
    hr = thumb->GetBitmap(&header, &bits);
    Image picture;
    if (hr != S_OK || !header || !ImageFromDib(*header, bits, picture, error)) {
        Error("cannot read the picture of the frame from " + Quoted(path) + ": " +
              (hr != S_OK ? DescribeResult(hr) : error));
        return kExitFailed;
    }
    OutputFile out;
    // The chain stops at the first step that fails: a picture that was not fully encoded is not
    // committed, and error tells of that step.
    bool ok = out.Open(PathFromUtf8(output), error) &&
              EncodeImage(out.stream(), picture, *format, error) && out.Commit(error);
    if (!ok) {
        Error("cannot write " + Quoted(output) + ": " + error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace cli
