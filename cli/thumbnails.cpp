/*
 * Writes the pictures of each scene to files on a pool of worker threads and puts one tile per
 * scene on the contact sheet. Scenes come in one of two ways: as a growing count, for which a
 * worker reads the library's picture file, or as sets of pictures in a bounded queue. A worker
 * adds the tile, writes the files and counts the scene through both stages, which is what Wait
 * watches. One mutex guards the counters, flags, queue and messages. After Start, Finish lets the
 * workers complete the remaining scenes, while Cancel abandons them.
 */
#include "thumbnails.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sched.h>
#endif

#include "common/utf.h"
#include "files.h"
#include "text.h"

namespace cli {

// Picture 2 of scene 7 at 83456 ms becomes scene-007_00-01-23.456-02 plus the extension; picture 0
// leaves out the last number.
std::string ThumbnailName(int number, int64_t startMs, ImageFormat format, int picture) {
    // hh-mm-ss.mmm: a timecode that every file system accepts in a name.
    std::string time = FormatTime(startMs);
    for (char& c : time) {
        if (c == ':') c = '-';
    }
    char part[16] = "";
    if (picture > 0) std::snprintf(part, sizeof part, "-%02d", picture);
    char name[112];
    std::snprintf(name, sizeof name, "scene-%03d_%s%s.%s", number, time.c_str(), part,
                  Extension(format));
    return name;
}

// The affinity mask comes first, so a process bound to 2 of 16 cores counts 2.
// hardware_concurrency may return 0 when it does not know, hence the minimum of 1.
int AvailableCores() {
    int cores = 0;
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(cores, 1);
}

// A quarter of the cores: 16 give 4 threads, 8 give 2, and 2 give 0, raised to 1.
int ThumbnailThreads() { return std::clamp(AvailableCores() / 4, 1, 4); }

int FinalPngThreads() { return std::min(AvailableCores(), 8); }

namespace {
// Scenes whose pictures may wait in memory for a thread.
constexpr size_t kQueuedScenes = 4;
}  // namespace

// delivered picks the source of the pictures: true takes them from Deliver, false reads the
// library's files once ScenesReady raises the count.
ThumbnailPipeline::ThumbnailPipeline(ISceneSeqment* scenes, std::filesystem::path outDir,
                                     ImageFormat format, ContactSheet& sheet, bool delivered)
    : scenes_(scenes),
      outDir_(std::move(outDir)),
      format_(format),
      sheet_(sheet),
      delivered_(delivered) {}

// Scenes not yet begun are dropped here, so Finish must come first if they are to be written.
ThumbnailPipeline::~ThumbnailPipeline() { Cancel(); }

// When a thread cannot be started, those already running are stopped and joined before the return,
// and the pipeline stays cancelled.
bool ThumbnailPipeline::Start(int threads, std::string& error) {
    try {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::exception& e) {
        error = std::string("cannot start the thumbnail threads: ") + e.what();
        Cancel();
        return false;
    }
    return true;
}

// count is the total so far, not an increment; a repeated or lower one changes nothing. With
// delivered pictures it is ignored, because Deliver does its own counting.
void ThumbnailPipeline::ScenesReady(int32_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivered_ || count <= ready_) return;
        ready_ = count;
    }
    work_.notify_all();
}

// Blocks while the queue is full, which bounds the memory the pictures take. False means the set
// was not queued: the run was cancelled or has failed, or this pipeline reads files instead.
bool ThumbnailPipeline::Deliver(ScenePictureSet&& set) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return cancelled_ || failed_ || queue_.size() < kQueuedScenes; });
        if (cancelled_ || failed_ || !delivered_) return false;
        // The queue and ready_ grow under one lock, because a worker that sees next_ < ready_ pops
        // a set without checking for an empty queue.
        queue_.push_back(std::move(set));
        ++ready_;
    }
    work_.notify_one();
    return true;
}

// Takes effect from the next picture, since WritePicture reads the number anew for each one.
void ThumbnailPipeline::SetPngThreads(int threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    pngThreads_ = std::max(threads, 1);
}

// True once every scene announced so far has passed the stage, even if its picture failed; false
// on timeout. Scenes abandoned by Drop are not counted, so a wait for them runs out its time.
bool ThumbnailPipeline::Wait(Stage stage, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(
        lock, timeout, [&] { return (stage == Stage::Tiles ? tilesDone_ : filesDone_) >= ready_; });
}

