// Seeded random sequences of host calls on the scene object, checked after
// every step against a small model of what the object must answer.
//   RYL_STRESS_SEQUENCES  number of sequences (default 150)
//   RYL_STRESS_SEED       first seed (default 1); sequence i uses seed + i
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fails the process when a call into the object does not return within the
// limit: a deadlock or a lost wake-up would otherwise hang the suite.
class Watchdog {
public:
    // The thread starts in the constructor body, when every member has been initialised. Started
    // from the initialiser list, it could read quit and busy before they had values.
    explicit Watchdog(std::chrono::milliseconds limit) : limit(limit) {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!quit) {
                // The wait gives up the mutex, so Call can record its start and end meanwhile.
                // Waking every 50 ms means a stuck call is noticed about that long after the
                // limit; an early wake-up merely repeats the check.
                cv.wait_for(lock, std::chrono::milliseconds(50));
                if (busy && Clock::now() - since > this->limit) {
                    std::fprintf(stderr, "watchdog: %s took longer than %lld ms\n", what,
                                 static_cast<long long>(this->limit.count()));
                    // The stuck call cannot be interrupted or joined, so ending the process is the
                    // only way out.
                    std::abort();
                }
            }
        });
    }
    // quit is set under the mutex, so the thread cannot miss it between its test and its wait. The
    // join comes after the lock is gone, because the thread needs the mutex to leave its loop.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }
    // Runs f on the calling thread and returns its result, so f must return a value. There is one
    // slot for the current call: calls must not overlap or nest, and name must stay valid until f
    // returns.
    template <class F>
    auto Call(const char* name, F&& f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = true;
            what = name;
            since = Clock::now();
        }
        // The mutex is free while f runs; if it were held, the watching thread could never look at
        // the clock.
        auto result = f();
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
        return result;
    }

private:
    std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable cv;
    std::thread thread;
    // Guarded by mutex, together with what and since.
    bool quit = false, busy = false;
    const char* what = "";
    Clock::time_point since;
};

// Builds a 25 fps source: 150 frames last 6000 ms. With bad set, it gives no MediaInfo and binding
// it is expected to fail.
std::unique_ptr<rt::ScriptedSource> MakeSource(int frames, int period, bool bad) {
    auto s = std::make_unique<rt::ScriptedSource>();
    s->frameRate = 25;
    s->durationSeconds = frames / 25.0;
    s->giveInfo = !bad;
    s->AddFrames(frames, [period](int i) {
        auto f = std::make_shared<rt::OwnedFrame>(32, 24);
        // The base brightness cycles through 20, 80 and 140, changing every period frames, with a
        // small gradient of 0 to 15 on top. With a period of 40, the jumps come at frames 40, 80
        // and 120. A period longer than the clip gives no jump at all.
        int kind = (i / period) % 3;
        f->FillY([kind](int x, int row) { return uint8_t(20 + 60 * kind + (x + row) % 16); });
        return f;
    });
    return s;
}

// What the host may expect of the object, updated from its answers.
struct Model {
    // These defaults must equal those of a new object, because they are compared with its getters
    // after the first step, even when no source has been bound.
    int64_t start = 0, end = 0, duration = 0;
    int32_t threshold = 50, minLength = 1000;
    int bound = -1;            // index of the bound source, -1 for none
    bool maybeActive = false;  // started and not yet stopped
    // Settings as they were at Start. SetStartTime can move start later without clearing the list,
    // so the finished list has to be checked against these and not the current values.
    int64_t runStart = 0, runEnd = 0;
    int32_t runMinLength = 1000;
    bool listFromRun = false;  // the list is the last run's, uncleared
    // A Start during a run that may have just ended may or may not have
    // begun another: the reports and the list are not checked until the
    // next Stop has settled it.
    bool ambiguous = false;
    bool listUnknown = false;  // set by such a run until the list is cleared
};

// Shared by the test thread and the thread that delivers reports. The mutex guards list and cuts;
// the other fields are set before SetCallback and then only read, so they need no lock.
struct Reports {
    std::mutex mutex;
    std::vector<rt::Report> list;
    int cancelAtCut = -1;  // return 0 at this cut
    bool stopAtCut = false;
    bool readList = false;
    ISceneSeqment* scene = nullptr;
    int cuts = 0;
};

