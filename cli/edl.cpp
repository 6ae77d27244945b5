/*
 * Renders a timeline as the text of an edit decision list. WriteEdl validates the timeline, and a
 * Writer then walks the scenes in order, appending one event with its comment lines for each.
 * Neighbouring scenes are looked at together, because a dissolve into the next scene also moves
 * the end of the current one. Source and record timecodes are formatted from the same frame
 * numbers with different offsets.
 */
#include "edl.h"

#include <cstdio>

namespace cli {
namespace {

// Width of the title after "TITLE: ": CMX lines are short.
constexpr size_t kTitleBytes = 70;
constexpr size_t kReelChars = 8;

// Works byte by byte: "Tape 12-long" becomes "Tape_12_", and a letter of two UTF-8 bytes becomes
// two underscores.
std::string Reel(const std::string& wanted) {
    std::string reel;
    for (char c : wanted) {
        if (reel.size() == kReelChars) break;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        reel += ok ? c : '_';
    }
    return reel.empty() ? "AX" : reel;
}

class Writer {
public:
    Writer(const ExportTimeline& t, const EdlOptions& o)
        : t_(t),
          rate_(interchange::Rate(t)),
          reel_(Reel(o.reel)),
          ascii_(o.text == EdlOptions::Text::Ascii) {}

    std::string Run() {
        out_ =
            "TITLE: " + interchange::TruncateUtf8(Text(interchange::Title(t_)), kTitleBytes) + "\n";
        out_ += t_.dropFrame ? "FCM: DROP FRAME\n\n" : "FCM: NON-DROP FRAME\n\n";
        const std::string clip = Text(interchange::ClipName(t_));
        for (size_t i = 0; i < t_.scenes.size(); ++i) {
            const ExportScene& s = t_.scenes[i];
            // Numbered by position in the list, not by the scene's own index.
            const int64_t number = static_cast<int64_t>(i) + 1;
            // The event runs from where the scene takes over (a dissolve into
            // it starts earlier) to where the next one does.
            const bool dissolve = interchange::HasDissolve(s);
            // If scene 2 starts at frame 100 with a 20-frame dissolve from frame 90, scene 1's
            // event ends at 90 and scene 2's begins there, so the record side has neither gap nor
            // overlap.
            const int64_t in = dissolve ? s.transitionStart : s.startFrame;
            const ExportScene* next = i + 1 < t_.scenes.size() ? &t_.scenes[i + 1] : nullptr;
            const int64_t out =
                next && interchange::HasDissolve(*next) ? next->transitionStart : s.endFrame;
            if (dissolve) {
                // Both lines carry the same event number; the cut has equal in and out points, and
                // the D line covers the whole event.
                Event(number, "C", -1, in, in);
                Event(number, "D", s.transitionFrames, in, out);
            } else {
                Event(number, "C", -1, in, out);
            }
            out_ += "* FROM CLIP NAME: " + clip + "\n";
            if (dissolve) out_ += "* TO CLIP NAME: " + clip + "\n";
            // A dissolve that HasDissolve does not accept is also named here, since its event was
            // written as a plain cut.
            if (s.transition != TransitionKind::Start && s.transition != TransitionKind::Cut &&
                !dissolve) {
                out_ += "* TRANSITION: " + std::string(TransitionName(s.transition));
                if (s.transitionFrames > 0)
                    out_ += ", " + std::to_string(s.transitionFrames) + " frames from " +
                            Record(s.transitionStart);
                out_ += "\n";
            }
            if (!s.thumbnail.empty()) out_ += "* SCENE THUMBNAIL: " + Text(s.thumbnail) + "\n";
            out_ += "\n";
        }
        return out_;
    }

private:
    std::string Text(const std::string& s) const {
        return ascii_ ? interchange::AsciiText(s) : interchange::CleanText(s);
    }
    std::string Source(int64_t frame) const {
        return FormatTimecode(t_.video.sourceTimecodeFrame + frame, rate_);
    }
    std::string Record(int64_t frame) const {
        return FormatTimecode(t_.startTimecodeFrame + interchange::RecordFrame(t_, frame), rate_);
    }
    // One event line; length < 0 leaves the transition length blank (a cut).
    void Event(int64_t number, const char* kind, int64_t length, int64_t in, int64_t out) {
        // Three blanks keep the timecode columns in place for a cut; a dissolve of 20 frames gives
        // "020".
        char len[24] = "   ";
        if (length >= 0) std::snprintf(len, sizeof len, "%03lld", static_cast<long long>(length));
        char line[256];
        std::snprintf(line, sizeof line, "%03lld  %-8s V     %-4s %s %s %s %s %s\n",
                      static_cast<long long>(number), reel_.c_str(), kind, len, Source(in).c_str(),
                      Source(out).c_str(), Record(in).c_str(), Record(out).c_str());
        out_ += line;
    }

    // Held by reference, so the timeline must outlive the writer.
    const ExportTimeline& t_;
    const TimecodeRate rate_;
    const std::string reel_;
    const bool ascii_;
    std::string out_;
};

}  // namespace

// On failure out is left untouched.
bool WriteEdl(const ExportTimeline& timeline, const EdlOptions& options, std::string& out,
              std::string& error) {
    error = ValidateTimeline(timeline);
    if (!error.empty()) return false;
    out = Writer(timeline, options).Run();
    return true;
}

}  // namespace cli
