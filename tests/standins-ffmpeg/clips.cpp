/*
 * Makes the test videos by running the ffmpeg command, opens them through the media source, and
 * boils what comes out down to checksums, positions and times that tests can compare. ClipPath
 * turns a row of the table into a shell command and stores the result in the folder from WorkDir,
 * while ProbeFrames parses ffprobe's text for the expected values. Open and ReadAll do the same
 * job on the side of the source under test. The folder and the record of clips already made are
 * shared by the whole run, and a googletest environment deletes the folder after the last test.
 */
#include "clips.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "support/test_support.h"

namespace ft {

// Rows that leave out the last field get untimed = false. The mandelbrot input never ends by
// itself, so its rows carry -t 3. The .ts row counts as offset without -output_ts_offset, because
// the MPEG-TS muxer already starts its times well above 0.
const std::vector<TestClip>& Clips() {
    // Each clip is small so that the suite stays fast under sanitizers; each
    // covers one container, codec or pixel format path.
    static const std::vector<TestClip> clips = {
        {"h264_bframes.mp4", "-c:v libx264 -preset veryfast -bf 3 -g 12 -pix_fmt yuv420p",
         "testsrc2=size=320x240:rate=25:duration=3", 320, 240, false, "yuv420p"},
        {"h264_offset.mp4",
         "-c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv420p -output_ts_offset 2",
         "testsrc2=size=160x120:rate=25:duration=2", 160, 120, true, "yuv420p"},
        {"h264_422_offset.mkv",
         "-c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv422p -output_ts_offset 5",
         "testsrc2=size=240x180:rate=25:duration=2", 240, 180, true, "yuv420p"},
        {"h264_10bit.ts", "-c:v libx264 -preset veryfast -bf 3 -g 12 -pix_fmt yuv420p10le",
         "testsrc2=size=192x108:rate=25:duration=2", 192, 108, true, "yuv420p"},
        {"mpeg4_bframes.avi", "-t 3 -c:v mpeg4 -bf 2 -g 15 -q:v 4",
         "mandelbrot=size=176x144:rate=25", 176, 144, false, "yuv420p"},
        {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10 -b:v 300k",
         "testsrc2=size=160x90:rate=25:duration=2", 160, 90, false, "yuv420p"},
        {"odd_719x405.webm",
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 10 -b:v 500k -pix_fmt yuv420p",
         "testsrc2=size=719x405:rate=25:duration=1,format=rgb24", 719, 405, false, "yuv420p"},
        {"odd_422_359x201.nut", "-c:v ffv1 -g 1 -pix_fmt yuv422p",
         "testsrc2=size=359x201:rate=25:duration=1,format=rgb24", 359, 201, false, "yuv420p"},
        {"mjpeg_full_range.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p",
         "testsrc2=size=160x120:rate=25:duration=2", 160, 120, false, "yuvj420p"},
        {"nv12.nut", "-c:v rawvideo -pix_fmt nv12", "testsrc2=size=160x90:rate=25:duration=1", 160,
         90, false, "yuv420p"},
        {"rgb.mkv", "-c:v ffv1 -g 1 -pix_fmt bgr0", "testsrc2=size=160x120:rate=25:duration=1", 160,
         120, false, "yuv420p"},
        // Elementary streams: no container, no duration.
        {"h264_raw.h264", "-c:v libx264 -preset veryfast -bf 3 -g 12 -pix_fmt yuv420p",
         "testsrc2=size=176x144:rate=25:duration=3", 176, 144, false, "yuv420p", true},
        {"hevc_raw.hevc",
         "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=12 -pix_fmt yuv420p",
         "testsrc2=size=176x144:rate=25:duration=2", 176, 144, false, "yuv420p", true},
        {"mpeg4_raw.m4v", "-t 3 -c:v mpeg4 -bf 2 -g 15 -q:v 4 -f m4v",
         "mandelbrot=size=176x144:rate=25", 176, 144, false, "yuv420p"},
    };
    return clips;
}

namespace {

// Owns the work folder and removes it when the test program ends, so that
// no file outlives the run.
class WorkFolder : public testing::Environment {
public:
    void TearDown() override {
        if (!path.empty()) Run("rm -rf " + Quote(path));
        path.clear();
    }
    // Empty until WorkDir first succeeds in making the folder, which TearDown takes as nothing to
    // remove.
    std::string path;
};

// Registered during static initialization, before the tests start. Googletest owns the object and
// deletes it, so nothing here may.
WorkFolder* folder = static_cast<WorkFolder*>(testing::AddGlobalTestEnvironment(new WorkFolder));

}  // namespace

const std::string& WorkDir() {
    static std::once_flag once;
    std::call_once(once, [] {
        // mkdtemp overwrites the six X characters in place, so it needs this writable buffer,
        // which then holds the real name.
        std::string templ = rt::TempDir() + "ffsource-XXXXXX";
        if (mkdtemp(templ.data())) folder->path = templ;
    });
    return folder->path;
}

std::string ClipPath(const TestClip& clip) {
    static std::map<std::string, bool> made;
    const std::string path = WorkDir() + "/" + clip.name;
    // Looking up a new name inserts false, so the first call makes the clip. A failed attempt also
    // stays false and is tried again on the next call, with -y overwriting any partial file.
    if (!made[clip.name]) {
        // input and encode go in unquoted: the shell has to split encode into separate arguments,
        // and input must therefore hold no spaces or shell characters.
        const std::string command = Ffmpeg() + " -nostdin -v error -y -f lavfi -i " + clip.input +
                                    " " + clip.encode + " " + Quote(path);
        made[clip.name] = Run(command);
        EXPECT_TRUE(made[clip.name]) << command;
    }
    return path;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Collects standard output only, and the exit status is not looked at; if the pipe can't be opened
// the result is empty.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string Quote(const std::string& path) {
    std::string q = "'";
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds \'
    // and opens it again: it's becomes 'it'\''s'.
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Ffmpeg() { return Quote(RYL_FFMPEG_EXE); }
std::string Ffprobe() { return Quote(RYL_FFPROBE_EXE); }

Probe ProbeFrames(const std::string& path) {
    // One run for both: the count of decoded frames and each frame's time.
    const std::string out =
        Capture(Ffprobe() +
                " -v error -count_frames -select_streams v:0 -show_entries "
                "stream=nb_read_frames:frame=best_effort_timestamp_time -of csv " +
                Quote(path));
    Probe probe;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Each csv line starts with its section name: "frame,0.040000" adds 0.04 to the times, and
        // "stream,75" sets the count to 75. Without a stream line the count stays -1.
        if (line.rfind("frame,", 0) == 0) {
            const std::string value = line.substr(6);
            probe.times.push_back(value.rfind("N/A", 0) == 0 ? NAN
                                                             : std::strtod(value.c_str(), nullptr));
        } else if (line.rfind("stream,", 0) == 0) {
            probe.frameCount = std::strtol(line.c_str() + 7, nullptr, 10);
        }
    }
    return probe;
}

Source Open(const std::string& path, int threads, HRESULT* result, uint32_t flags) {
    RylFFmpegSourceOptions options{};
    options.size = sizeof options;
    options.threads = threads;
    options.flags = flags;
    MediaSource* s = nullptr;
    const HRESULT hr = RylOpenFFmpegSource(rt::W(path).c_str(), &options, &s);
    if (result) *result = hr;
    return Source(RYL_SUCCEEDED(hr) ? s : nullptr);
}

HRESULT OpenResult(const std::string& path, const RylFFmpegSourceOptions* options) {
    // A non-null marker that is never dereferenced: it shows whether a failed open really wrote
    // null or left the pointer alone.
    MediaSource* s = reinterpret_cast<MediaSource*>(uintptr_t(1));
    const HRESULT hr = RylOpenFFmpegSource(rt::W(path).c_str(), options, &s);
    if (RYL_SUCCEEDED(hr)) {
        if (s) s->Release();
    } else {
        EXPECT_EQ(s, nullptr) << "a failed open writes null";
    }
    return hr;
}

uint64_t Checksum(const VideoFrame& f) {
    // FNV-1a over 8-byte words of each visible row, then its tail bytes:
    // only visible pixels count, and the word loads keep it quick under
    // sanitizers.
    uint64_t h = 1469598103934665603ull;
    // Carries h on from plane to plane, so the order of the calls is part of the sum. Stepping by
    // stride but reading only w bytes leaves out row padding.
    auto mix = [&h](const uint8_t* p, int stride, int w, int rows) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = p + size_t(y) * stride;
            int x = 0;
            // A row of 359 bytes gives 44 words, covering 352 bytes, and 7 single tail bytes.
            for (; x + 8 <= w; x += 8) {
                uint64_t word;
                // Copying avoids a misaligned load, since a row may start at any address.
                std::memcpy(&word, row + x, 8);
                h = (h ^ word) * 1099511628211ull;
            }
            for (; x < w; ++x) h = (h ^ row[x]) * 1099511628211ull;
        }
    };
    // Chroma sizes round up, so a 719x405 frame has 360x203 chroma planes.
    const int cw = (f.width + 1) / 2;
    const int ch = (f.height + 1) / 2;
    mix(f.y, f.yStride, f.width, f.height);
    mix(f.u, f.uStride, cw, ch);
    mix(f.v, f.vStride, cw, ch);
    return h;
}

// The three vectors grow together, so one index describes the same frame in each. Reading stops at
// the first result of 0 or below, which leaves the source at that point for the caller.
Decoded ReadAll(MediaSource* source) {
    Decoded d;
    while (source->ReadNextFrame() > 0) {
        const VideoFrame* f = source->GetCurrentFrame();
        if (!f) {
            ADD_FAILURE() << "ReadNextFrame above 0 without a current frame";
            break;
        }
        d.sums.push_back(Checksum(*f));
        d.positions.push_back(source->GetFramePosition());
        d.timestamps.push_back(f->timestamp);
    }
    return d;
}

std::string ReadBytes(const std::string& path) { return rt::ReadFile(path); }

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream flushes and closes when it goes out of scope, so the bytes are handed over before
    // the caller opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace ft
