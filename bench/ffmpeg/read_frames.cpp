// Reads every frame of a file through the FFmpeg media source, the way the
// library's detection run does (one seek to the start, then frame after
// frame), and touches one byte per plane so no work can be skipped.
//   ryl_ffmpeg_read FILE [THREADS [stored]]
// "stored" opens with RYL_FFMPEG_STORED_ORIENTATION: frames as stored, the
// display matrix ignored.
#include "common/utf.h"
#include "rylscene/ffmpeg_source.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [THREADS [stored]]\n", argv[0]);
        return 2;
    }
    RylFFmpegSourceOptions options{};
    options.size = sizeof(options);
    if (argc > 2) options.threads = std::atoi(argv[2]);
    if (argc > 3 && std::string(argv[3]) == "stored")
        options.flags |= RYL_FFMPEG_STORED_ORIENTATION;
    const auto path = ryl::utf::ToUtf16<WCHAR>(argv[1], ryl::utf::Policy::Strict);
    if (!path) {
        std::fprintf(stderr, "cannot open '%s': the file name is not valid UTF-8\n", argv[1]);
        return 2;
    }
    MediaSource* source = nullptr;
    const HRESULT hr = RylOpenFFmpegSource(path->c_str(), &options, &source);
    if (RYL_FAILED(hr)) {
        char text[128];
        RylFFmpegSourceErrorText(hr, text, sizeof text);
        std::fprintf(stderr, "cannot open '%s': %s\n", argv[1], text);
        return 1;
    }
    source->Seek(0.0, 1);
    long frames = 0;
    unsigned sum = 0;
    double last = -1;
    int width = 0, height = 0;
    for (VideoFrame* f = source->GetCurrentFrame(); f;
         f = source->ReadNextFrame() > 0 ? source->GetCurrentFrame() : nullptr) {
        sum += f->y[0] + f->u[0] + f->v[0];
        last = source->GetFramePosition();
        width = f->width;
        height = f->height;
        ++frames;
    }
    source->Release();
    std::printf("%ld frames of %dx%d, last position %.0f, sample sum %u\n", frames, width, height,
                last, sum);
    return 0;
}
