#include "png_threads.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {
namespace {

constexpr size_t kRunBytes = 128 * 1024;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One chunk whose data is prefix, data and suffix one after another.
bool WriteChunk(std::FILE* f, const char* type, const std::vector<uint8_t>& prefix,
                const uint8_t* data, size_t size, const std::vector<uint8_t>& suffix) {
    const size_t total = prefix.size() + size + suffix.size();
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(total));
    std::memcpy(head + 4, type, 4);
    // zlib takes a null buffer as a request for the initial value, so
    // empty parts are left out.
    uLong crc = crc32(0, head + 4, 4);
    if (!prefix.empty()) crc = crc32_z(crc, prefix.data(), prefix.size());
    if (size) crc = crc32_z(crc, data, size);
    if (!suffix.empty()) crc = crc32_z(crc, suffix.data(), suffix.size());
    uint8_t tail[4];
    PutBe32(tail, static_cast<uint32_t>(crc));
    // An empty vector's data() may be null, which fwrite must not get.
    auto put = [f](const void* bytes, size_t n) {
        return n == 0 || std::fwrite(bytes, 1, n, f) == n;
    };
    return put(head, 8) && put(prefix.data(), prefix.size()) && put(data, size) &&
           put(suffix.data(), suffix.size()) && put(tail, 4);
}

// A run of rows as they came (BGRX, after the row above the first one, or
// zeros), then filtered, and what it compresses to.
struct Run {
    int width = 0;
    int rows = 0;
    bool up = false;
    std::vector<uint8_t> pixels;  // (rows + 1) * width * 4
    std::vector<uint8_t> input;   // rows * (1 + width * 3)
    std::vector<uint8_t> output;
    uLong adler = 1;
    bool last = false;
    bool done = false;
    bool failed = false;
};

// BGRX to RGB, each row after its filter type byte, Up taking away the row
// above.
void Filter(Run& run) {
    const size_t w = static_cast<size_t>(run.width);
    const size_t rowBytes = 1 + w * 3;
    run.input.resize(rowBytes * static_cast<size_t>(run.rows));
    for (int r = 0; r < run.rows; ++r) {
        const uint8_t* above = run.pixels.data() + static_cast<size_t>(r) * w * 4;
        const uint8_t* src = above + w * 4;
        uint8_t* out = run.input.data() + static_cast<size_t>(r) * rowBytes;
        *out++ = run.up ? 2 : 0;
        if (run.up) {
            for (size_t x = 0; x < w; ++x, src += 4, above += 4, out += 3) {
                out[0] = static_cast<uint8_t>(src[2] - above[2]);
                out[1] = static_cast<uint8_t>(src[1] - above[1]);
                out[2] = static_cast<uint8_t>(src[0] - above[0]);
            }
        } else {
            for (size_t x = 0; x < w; ++x, src += 4, out += 3) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
            }
        }
    }
    std::vector<uint8_t>().swap(run.pixels);
}

// One raw deflate stream, reset for each run rather than made anew.
class Deflater {
public:
    Deflater(int level, int strategy) {
        std::memset(&z_, 0, sizeof z_);
        // Raw deflate: the zlib header and checksum are written once,
        // around all the runs.
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }

    bool Compress(Run& run) {
        Filter(run);
        run.adler = adler32_z(1, run.input.data(), run.input.size());
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        run.output.resize(deflateBound(&z_, run.input.size()) + 16);
        z_.next_in = run.input.data();
        z_.avail_in = static_cast<uInt>(run.input.size());
        z_.next_out = run.output.data();
        z_.avail_out = static_cast<uInt>(run.output.size());
        const int flush = run.last ? Z_FINISH : Z_SYNC_FLUSH;
        while (true) {
            const int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) return false;
            if (z_.avail_out != 0 && (flush != Z_FINISH || r == Z_STREAM_END)) break;
            // Out of room: more output follows.
            const size_t used = run.output.size() - z_.avail_out;
            run.output.resize(run.output.size() * 2);
            z_.next_out = run.output.data() + used;
            z_.avail_out = static_cast<uInt>(run.output.size() - used);
        }
        run.output.resize(run.output.size() - z_.avail_out);
        return true;
    }

private:
    z_stream z_;
    bool ok_ = false;
};

// Threads that compress runs as they are handed in; with no thread, the
// caller compresses each run as it hands it in.
class Compressor {
public:
    Compressor(int threads, int level, int strategy) : level_(level), strategy_(strategy) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~Compressor() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void Submit(Run* run) {
        if (threads_.empty()) {
            if (!inline_) inline_ = std::make_unique<Deflater>(level_, strategy_);
            run->failed = !inline_->Compress(*run);
            run->done = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(run);
        }
        work_.notify_one();
    }
    void Wait(const Run& run) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return run.done; });
    }