// Workers leave only when no announced scene remains, so the last ScenesReady or Deliver must come
// before this.
void ThumbnailPipeline::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    work_.notify_all();
    Join();
}

// Does not wait for the threads. A worker in the middle of encoding goes on to its next check of
// cancelled_, and a blocked Deliver wakes and returns false.
void ThumbnailPipeline::Drop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        finishing_ = true;
        queue_.clear();
    }
    work_.notify_all();
    space_.notify_all();
}

void ThumbnailPipeline::Cancel() {
    Drop();
    Join();
}

// Must be called without mutex_ held, as the workers need it to finish. Clearing the list makes a
// second call harmless.
void ThumbnailPipeline::Join() {
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

std::string ThumbnailPipeline::WrittenName(int32_t index) const {
    const std::vector<Written> written = WrittenPictures(index);
    return written.empty() ? std::string() : written.front().name;
}

// Returns a copy made under the lock, since a worker may resize written_ at any moment. An index
// with nothing noted gives an empty list.
std::vector<ThumbnailPipeline::Written> ThumbnailPipeline::WrittenPictures(int32_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < written_.size()
               ? written_[static_cast<size_t>(index)]
               : std::vector<Written>();
}

// Scenes can finish out of order, so the list grows to fit: noting index 5 first makes six
// entries, five of them empty.
void ThumbnailPipeline::Note(int32_t index, Written written) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (written_.size() <= static_cast<size_t>(index))
        written_.resize(static_cast<size_t>(index) + 1);
    written_[static_cast<size_t>(index)].push_back(std::move(written));
}

bool ThumbnailPipeline::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

// Moving the list out leaves it empty, so each message is handed over once.
std::vector<ThumbnailPipeline::Message> ThumbnailPipeline::TakeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(messages_);
}

void ThumbnailPipeline::Report(bool error, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error) {
        // After the first failure nothing more is written, so one error
        // says it all.
        if (failed_) return;
        failed_ = true;
        // A Deliver waiting for room has to wake and see the failure.
        space_.notify_all();
    }
    messages_.push_back({error, std::move(text)});
}

void ThumbnailPipeline::Work() {
    // Kept from scene to scene: the same sizes come every time.
    Buffers buffers;
    while (true) {
        int32_t index;
        ScenePictureSet set;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return cancelled_ || next_ < ready_ || finishing_; });
            // Cancelling leaves at once, whereas finishing leaves only when there is nothing more
            // to take.
            if (cancelled_ || next_ >= ready_) return;
            // Taken under the lock, so no two workers get the same scene. With delivered pictures
            // this number only counts, and the scene's index comes with its set.
            index = next_++;
            if (delivered_) {
                set = std::move(queue_.front());
                queue_.pop_front();
                index = set.scene;
            }
        }
        if (delivered_) space_.notify_one();
        // Passed by reference so that it stays correct when an exception cuts the scene short
        // after its tile was counted.
        bool tileCounted = false;
        // An exception that leaves a thread's function ends the whole process, so running out of
        // memory is turned into an error message here.
        try {
            if (delivered_) {
                ProcessDelivered(set, tileCounted);
            } else {
                Process(index, buffers, tileCounted);
            }
        } catch (const std::bad_alloc&) {
            Report(true, "out of memory while writing the thumbnail of scene " +
                             std::to_string(index + 1));
        }
        // Whatever became of it, the scene has passed both stages.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Makes up the count for a scene that stopped before its tile, so tilesDone_ grows by
            // one per scene.
            if (!tileCounted) ++tilesDone_;
            ++filesDone_;
        }
        done_.notify_all();
    }
}

