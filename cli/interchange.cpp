/*
 * Checks a timeline of scenes before export and derives from it the rate, names, frame positions,
 * texts and URLs that go into editor files. ValidateTimeline comes first: it reports the first
 * problem in words, while the helpers in the inner namespace report none and fall back to a usable
 * value. AsciiText builds on CleanText, and Title on ClipName. The functions share only a constant
 * name table and otherwise work from their arguments, except that FileUrl also depends on the
 * working folder.
 */
#include "interchange.h"

#include <filesystem>
#include <memory>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "common/utf.h"

namespace cli {
namespace {

struct KindName {
    TransitionKind kind;
    const char* name;
};
// Serves both directions, so a name that was written is read back as the same kind. A new
// enumerator needs a row here, or it is written as "cut".
constexpr KindName kKindNames[] = {
    {TransitionKind::Start, "start"},
    {TransitionKind::Cut, "cut"},
    {TransitionKind::Dissolve, "dissolve"},
    {TransitionKind::FadeOut, "fade-out"},
    {TransitionKind::FadeIn, "fade-in"},
    {TransitionKind::FadeThroughBlack, "fade-through-black"},
    {TransitionKind::FadeThroughWhite, "fade-through-white"},
};

// Uses the scene's own index when it is positive, else its position: i = 2 with index 0 gives
// "scene 3".
std::string SceneLabel(size_t i, const ExportScene& s) {
    return "scene " + std::to_string(s.index > 0 ? s.index : static_cast<int>(i + 1));
}

// Takes a decoded code point, not a byte: 0x80 to 0x9F are controls as code points but occur as
// continuation bytes in ordinary UTF-8 letters.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

const char* TransitionName(TransitionKind kind) {
    for (const KindName& k : kKindNames) {
        if (k.kind == kind) return k.name;
    }
    return "cut";
}

std::optional<TransitionKind> ParseTransitionName(const std::string& name) {
    for (const KindName& k : kKindNames) {
        if (name == k.name) return k.kind;
    }
    return std::nullopt;
}

std::string ValidateTimeline(const ExportTimeline& t) {
    const ExportVideo& v = t.video;
    std::string error;
    const auto rate = MakeTimecodeRate(v.rateNum, v.rateDen, t.dropFrame, &error);
    if (!rate) return error;
    if (v.width < 0 || v.height < 0) return "the frame size is negative";
    // Valid frames run from 0 to one less than a day holds; at 25 fps, 2,160,000 is already too
    // far.
    if (t.startTimecodeFrame < 0 || t.startTimecodeFrame >= FramesPerDay(*rate))
        return "the start timecode lies outside 24 hours";
    if (v.sourceTimecodeFrame < 0) return "the source timecode is negative";
    if (v.audioChannels < 0 || v.audioSampleRate < 0) return "the audio layout is negative";
    // One past the last frame of the latest transition that has frames; scenes without one leave
    // it as it is.
    int64_t previousSpanEnd = 0;
    for (size_t i = 0; i < t.scenes.size(); ++i) {
        const ExportScene& s = t.scenes[i];
        const std::string name = SceneLabel(i, s);
        // endFrame is exclusive, so equal numbers mean an empty scene.
        if (s.startFrame < 0 || s.endFrame <= s.startFrame)
            return name + " has no frames (" + std::to_string(s.startFrame) + " to " +
                   std::to_string(s.endFrame) + ")";
        // Rules out gaps and overlaps alike. The first scene is exempt and may start later than
        // frame 0.
        if (i > 0 && s.startFrame != t.scenes[i - 1].endFrame)
            return name + " does not start where the scene before it ends";
        const bool first = i == 0;
        switch (s.transition) {
            case TransitionKind::Start:
                if (!first) return name + " is marked as the start, but it is not the first scene";
                break;
            case TransitionKind::Cut:
            case TransitionKind::FadeIn:
                break;
            // Dissolves, fade-outs and both fade-throughs take frames from the scene before, which
            // the first scene lacks.
            default:
                if (first)
                    return name + " is the first scene, and a " + TransitionName(s.transition) +
                           " needs a scene before it";
        }
        if (s.transitionFrames < 0) return name + " has a transition of negative length";
        // Without frames there is no span to check, so transitionStart is ignored here.
        if (s.transitionFrames == 0) continue;
        const int64_t lo = first ? s.startFrame : t.scenes[i - 1].startFrame;
        const int64_t end = s.transitionStart + s.transitionFrames;
        // The span must stay within the two scenes and touch or cross the cut. With scenes 0 to
        // 100 and 100 to 200, a start of 90 and 20 frames gives lo 0 and end 110, which passes; a
        // start of 80 with 10 frames ends at 90, short of the cut, and fails.
        if (s.transitionStart < lo || end > s.endFrame || s.transitionStart > s.startFrame ||
            end < s.startFrame)
            return name + "'s transition (frames " + std::to_string(s.transitionStart) + " to " +
                   std::to_string(end) + ") does not join it to the scene before it";
        // Ends are exclusive, so a transition may begin exactly where the last one ended: after a
        // span ending at 150, a start of 150 passes and 149 fails.
        if (s.transitionStart < previousSpanEnd)
            return name + "'s transition overlaps the one before it";
        previousSpanEnd = end;
    }
    return "";
}

namespace interchange {

TimecodeRate Rate(const ExportTimeline& t) {
    const auto r = MakeTimecodeRate(t.video.rateNum, t.video.rateDen, t.dropFrame, nullptr);
    // Taken only when the rate and style are refused, which ValidateTimeline would have reported;
    // it drops the drop-frame style.
    return r ? *r : TimecodeRate{TimecodeBase(t.video.rateNum, t.video.rateDen), false};
}

std::string ClipName(const ExportTimeline& t) {
    if (!t.video.clipName.empty()) return t.video.clipName;
    const std::string& p = t.video.path;
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Title(const ExportTimeline& t) {
    if (!t.title.empty()) return t.title;
    std::string title = ClipName(t);
    const size_t dot = title.find_last_of('.');
    // Only the last extension goes: "trip.final.mp4" gives "trip.final". A dot in first place
    // stays, so the title does not become empty.
    if (dot != std::string::npos && dot > 0) title.resize(dot);
    return title;
}

int64_t MediaFrames(const ExportTimeline& t) {
    int64_t frames = t.video.frameCount;
    // Looking at the last scene is enough because scenes are contiguous. An unknown count of -1
    // with scenes up to 500 gives 500; with no scenes it ends as 0 below.
    if (!t.scenes.empty() && t.scenes.back().endFrame > frames) frames = t.scenes.back().endFrame;
    return frames < 0 ? 0 : frames;
}

int64_t RecordFrame(const ExportTimeline& t, int64_t frame) {
    // With a first scene starting at 50, frame 120 gives 70. The start timecode is not added here.
    return t.scenes.empty() ? 0 : frame - t.scenes.front().startFrame;
}

bool HasDissolve(const ExportScene& s) {
    return s.transition == TransitionKind::Dissolve && s.transitionFrames > 0;
}

std::string CleanText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest(text);
    while (!rest.empty()) {
        const ryl::utf::Decoded d = ryl::utf::DecodeUtf8(rest);
        rest.remove_prefix(d.length);
        if (d.valid && IsControl(d.value)) {
            // One '_' for each control character, so a CR LF pair becomes two.
            out += '_';
        } else {
            ryl::utf::AppendUtf8(out, d.value);  // U+FFFD for what was ill-formed
        }
    }
    return out;
}

std::string AsciiText(const std::string& text) {
    const std::string clean = CleanText(text);
    bool ascii = true;
    for (unsigned char c : clean) ascii = ascii && c < 0x80;
    // Plain ASCII needs no transliterator, so ICU is not set up for it.
    if (ascii) return clean;
    // ICU's rules: any script to Latin, then Latin to ASCII (accents dropped,
    // ligatures spelt out: OE for the French one). Symbols such as the euro
    // sign have no letters and become '_' below.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> tr(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    // Stays as the cleaned text if ICU has no transliterator to give; the loop below then turns
    // each non-ASCII character into '_'.
    std::string converted = clean;
    if (U_SUCCESS(status) && tr) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
        tr->transliterate(u);
        // toUTF8String appends, so the old text has to go first.
        converted.clear();
        u.toUTF8String(converted);
    }
    std::string out;
    out.reserve(converted.size());
    std::string_view rest(converted);
    while (!rest.empty()) {
        const ryl::utf::Decoded d = ryl::utf::DecodeUtf8(rest);
        rest.remove_prefix(d.length);
        out += (d.valid && d.value >= 0x20 && d.value < 0x7F) ? static_cast<char>(d.value) : '_';
    }
    return out;
}

std::string TruncateUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text is longer than max here, so text[cut] exists. With "abcé" (5 bytes) and max 4, text[4]
    // is the second byte of é; cut moves back to 3 and "abc" remains.
    size_t cut = max;
    // Back up over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string FileUrl(const std::string& path, bool localhostForm) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // Folds "." and ".." by text alone, without resolving symbolic links. If no absolute path can
    // be made, the path is used as given.
    const std::string p = ec ? path : abs.lexically_normal().string();
    std::string url = localhostForm ? "file://localhost" : "file://";
    // Keeps the path apart from the host part when it does not begin with a slash.
    if (p.empty() || p[0] != '/') url += '/';
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : p) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // Works byte by byte: a space gives %20, and é, two bytes in UTF-8, gives %C3%A9.
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

}  // namespace interchange
}  // namespace cli