private:
    void Work() {
        Deflater deflater(level_, strategy_);
        while (true) {
            Run* run;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
                if (quit_) return;
                run = queue_.front();
                queue_.pop_front();
            }
            bool ok;
            try {
                ok = deflater.Compress(*run);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                run->failed = !ok;
                run->done = true;
            }
            done_.notify_all();
        }
    }

    const int level_;
    const int strategy_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Run*> queue_;
    bool quit_ = false;
    std::unique_ptr<Deflater> inline_;  // without threads
    std::vector<std::thread> threads_;
};

}  // namespace

bool CanWritePngOnThreads(const PngSettings& settings) {
    return settings.filters == kPngFilterNone || settings.filters == kPngFilterUp;
}

bool WritePngOnThreads(std::FILE* f, RowSource& rows, const PngSettings& settings,
                       std::string& error) {
    if (!CanWritePngOnThreads(settings)) {
        error = "only the None and Up filters are written on threads";
        return false;
    }
    const int width = rows.width(), height = rows.height();
    const bool up = settings.filters == kPngFilterUp;
    const size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
    const int runRows = static_cast<int>(std::max<size_t>(1, kRunBytes / rowBytes));
    const int runCount = (height + runRows - 1) / runRows;
    const int level = std::clamp(settings.zlibLevel, 0, 9);

    static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    std::vector<uint8_t> ihdr(13, 0);
    PutBe32(ihdr.data(), static_cast<uint32_t>(width));
    PutBe32(ihdr.data() + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // RGB; compression, filter method and interlace 0
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> srgb = {0};  // perceptual, as libpng writes it
    auto fail = [&](const char* what) {
        error = what ? what : std::strerror(errno);
        return false;
    };
    if (std::fwrite(kSignature, 1, sizeof kSignature, f) != sizeof kSignature ||
        !WriteChunk(f, "IHDR", ihdr, nullptr, 0, none) ||
        !WriteChunk(f, "sRGB", srgb, nullptr, 0, none))
        return fail(nullptr);

    // The zlib header: deflate with a 32 KB window, the level in two bits,
    // and the check bits that make it a multiple of 31.
    const uint8_t cmf = 0x78;
    uint8_t flg = static_cast<uint8_t>((level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3) << 6);
    flg = static_cast<uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
    std::vector<uint8_t> prefix = {cmf, flg};

    // Runs outlive the threads that may still hold one.
    std::deque<std::unique_ptr<Run>> inFlight;
    // One thread: no thread of its own.
    const int threads = std::clamp(settings.threads, 1, runCount);
    Compressor compressor(threads > 1 ? threads : 0, level, up ? Z_FILTERED : Z_DEFAULT_STRATEGY);
    uLong adler = 1;
    auto writeOldest = [&]() {
        Run& run = *inFlight.front();
        compressor.Wait(run);
        if (run.failed) return fail("the PNG compressor failed");
        adler = adler32_combine(adler, run.adler, static_cast<z_off_t>(run.input.size()));
        std::vector<uint8_t> suffix;
        if (run.last) {
            suffix.resize(4);
            PutBe32(suffix.data(), static_cast<uint32_t>(adler));
        }
        if (!WriteChunk(f, "IDAT", prefix, run.output.data(), run.output.size(), suffix))
            return fail(nullptr);
        prefix.clear();
        inFlight.pop_front();
        return true;
    };

    const size_t pixelRow = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> above(pixelRow, 0);  // the row above the next run
    for (int first = 0; first < height; first += runRows) {
        auto run = std::make_unique<Run>();
        run->width = width;
        run->rows = std::min(runRows, height - first);
        run->up = up;
        run->last = first + run->rows == height;
        // Only copied here; the threads convert and filter.
        run->pixels.resize(pixelRow * static_cast<size_t>(run->rows + 1));
        std::memcpy(run->pixels.data(), above.data(), pixelRow);
        uint8_t* out = run->pixels.data() + pixelRow;
        for (int y = first; y < first + run->rows; ++y, out += pixelRow) {
            const uint8_t* src = rows.Row(y);
            if (!src) return fail("the picture was not completed");
            std::memcpy(out, src, pixelRow);
        }
        std::memcpy(above.data(), out - pixelRow, pixelRow);
        compressor.Submit(run.get());
        inFlight.push_back(std::move(run));
        // A run more than there are threads keeps them busy while the
        // oldest is written.
        if (static_cast<int>(inFlight.size()) > threads && !writeOldest()) return false;
    }
    while (!inFlight.empty()) {
        if (!writeOldest()) return false;
    }
    if (!WriteChunk(f, "IEND", none, nullptr, 0, none)) return fail(nullptr);
    return true;
}

}  // namespace cli