void ThumbnailPipeline::Process(int32_t index, Buffers& buffers, bool& tileCounted) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a failure the remaining scenes are skipped but still counted by Work, so Wait does
        // not hang on them.
        if (cancelled_ || failed_) return;
    }
    const int number = index + 1;
    SceneRecord record;
    // A thumbnail that is lost makes the results incomplete: an error, which
    // stops the run, said once for the first scene it happens to.
    if (scenes_->GetSceneInfo(index, &record) != S_OK) {
        Report(true, "the library has no picture of scene " + std::to_string(number));
        return;
    }
    // Stops at the terminator or after 512 characters, so a path that fills the field is not read
    // past that bound.
    size_t len = 0;
    while (len < 512 && record.path[len]) ++len;
    const auto source =
        ryl::utf::ToUtf8(std::basic_string_view<WCHAR>(record.path, len), ryl::utf::Policy::Strict);
    std::string& bytes = buffers.bytes;
    Image& picture = buffers.picture;
    std::string error;
    // The order matters: the file is read only under a converted name and decoded only once read,
    // so error belongs to the step that failed.
    if (!source || !ReadWholeFile(*source, bytes, error) || !DecodeBmp(bytes, picture, error)) {
        Report(true, "the library's picture of scene " + std::to_string(number) + " is lost" +
                         (source ? ": cannot read '" + *source + "': " + error : std::string()));
        return;
    }

    if (!AddTile(index, picture, record.start, tileCounted)) return;
    const std::string name = namePrefix_ + cli::ThumbnailName(number, record.start, format_);
    // A BMP is passed on as the bytes just read; decoding it was still needed for the tile. The -1
    // stands where a delivered picture has its frame.
    if (WritePicture(name, picture, format_ == ImageFormat::Bmp ? &bytes : nullptr))
        Note(index, {name, -1});
}

// Adds one tile, then writes the pictures in order. The tile uses index (n - 1) / 2: the second of
// three, and also the second of four.
void ThumbnailPipeline::ProcessDelivered(ScenePictureSet& set, bool& tileCounted) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_ || failed_) return;
    }
    const int number = set.scene + 1;
    SceneRecord record;
    if (set.pictures.empty() || scenes_->GetSceneInfo(set.scene, &record) != S_OK) {
        // A scene without its picture is a lost thumbnail: the run fails.
        Report(true, "no thumbnail for scene " + std::to_string(number));
        return;
    }
    // The sheet shows the middle picture.
    if (!AddTile(set.scene, set.pictures[(set.pictures.size() - 1) / 2].image, record.start,
                 tileCounted))
        return;
    // A lone picture gets no number in its name; several are numbered from 1.
    const bool several = set.pictures.size() > 1;
    for (size_t i = 0; i < set.pictures.size(); ++i) {
        const std::string name =
            namePrefix_ + cli::ThumbnailName(number, record.start, format_,
                                             several ? static_cast<int>(i) + 1 : 0);
        // Stops at the first picture that is not written; those before it stay noted.
        if (!WritePicture(name, set.pictures[i].image, nullptr)) return;
        Note(set.scene, {name, set.pictures[i].frame});
    }
}

// Counts the tile whether or not the sheet accepted it, and wakes waiters before any file is
// written. False means the error was already reported and the caller should stop.
bool ThumbnailPipeline::AddTile(int32_t index, const Image& picture, int64_t startMs,
                                bool& tileCounted) {
    // The tile first: the contact sheet waits for the last one, and can be
    // written while this thumbnail is still being encoded.
    std::string error;
    char number[16];
    std::snprintf(number, sizeof number, "#%d  ", index + 1);
    const std::string label = number + FormatTime(startMs);
    const bool tiled = sheet_.Add(index, picture, label, error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++tilesDone_;
        tileCounted = true;
    }
    done_.notify_all();
    if (!tiled) {
        Report(true, "cannot keep the tile of scene " + std::to_string(index + 1) +
                         " for the contact sheet: " + error);
    }
    return tiled;
}

// True only when the file has been committed under its name. A failure is reported here, but a
// cancelled run returns false without a message.
bool ThumbnailPipeline::WritePicture(const std::string& name, const Image& picture,
                                     const std::string* bmpBytes) {
    const std::filesystem::path target = outDir_ / PathFromUtf8(name);
    std::string error;
    OutputFile out;
    bool ok = out.Open(target, error);
    if (ok) {
        if (bmpBytes) {
            // The library's own file, byte for byte.
            ok = std::fwrite(bmpBytes->data(), 1, bmpBytes->size(), out.stream()) ==
                 bmpBytes->size();
            if (!ok) error = std::strerror(errno);
        } else {
            PngSettings png;
            {
                // The setting is copied under the lock and the encoding runs outside it, so other
                // workers are not held up.
                std::lock_guard<std::mutex> lock(mutex_);
                png.threads = pngThreads_;
            }
            ok = EncodeImage(out.stream(), picture, format_, error, png);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again after the slow encoding: a run cancelled meanwhile gets no new file.
        if (cancelled_) return false;  // out drops the file
    }
    if (ok) ok = out.Commit(error);
    if (!ok) Report(true, "cannot write '" + PathToUtf8(target) + "': " + error);
    return ok;
}

}  // namespace cli
