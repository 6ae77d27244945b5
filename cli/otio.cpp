/*
 * Builds the whole document as one ordered JSON tree in memory and hands it back as text.
 * WriteOtio validates the timeline first, then a Writer assembles it: Run makes the tracks and
 * wraps them, Track walks the scenes in order, and Clip and Transition turn a scene into an
 * object. Scene frames come in without any timecode offset. Clip adds the media's own timecode to
 * them, while the timeline's start timecode goes in once, in Run.
 */
#include "otio.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

Json Time(double value, double rate) {
    // Doubles throughout, so that the file says 48.0, as the schema's float
    // fields are written.
    return Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate}, {"value", value}};
}

// The second argument is a length, not an end frame: a scene from frame 48 up to, but not
// including, 120 is passed as 48 and 72.
Json Range(int64_t start, int64_t duration, double rate) {
    return Json{{"OTIO_SCHEMA", "TimeRange.1"},
                {"duration", Time(static_cast<double>(duration), rate)},
                {"start_time", Time(static_cast<double>(start), rate)}};
}

class Writer {
public:
    // The rate is a rounded quotient, 30000/1001 giving about 29.97003, and every time in the
    // document uses this same value, so that they all compare as one rate.
    explicit Writer(const ExportTimeline& t)
        : t_(t),
          rate_(static_cast<double>(t.video.rateNum) / static_cast<double>(t.video.rateDen)),
          clip_(interchange::CleanText(interchange::ClipName(t))),
          url_(interchange::FileUrl(t.video.path)) {}

    std::string Run() {
        Json tracks = Json::array();
        tracks.push_back(Track("V1", "Video"));
        // The same walk with another kind, so the sound gets the same cuts and dissolves as the
        // picture.
        if (t_.video.audioChannels > 0) tracks.push_back(Track("A1", "Audio"));
        // The exact fraction is kept here because rate_ is rounded. An inner list becomes a JSON
        // object only if each element is a pair starting with a string, so the two numbers become
        // an array, [30000, 1001].
        Json info = {
            {"video", interchange::CleanText(t_.video.path)},
            {"width", t_.video.width},
            {"height", t_.video.height},
            {"frameRateFraction", {t_.video.rateNum, t_.video.rateDen}},
            {"frameCount", interchange::MediaFrames(t_)},
            {"durationMs", t_.video.durationMs},
            {"timecode", t_.dropFrame ? "drop-frame" : "non-drop-frame"},
            {"startTimecode", FormatTimecode(t_.startTimecodeFrame, interchange::Rate(t_))}};
        Json timeline = {
            {"OTIO_SCHEMA", "Timeline.1"},
            {"metadata", {{"rylscene", info}}},
            {"name", interchange::CleanText(interchange::Title(t_))},
            {"global_start_time", Time(static_cast<double>(t_.startTimecodeFrame), rate_)},
            {"tracks",
             {{"OTIO_SCHEMA", "Stack.1"},
              {"metadata", Json::object()},
              {"name", "tracks"},
              {"source_range", nullptr},
              {"effects", Json::array()},
              {"markers", Json::array()},
              {"enabled", true},
              {"children", tracks}}}};
        return timeline.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
    }

private:
    Json Track(const char* name, const char* kind) const {
        Json children = Json::array();
        for (size_t i = 0; i < t_.scenes.size(); ++i) {
            const ExportScene& s = t_.scenes[i];
            // A transition stands between the two clips it joins, so it goes in before the clip of
            // the scene it leads into. The first scene has no clip before it and gets none.
            if (i > 0 && interchange::HasDissolve(s)) children.push_back(Transition(s));
            children.push_back(Clip(s));
        }
        return Json{{"OTIO_SCHEMA", "Track.1"},
                    {"metadata", Json::object()},
                    {"name", name},
                    {"source_range", nullptr},
                    {"effects", Json::array()},
                    {"markers", Json::array()},
                    {"enabled", true},
                    {"kind", kind},
                    {"children", children}};
    }

    // The two offsets add up to the span. With the cut at frame 100 and a span of 12 frames from
    // 95, in_offset is 5 and out_offset is 95 + 12 - 100 = 7. The span has to reach the cut from
    // both sides, or an offset turns negative.
    Json Transition(const ExportScene& s) const {
        return Json{
            {"OTIO_SCHEMA", "Transition.1"},
            {"metadata", Json::object()},
            {"name", "Dissolve"},
            {"transition_type", "SMPTE_Dissolve"},
            {"in_offset", Time(static_cast<double>(s.startFrame - s.transitionStart), rate_)},
            {"out_offset",
             Time(static_cast<double>(s.transitionStart + s.transitionFrames - s.startFrame),
                  rate_)}};
    }

    Json Clip(const ExportScene& s) const {
        Json scene = {{"scene", s.index},       {"startMs", s.startMs},
                      {"endMs", s.endMs},       {"startFrame", s.startFrame},
                      {"endFrame", s.endFrame}, {"transition", TransitionName(s.transition)}};
        // Recorded for a span of any kind, also for the first scene, which has no Transition
        // object; without a span both keys are absent.
        if (s.transitionFrames > 0) {
            scene["transitionStartFrame"] = s.transitionStart;
            scene["transitionFrames"] = s.transitionFrames;
        }
        scene["thumbnail"] =
            s.thumbnail.empty() ? Json(nullptr) : Json(interchange::CleanText(s.thumbnail));
        // Both ranges below start from this offset and must keep doing so, or the clip would fall
        // outside its media. With 86400 here, a scene at frames 48 to 120 has a source range
        // starting at 86448 and lasting 72.
        const int64_t source = t_.video.sourceTimecodeFrame;
        return Json{
            {"OTIO_SCHEMA", "Clip.1"},
            {"metadata", {{"rylscene", scene}}},
            {"name", "Scene " + std::to_string(s.index)},
            {"source_range", Range(source + s.startFrame, s.endFrame - s.startFrame, rate_)},
            {"effects", Json::array()},
            {"markers", Json::array()},
            {"enabled", true},
            {"media_reference",
             {{"OTIO_SCHEMA", "ExternalReference.1"},
              {"metadata", Json::object()},
              {"name", clip_},
              {"available_range", Range(source, interchange::MediaFrames(t_), rate_)},
              {"available_image_bounds", nullptr},
              {"target_url", url_}}}};
    }

    // Held by reference, so the timeline must outlive the Writer; WriteOtio uses the Writer within
    // one expression.
    const ExportTimeline& t_;
    const double rate_;
    const std::string clip_;
    const std::string url_;
};

}  // namespace

// On failure out keeps what it held and error says why; on success out is replaced and error is
// left empty.
bool WriteOtio(const ExportTimeline& timeline, std::string& out, std::string& error) {
    error = ValidateTimeline(timeline);
    if (!error.empty()) return false;
    out = Writer(timeline).Run();
    return true;
}

}  // namespace cli
