// Runs the accurate detector over a video file and writes what it found as
// the accuracy benchmark reads it:
//   {"cuts": [frame, ...], "gradual": [[first, last], ...], "boundaries": [...]}
// Frames are numbered from 0 in decoding order. The FFmpeg media source
// decodes; the detector sees every frame once, as the run loop will.
//   detect_video VIDEO [--out FILE] [--sensitivity N] [--trace FILE] [--threads N]
// --threads: decoder threads (0, the default: one per core), as the last
// argument of ryl_ffmpeg_read, so that both decode alike.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/text.h"
#include "common/utf.h"
#include "detect/detector.h"
#include "rylscene/ffmpeg_source.h"

namespace {

using ryl::detect::Boundary;
using ryl::detect::Detector;
using ryl::detect::TransitionKind;

// Returns the exit code for bad arguments, so that main can print the text and leave in one
// statement.
int Usage() {
    std::fprintf(stderr,
                 "usage: detect_video VIDEO [--out FILE] [--sensitivity 0..100] [--trace FILE] "
                 "[--threads N]\n");
    return 2;
}

// Fills three lists in one pass: each boundary goes into "boundaries" and also into either "cuts"
// or "gradual". A cut at 120 and a fade from 300 to 320 give cuts [120], gradual [[300, 320]] and
// two objects. With nothing found the lists are empty and the output is still valid JSON.
void WriteJson(FILE* f, const std::vector<Boundary>& found) {
    std::string cuts, gradual, all;
    for (const Boundary& b : found) {
        const std::string frame = std::to_string(b.frame);
        if (b.kind == TransitionKind::kCut) {
            cuts += (cuts.empty() ? "" : ", ") + frame;
        } else {
            // The bracket is made a std::string because two plain character pointers cannot be
            // added.
            gradual += (gradual.empty() ? "" : ", ") + std::string("[") + std::to_string(b.first) +
                       ", " + std::to_string(b.last) + "]";
        }
        all += std::string(all.empty() ? "" : ",\n  ") + "{\"frame\": " + frame + ", \"kind\": \"" +
               ryl::detect::TransitionKindName(b.kind) +
               "\", \"first\": " + std::to_string(b.first) +
               ", \"last\": " + std::to_string(b.last) +
               ", \"thumbnail\": " + std::to_string(b.thumbnail) + "}";
    }
    std::fprintf(f, "{\"cuts\": [%s],\n \"gradual\": [%s],\n \"boundaries\": [\n  %s]}\n",
                 cuts.c_str(), gradual.c_str(), all.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* video = argv[1];
    const char* out = nullptr;
    const char* tracePath = nullptr;
    ryl::detect::DetectorSettings settings;
    RylFFmpegSourceOptions options{};
    options.size = sizeof(options);
    // An option is recognised only if a value follows it, so a trailing "--out" ends in the usage
    // text like an unknown word.
    for (int i = 2; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--out") == 0) {
            out = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--trace") == 0) {
            tracePath = argv[++i];
        } else if (i + 1 < argc && std::strcmp(argv[i], "--sensitivity") == 0) {
            const auto v = cli::ParseInteger(argv[++i], 0, 100);
            if (!v) return Usage();
            settings.sensitivity = static_cast<int32_t>(*v);
        } else if (i + 1 < argc && std::strcmp(argv[i], "--threads") == 0) {
            const auto v = cli::ParseInteger(argv[++i], 0, 256);
            if (!v) return Usage();
            options.threads = static_cast<int32_t>(*v);
        } else {
            return Usage();
        }
    }
    const auto path = ryl::utf::ToUtf16<WCHAR>(video, ryl::utf::Policy::Strict);
    if (!path) return Usage();
    MediaSource* source = nullptr;
    const HRESULT hr = RylOpenFFmpegSource(path->c_str(), &options, &source);
    if (RYL_FAILED(hr)) {
        char text[128];
        RylFFmpegSourceErrorText(hr, text, sizeof text);
        std::fprintf(stderr, "cannot open '%s': %s\n", video, text);
        return 1;
    }
    MediaInfo* info = nullptr;
    if (source->GetMediaInfo(&info) == S_OK && info) {
        const VideoFormat* format = info->GetVideoFormat();
        // Both parts of the rate must be positive; otherwise the detector keeps the defaults of
        // its settings.
        if (format && format->frameRateNum > 0 && format->frameRateDen > 0) {
            settings.rateNumerator = format->frameRateNum;
            settings.rateDenominator = format->frameRateDen;
        }
        info->Release();
    }
    Detector detector;
    if (!detector.Reset(settings)) return Usage();
    // Switched on before the first Push so that the trace can cover the run from frame 0, and only
    // if a trace file was asked for.
    detector.EnableTrace(tracePath != nullptr);
    std::vector<Boundary> found;
    Boundary b;
    int64_t n = 0;
    source->Seek(0.0, 1);
    // The frame current after the seek is number 0. When ReadNextFrame returns zero or less the
    // pointer becomes null and the loop ends, so a read error ends it just as the end of the video
    // does.
    for (VideoFrame* f = source->GetCurrentFrame(); f;
         f = source->ReadNextFrame() > 0 ? source->GetCurrentFrame() : nullptr) {
        // The number advances even when a frame is refused, which keeps later numbers in step with
        // decoding order; the message therefore prints n - 1. A refusal does not end the run.
        if (!detector.Push(*f, n++)) {
            std::fprintf(stderr, "frame %lld refused\n", static_cast<long long>(n - 1));
        }
        while (detector.NextBoundary(&b)) found.push_back(b);
    }
    // The detector may hold back boundaries until it has seen later frames. Flush marks the end of
    // the video, and the queue has to be drained once more after it.
    detector.Flush();
    while (detector.NextBoundary(&b)) found.push_back(b);
    source->Release();

    // Without --out the JSON goes to stdout, which is then not closed below.
    FILE* f = out ? std::fopen(out, "w") : stdout;
    if (!f) {
        std::fprintf(stderr, "cannot write '%s'\n", out);
        return 1;
    }
    WriteJson(f, found);
    if (out) std::fclose(f);
    if (tracePath) {
        // The trace is written after the JSON, so if this file cannot be opened the results are
        // already out, though the exit code is 1.
        FILE* t = std::fopen(tracePath, "w");
        if (!t) {
            std::fprintf(stderr, "cannot write '%s'\n", tracePath);
            return 1;
        }
        std::fprintf(t, "frame\tcut\tdev\tmean\tblend_h\tblend_res\tblend_dist\n");
        // The values must stay in the order of the column names in the header row above.
        for (const auto& r : detector.Trace()) {
            std::fprintf(t, "%lld\t%d\t%d\t%d\t%d\t%d\t%d\n", static_cast<long long>(r.frame),
                         r.cutScore, r.deviation, r.mean, r.blendScale, r.blendResidual,
                         r.blendDistinct);
        }
        std::fclose(t);
    }
    return 0;
}
