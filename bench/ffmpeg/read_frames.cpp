// Reads every frame of a file through the FFmpeg media source, the way the
// library's detection run does (one seek to the start, then frame after
// frame), and touches one byte per plane so no work can be skipped.
//   ryl_ffmpeg_read FILE [THREADS]
#include "rylscene/ffmpeg_source.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static std::u16string Widen(const char* utf8) {
    // Paths given to this tool are ASCII or UTF-8; decode UTF-8 properly.
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= 0x3F >> extra;
        while (extra-- > 0 && (*p & 0xC0) == 0x80) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
        return 2;
    }
    RylFFmpegSourceOptions options{};
    options.size = sizeof(options);
    if (argc > 2) options.threads = std::atoi(argv[2]);
    const std::u16string path = Widen(argv[1]);
    MediaSource* source = nullptr;
    const HRESULT hr = RylOpenFFmpegSource(path.c_str(), &options, &source);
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
    for (VideoFrame* f = source->GetCurrentFrame(); f;
         f = source->ReadNextFrame() > 0 ? source->GetCurrentFrame() : nullptr) {
        sum += f->y[0] + f->u[0] + f->v[0];
        last = source->GetFramePosition();
        ++frames;
    }
    source->Release();
    std::printf("%ld frames, last position %.0f, sample sum %u\n", frames, last, sum);
    return 0;
}