int32_t OnReport(void* raw, int32_t kind, int64_t value, void* reserved) {
    auto* r = static_cast<Reports*>(raw);
    EXPECT_EQ(reserved, nullptr);
    int cut;
    {
        // The lock ends before the scene is called below. The mutex is never held across a call
        // into the object, so it can't form a deadlock with the object's own locks.
        std::lock_guard<std::mutex> lock(r->mutex);
        r->list.push_back({kind, value});
        // Cuts are numbered from 0 within a run. The closing progress of 100 and other kinds get
        // -1, and the test for cut >= 0 below keeps that from matching a cancelAtCut of -1.
        cut = kind == CallbackProgress && value != 100 ? r->cuts++ : -1;
    }
    if (r->readList) {
        int32_t count = 0;
        r->scene->GetSceneCount(&count);
        SceneRecord rec;
        // The record at count - 1 is expected to exist still, so the list must not shrink while a
        // report is being delivered.
        if (count > 0) {
            EXPECT_EQ(r->scene->GetSceneInfo(count - 1, &rec), S_OK);
        }
    }
    // This Stop comes from inside a report, so it has to return without waiting for this very
    // callback to finish.
    if (cut >= 0 && r->stopAtCut) r->scene->Stop();
    return cut >= 0 && cut == r->cancelAtCut ? 0 : 1;
}

// A finished or stopped run sent one of the protocol's sequences.
void CheckProtocol(const std::vector<rt::Report>& list, uint32_t seed) {
    if (list.empty())
        return;  // stopped before the worker reported anything is impossible,
                 // but a Start refused by an active run leaves none
    const rt::Report last = list.back();
    if (list.size() == 1 && last == rt::Report{0, 100}) return;  // range too short
    ASSERT_EQ(last.kind, CallbackDone) << "seed " << seed;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        ASSERT_EQ(list[i].kind, CallbackProgress) << "seed " << seed;
        ASSERT_GE(list[i].value, 0) << "seed " << seed;
        ASSERT_LE(list[i].value, 100) << "seed " << seed;
    }
    if (last.value == DoneFinished) {
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[list.size() - 2], (rt::Report{0, 100})) << "seed " << seed;
    }
}

// The records must cover the run's range without gaps or overlaps: for 0 to 6000, a record of 1600
// at 0 and one of 4400 at 1600 pass. An empty list passes too, but one with records must reach
// runEnd even after an early stop. Call it only once Stop has returned, so the list no longer
// grows.
void CheckTiling(ISceneSeqment* scene, const Model& m, uint32_t seed) {
    int32_t count = 0;
    ASSERT_EQ(scene->GetSceneCount(&count), S_OK);
    if (!m.listFromRun) {
        EXPECT_EQ(count, 0) << "seed " << seed;
        return;
    }
    int64_t at = m.runStart;
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        ASSERT_EQ(scene->GetSceneInfo(i, &r), S_OK);
        EXPECT_EQ(r.start, at) << "seed " << seed << " scene " << i;
        EXPECT_GE(r.duration, m.runMinLength) << "seed " << seed;
        at = r.start + r.duration;
        EXPECT_TRUE(rt::FileExists(rt::Narrow(r.path))) << "seed " << seed;
    }
    if (count > 0) {
        EXPECT_EQ(at, m.runEnd) << "seed " << seed;
    }
}

