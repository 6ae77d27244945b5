// Thumbnails written while the detection runs, from one of two sources.
//
// The library's own pictures (each scene's first frame, letterboxed): when
// the library reports a cut, the pictures of every scene in its list are
// complete (it reports before it adds the next scene); at completion the
// last one is too. The callback only says how many are ready; a small pool
// of threads then takes the scenes one by one and reads the library's
// picture. A thread takes the next scene only when it is free, so the
// scenes that wait are the library's own files, not pictures in memory.
//
// Pictures taken from the decoded frames (scene_pictures.h) are handed in
// scene by scene through Deliver, which waits while a few scenes' pictures
// are queued: memory stays bounded however far the pool falls behind.
//
// Either way a thread keeps a tile for the contact sheet and writes the
// pictures in the chosen format into the output folder, each file under a
// temporary name renamed into place.
#ifndef RYLSCENE_CLI_THUMBNAILS_H
#define RYLSCENE_CLI_THUMBNAILS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <deque>

#include "contact_sheet.h"
#include "image.h"
#include "rylscene/rylscene.h"
#include "scene_pictures.h"

namespace cli {

// scene-NNN_hh-mm-ss.mmm.EXT for scene number (from 1) starting at startMs;
// with picture (from 1) of several, scene-NNN_hh-mm-ss.mmm-PP.EXT.
std::string ThumbnailName(int number, int64_t startMs, ImageFormat format, int picture = 0);

// The cores this process may run on.
int AvailableCores();
// Threads for the pool: a quarter of the cores, one to four. Decoding keeps
// the cores busy; thumbnails come at most a few a second, so a few threads
// keep up and leave the decoder its share.
int ThumbnailThreads();
// Threads for compressing one PNG once the detection is over and the cores
// are free: all of them, at most eight.
int FinalPngThreads();

class ThumbnailPipeline final : public PictureSink {
public:
    // scenes, sheet and the folder must outlive the pipeline. With
    // delivered, the pictures come through Deliver, else from the library.
    ThumbnailPipeline(ISceneSeqment* scenes, std::filesystem::path outDir, ImageFormat format,
                      ContactSheet& sheet, bool delivered = false);
    ThumbnailPipeline(const ThumbnailPipeline&) = delete;
    ThumbnailPipeline& operator=(const ThumbnailPipeline&) = delete;
    // Cancels what is still to do.
    ~ThumbnailPipeline() override;

    // Starts the threads; they inherit the caller's signal mask. On failure
    // error says why.
    bool Start(int threads, std::string& error);
    // Text put before every thumbnail's name (the video's name, so that
    // several videos share a folder); before Start.
    void SetNamePrefix(std::string prefix) { namePrefix_ = std::move(prefix); }

    // The pictures of scenes [0, count) are complete. Safe on the library's
    // worker thread: it only takes a short lock. Not used with delivered
    // pictures.
    void ScenesReady(int32_t count);
    // The next scene's pictures, in the order of the scenes. Waits while a
    // few scenes' pictures are queued; false once nothing more is taken
    // (dropped, or a write failed).
    bool Deliver(ScenePictureSet&& set) override;
    // PNG thumbnails begun from now on are compressed on that many threads
    // each: for the last ones, once the detection no longer needs the cores.
    void SetPngThreads(int threads);

    enum class Stage {
        Tiles,  // every ready scene has its tile on the sheet (or has none)
        Files,  // and every thumbnail is written (or failed or dropped)
    };
    // Waits up to timeout for every scene made ready so far to pass stage.
    bool Wait(Stage stage, std::chrono::milliseconds timeout);

    // Ends the threads once the ready scenes are done.
    void Finish();
    // Takes no further scene and drops the thumbnails being written: no file
    // of theirs appears under its final name. Drop returns at once, Cancel
    // also waits for the threads.
    void Drop();
    void Cancel();

    // The file name of scene index's (first) thumbnail in the output
    // folder; empty when it was not written.
    std::string WrittenName(int32_t index) const;
    // Every picture written of scene index, in order.
    struct Written {
        std::string name;
        int64_t frame = -1;  // the frame's number in the video; -1: the library's picture
    };
    std::vector<Written> WrittenPictures(int32_t index) const;
    // A thumbnail could not be written; nothing is written after that.
    bool failed() const;
    // Messages since the last call, for the main thread to print: warnings
    // (a picture of the library that cannot be read) and errors.
    struct Message {
        bool error;
        std::string text;
    };
    std::vector<Message> TakeMessages();

private:
    // A thread's file and picture of the scene at hand.
    struct Buffers {
        std::string bytes;
        Image picture;
    };
    void Work();
    // Sets tileCounted once the scene has passed the tile stage.
    void Process(int32_t index, Buffers& buffers, bool& tileCounted);
    void ProcessDelivered(ScenePictureSet& set, bool& tileCounted);
    // The tile of the scene; false after reporting the error.
    bool AddTile(int32_t index, const Image& picture, int64_t startMs, bool& tileCounted);
    // Writes picture (or the library's file's bytes for a BMP) under name;
    // false after reporting the error or when dropped.
    bool WritePicture(const std::string& name, const Image& picture, const std::string* bmpBytes);
    void Note(int32_t index, Written written);
    void Report(bool error, std::string text);
    void Join();

    ISceneSeqment* const scenes_;
    const std::filesystem::path outDir_;
    const ImageFormat format_;
    ContactSheet& sheet_;
    std::string namePrefix_;
    const bool delivered_;

    mutable std::mutex mutex_;
    std::condition_variable work_;  // for the threads: a scene is ready, or the end
    std::condition_variable done_;  // for Wait: a scene passed a stage
    int32_t ready_ = 0;
    int32_t next_ = 0;
    int32_t tilesDone_ = 0;
    int32_t filesDone_ = 0;
    bool finishing_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    int pngThreads_ = 1;
    std::deque<ScenePictureSet> queue_;  // delivered, not yet taken
    std::condition_variable space_;      // for Deliver: a set was taken, or the end
    std::vector<std::vector<Written>> written_;
    std::vector<Message> messages_;
    std::vector<std::thread> threads_;
};

}  // namespace cli

#endif
