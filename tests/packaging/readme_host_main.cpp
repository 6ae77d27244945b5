// Runs the README's minimal host, FindScenes (compiled from the README's
// code block as it stands), over two in-memory sources of the kind a host
// wraps its decoder in: two shots of 2 s each, and a single frame of 40 ms,
// shorter than the least minimum scene length (50 ms), whose run reports
// nothing but (0, 100).
// Exits 1 when a source is not released as often as it was taken.
#include <cstdio>
#include <memory>

#include "support/scripted_source.h"

void FindScenes(MediaSource* source);

namespace {

std::unique_ptr<rt::ScriptedSource> Shots(double seconds, int frames, int cut) {
    auto source = std::make_unique<rt::ScriptedSource>();
    source->durationSeconds = seconds;
    source->AddFrames(frames, [cut](int i) {
        auto f = std::make_shared<rt::OwnedFrame>(64, 48);
        f->FillY(
            [i, cut](int x, int row) { return uint8_t((i < cut ? 30 : 200) + (x + row) % 8); });
        return f;
    });
    return source;
}

}  // namespace

int main() {
    auto twoShots = Shots(4.0, 100, 50);
    std::printf("== two shots\n");
    std::fflush(stdout);
    FindScenes(twoShots.get());
    auto tooShort = Shots(0.04, 1, 1);
    std::printf("== too short\n");
    std::fflush(stdout);
    FindScenes(tooShort.get());
    std::printf("== over\n");
    return twoShots->refs == 1 && tooShort->refs == 1 ? 0 : 1;
}