// Skipping names with a leading dot also skips the two directory entries for itself and its
// parent. A directory that cannot be opened counts as empty.
size_t FilesInTemp() {
    size_t n = 0;
    if (DIR* d = opendir(rt::TempDir().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// All choices come from one generator, so a seed repeats the same operations, though thread timing
// can still differ. Adding, removing or reordering a pick changes what every existing seed does.
void RunSequence(uint32_t seed, Watchdog& dog) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    // Declared before the scene and still alive after its Release, so that the reference counts
    // can be read at the end. Case 8 relies on index 3 being the source without MediaInfo.
    std::vector<std::unique_ptr<rt::ScriptedSource>> sources;
    sources.push_back(MakeSource(150, 40, false));
    sources.push_back(MakeSource(400, 60, false));
    sources.push_back(MakeSource(60, 1000, false));
    sources.push_back(MakeSource(10, 5, true));  // yields no MediaInfo

    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    Reports reports;
    reports.scene = scene;
    // The callback's behaviour is fixed before SetCallback: half the sequences read the list from
    // the callback, one in six stops at every cut, and one in four cancels at cut 0, 1 or 2.
    reports.readList = pick(2) == 0;
    reports.stopAtCut = pick(6) == 0;
    reports.cancelAtCut = pick(4) == 0 ? pick(3) : -1;
    scene->SetCallback(&OnReport, &reports);

    std::atomic<bool> readerQuit{false};
    // Reads the list throughout to collide with runs and setters. Its seed is drawn while the
    // lambda is created, on the test thread, so the two threads never share rng.
    std::thread reader([&, readerSeed = rng()] {
        std::mt19937 own(readerSeed);
        while (!readerQuit.load()) {
            int32_t count = 0;
            scene->GetSceneCount(&count);
            SceneRecord r;
            // The index runs from -1 to count - 1, so the invalid one is tried as well. The result
            // is ignored because the list may be cleared between the two calls.
            if (count > 0) scene->GetSceneInfo(int32_t(own() % uint32_t(count + 1)) - 1, &r);
            std::this_thread::yield();
        }
    });

    Model m;
    const int steps = 12 + pick(20);
    bool releasedEarly = false;
    for (int step = 0; step < steps; ++step) {
        const int op = pick(11);
        HRESULT hr = S_OK;
        switch (op) {
            case 0: {
                {
                    // Clearing has to come before Start, since reports may arrive before it
                    // returns. During a possible run the list is kept, or the recorded sequence
                    // would lose its beginning.
                    std::lock_guard<std::mutex> lock(reports.mutex);
                    if (!m.maybeActive) {
                        reports.list.clear();
                        reports.cuts = 0;
                    }
                }
                hr = dog.Call("Start", [&] { return scene->Start(); });
                EXPECT_EQ(hr, S_OK);
                // maybeActive stays set when a run ends by itself, as only Stop resets it. A
                // second Start may therefore have met a live run or begun a new one.
                if (m.maybeActive) {
                    m.ambiguous = true;
                } else {
                    m.maybeActive = true;
                    m.runStart = m.start;
                    m.runEnd = m.end;
                    m.runMinLength = m.minLength;
                    m.listFromRun = true;
                    m.listUnknown = false;
                }
                break;
            }
            case 1:
                // Pausing is not modelled. A run may still be paused when Stop or Release comes,
                // and those must return within the watchdog's limit all the same.
                EXPECT_EQ(dog.Call("Pause", [&] { return scene->Pause(); }), S_OK);
                break;
            case 2:
                EXPECT_EQ(dog.Call("Resume", [&] { return scene->Resume(); }), S_OK);
                break;
            case 3: {
                EXPECT_EQ(dog.Call("Stop", [&] { return scene->Stop(); }), S_OK);
                if (m.maybeActive && !m.ambiguous) {
                    std::lock_guard<std::mutex> lock(reports.mutex);
                    CheckProtocol(reports.list, seed);
                }
                if (!m.ambiguous && !m.listUnknown) CheckTiling(scene, m, seed);
                // Must read ambiguous before it is reset below. The doubt about the list outlives
                // this Stop, until an accepted setter clears the list or a fresh Start replaces
                // it.
                if (m.ambiguous) m.listUnknown = true;
                m.maybeActive = false;
                m.ambiguous = false;
                break;
            }
            case 4: {
                int64_t v = int64_t(pick(8000)) - 500;
                hr = dog.Call("SetStartTime", [&] { return scene->SetStartTime(v); });
                // The start is clamped to the range from 0 to end: with end at 6000, -300 becomes
                // 0 and 7000 becomes 6000. Unlike the other accepted setters, this one leaves the
                // list alone.
                if (hr == S_OK) m.start = std::min(std::max<int64_t>(v, 0), m.end);
                break;
            }
            case 5: {
                int64_t v = int64_t(pick(18000)) - 500;
                hr = dog.Call("SetEndTime", [&] { return scene->SetEndTime(v); });
                if (hr == S_OK) {
                    // Clamped to the duration first and then to start: with start 2000 and
                    // duration 6000, 500 gives 2000 and 9000 gives 6000.
                    m.end = std::max(std::min(v, m.duration), m.start);
                    m.listFromRun = false;
                    m.listUnknown = false;
                }
                break;
            }
            case 6: {
                int32_t v = pick(130) - 15;
                hr = dog.Call("SetThreshold", [&] { return scene->SetThreshold(v); });
                // Values outside 0 to 100 are refused whether or not a run is active; a valid one
                // may be refused only because of a run.
                if (v < 0 || v > 100) {
                    EXPECT_EQ(hr, E_FAIL) << "seed " << seed;
                } else if (hr == S_OK) {
                    m.threshold = v;
                    m.listFromRun = false;
                    m.listUnknown = false;
                }
                break;
            }
            case 7: {
                int32_t v = pick(3000) - 100;
                hr = dog.Call("SetMinSceneLength", [&] { return scene->SetMinSceneLength(v); });
                if (hr == S_OK) {
                    // The floor of 50 is applied last and so wins over the duration: without a
                    // source the duration is 0 and any value gives 50. On the 2400 ms source, 2500
                    // becomes 2400.
                    m.minLength = std::max<int32_t>(std::min<int64_t>(v, m.duration), 50);
                    m.listFromRun = false;
                    m.listUnknown = false;
                }
                break;
            }
            case 8: {
                int which = pick(int(sources.size()) + 1) - 1;
                MediaSource* s = which < 0 ? nullptr : sources[size_t(which)].get();
                hr = dog.Call("SetMediaSource", [&] { return scene->SetMediaSource(s); });
                if (which < 0) {
                    EXPECT_EQ(hr, E_FAIL);
                } else if (which == 3) {
                    EXPECT_EQ(hr, E_FAIL);
                    // During a possible run the refusal has two causes that look alike: an active
                    // run, which leaves the list, or the missing MediaInfo, which clears it. With
                    // no run it is surely the second; the times then keep their old values.
                    if (m.maybeActive) {
                        m.listUnknown = true;  // cleared only if the run had ended
                    } else {
                        m.bound = -1;
                        m.listFromRun = false;
                        m.listUnknown = false;
                    }
                } else if (hr == S_OK) {
                    m.bound = which;
                    // Adding 0.5 rounds to the nearest millisecond. A new source resets the range
                    // to its full length but leaves threshold and minLength as they were.
                    m.duration = m.end =
                        int64_t(sources[size_t(which)]->durationSeconds * 1000 + 0.5);
                    m.start = 0;
                    m.listFromRun = false;
                    m.listUnknown = false;
                }
                break;
            }
            case 9: {
                int32_t count = -1;
                EXPECT_EQ(scene->GetSceneCount(&count), S_OK);
                SceneRecord r;
                EXPECT_EQ(scene->GetSceneInfo(-1, &r), E_FAIL);
                break;
            }
            case 10:
                if (pick(5) == 0 && step > 3) {
                    // Release mid-run: stops and waits, deletes everything.
                    readerQuit = true;
                    // The reader uses the scene pointer, so it must have ended before the final
                    // Release deletes the object.
                    reader.join();
                    EXPECT_EQ(dog.Call("Release", [&] { return scene->Release(); }), 0u);
                    releasedEarly = true;
                }
                break;
        }
        // The scene is gone after an early Release, so the getters below must not be reached.
        if (releasedEarly) break;
        // A refusal of a valid setting is only possible during a run.
        if (hr == E_FAIL && op >= 4 && op <= 8 && !m.maybeActive && !(op == 6) && !(op == 8)) {
            ADD_FAILURE() << "seed " << seed << ": setter " << op << " refused with no run";
        }
        // The model never holds -1, so a getter that fails to write its output shows up as a
        // mismatch.
        int64_t start = -1, end = -1;
        int32_t threshold = -1, minLength = -1;
        scene->GetStartTime(&start);
        scene->GetEndTime(&end);
        scene->GetThreshold(&threshold);
        scene->GetMinSceneLength(&minLength);
        EXPECT_EQ(start, m.start) << "seed " << seed << " step " << step;
        EXPECT_EQ(end, m.end) << "seed " << seed << " step " << step;
        EXPECT_EQ(threshold, m.threshold) << "seed " << seed << " step " << step;
        EXPECT_EQ(minLength, m.minLength) << "seed " << seed << " step " << step;
        // Leaves only the loop. The clean-up below must still run, because destroying a thread
        // that has not been joined ends the process.
        if (::testing::Test::HasFailure()) break;
    }
    if (!releasedEarly) {
        readerQuit = true;
        reader.join();
        EXPECT_EQ(dog.Call("Release", [&] { return scene->Release(); }), 0u);
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        // The one reference left is the test's own; a higher count means the scene kept one. No
        // MediaInfo may be left alive either.
        EXPECT_EQ(sources[i]->refs.load(), 1) << "seed " << seed << " source " << i;
        EXPECT_EQ(sources[i]->infosAlive.load(), 0) << "seed " << seed;
    }
    EXPECT_EQ(FilesInTemp(), 0u) << "seed " << seed << ": thumbnails left after the final Release";
}

TEST(SceneStress, RandomHostSequences) {
    const char* n = std::getenv("RYL_STRESS_SEQUENCES");
    const char* s = std::getenv("RYL_STRESS_SEED");
    // Text without leading digits becomes 0, and then no sequence runs.
    const int sequences = n ? std::atoi(n) : 150;
    const uint32_t seed = s ? uint32_t(std::strtoul(s, nullptr, 10)) : 1u;
    Watchdog dog(std::chrono::milliseconds(2000));
    // Stops after the first failing sequence. To repeat it, set RYL_STRESS_SEED to the seed in the
    // message and RYL_STRESS_SEQUENCES to 1.
    for (int i = 0; i < sequences && !HasFailure(); ++i) RunSequence(seed + uint32_t(i), dog);
    std::printf("%d sequences from seed %u\n", sequences, seed);
}

}  // namespace
