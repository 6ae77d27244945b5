/*
 * Turns a report into JSON, CSV or a plain-text table by appending to one string in a single pass
 * over the scenes. A scene's end is not stored but worked out as start plus duration in each
 * format. The transition helpers add their own text to all three, and it is put in exactly as they
 * return it. Commas and line ends are written by hand, so a field added at the end of an object
 * has to move the comma as well.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "detectors.h"
#include "text.h"

namespace cli {
namespace {

std::string Int(int64_t v) { return std::to_string(v); }

std::string Double(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // Six significant digits: 30000/1001 comes out as 29.97, so the exact rate is left to
    // frameRateFraction.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

std::string ToJson(const Report& r, const std::string& version) {
    std::string j = "{\n";
    j += "  \"tool\": " + JsonString("rylscene " + version) + ",\n";
    j += "  \"video\": " + JsonString(r.video) + ",\n";
    j += "  \"width\": " + Int(r.width) + ",\n";
    j += "  \"height\": " + Int(r.height) + ",\n";
    j += "  \"frameRate\": " + Double(r.frameRate) + ",\n";
    j += "  \"frameRateFraction\": [" + Int(r.rateNum) + ", " + Int(r.rateDen) + "],\n";
    j += "  \"durationMs\": " + Int(r.durationMs) + ",\n";
    j += "  \"duration\": " + JsonString(FormatTime(r.durationMs)) + ",\n";
    j += "  \"frameCount\": " + (r.frameCount >= 0 ? Int(r.frameCount) : std::string("null")) +
         ",\n";
    j += "  \"settings\": {\n";
    j += "    \"startMs\": " + Int(r.startMs) + ",\n";
    j += "    \"endMs\": " + Int(r.endMs) + ",\n";
    // Put in without a separator, so the helper's text must be empty or bring its own commas and
    // line ends.
    j += TransitionJsonSettings(r);
    j +=
        "    \"threshold\": " + (r.threshold >= 0 ? Int(r.threshold) : std::string("null")) + ",\n";
    j += "    \"minSceneLengthMs\": " + Int(r.minSceneLengthMs) + ",\n";
    j += "    \"thumbnailFormat\": " +
         (r.thumbnailFormat.empty() ? std::string("null") : JsonString(r.thumbnailFormat)) + "\n";
    j += "  },\n";
    j += "  \"outcome\": " + JsonString(r.outcome) + ",\n";
    j += "  \"analysedUntilMs\": " +
         (r.analysedUntilMs >= 0 ? Int(r.analysedUntilMs) : std::string("null")) + ",\n";
    j += "  \"contactSheet\": " +
         (r.contactSheet.empty() ? std::string("null") : JsonString(r.contactSheet)) + ",\n";
    j += "  \"contactSheetPages\": [";
    for (size_t i = 0; i < r.contactSheetPages.size(); ++i)
        j += (i ? ", " : "") + JsonString(r.contactSheetPages[i]);
    j += "],\n";
    j += "  \"sceneCount\": " + Int(static_cast<int64_t>(r.scenes.size())) + ",\n";
    j += "  \"scenes\": [";
    for (size_t i = 0; i < r.scenes.size(); ++i) {
        j += i ? ",\n" : "\n";
        std::string scene = SceneJson(r.scenes[i]);
        // Goes in just before the closing brace, which must therefore stay the last character of
        // SceneJson's result; the inserted text follows a complete field and has to begin with its
        // own comma.
        scene.insert(scene.size() - 1, TransitionJsonFields(r, r.scenes[i]));
        j += "    " + scene;
    }
    // Without scenes the brackets close on the same line, as "[]".
    j += r.scenes.empty() ? "]\n" : "\n  ]\n";
    j += "}\n";
    return j;
}

std::string SceneJson(const SceneEntry& s, bool withThumbnail) {
    const int64_t end = s.startMs + s.durationMs;
    std::string j = "{\"index\": " + Int(s.index) + ", \"startMs\": " + Int(s.startMs) +
                    ", \"durationMs\": " + Int(s.durationMs) + ", \"endMs\": " + Int(end) +
                    ", \"start\": " + JsonString(FormatTime(s.startMs)) +
                    ", \"duration\": " + JsonString(FormatTime(s.durationMs)) +
                    ", \"end\": " + JsonString(FormatTime(end)) +
                    ", \"firstFrame\": " + Int(s.firstFrame);
    // The flag governs the images array as well as the thumbnail field.
    if (withThumbnail) {
        j += ", \"thumbnail\": " +
             (s.thumbnail.empty() ? std::string("null") : JsonString(s.thumbnail));
        j += ", \"images\": [";
        for (size_t k = 0; k < s.images.size(); ++k) {
            j += std::string(k ? ", " : "") + "{\"file\": " + JsonString(s.images[k].file) +
                 ", \"frame\": " + Int(s.images[k].frame) +
                 ", \"timeMs\": " + Int(s.images[k].timeMs) + "}";
        }
        j += "]";
    }
    return j + "}";
}

std::string ToCsv(const Report& r) {
    // A stopped run says which scene the analysis stopped in.
    const bool stopped = r.outcome == "stopped" && r.analysedUntilMs >= 0;
    std::string c = "index,start_ms,duration_ms,end_ms,start,duration,end,first_frame,thumbnail" +
                    TransitionCsvHeader(r);
    // Status stays the last column, after those of the transition helper. A stopped run without
    // scenes still gets it in the header.
    c += stopped ? ",status\n" : "\n";
    for (const SceneEntry& s : r.scenes) {
        const int64_t end = s.startMs + s.durationMs;
        c += Int(s.index) + "," + Int(s.startMs) + "," + Int(s.durationMs) + "," + Int(end) + "," +
             FormatTime(s.startMs) + "," + FormatTime(s.durationMs) + "," + FormatTime(end) + "," +
             Int(s.firstFrame) + "," + CsvField(s.thumbnail) + TransitionCsvFields(r, s);
        // Compares addresses, which works because the loop variable refers to the element itself;
        // with a copy no row would be marked stopped.
        if (stopped) c += &s == &r.scenes.back() ? ",stopped" : ",complete";
        c += "\n";
    }
    return c;
}

std::string ToTable(const Report& r) {
    std::string t = "scene  start         end           duration      first frame" +
                    TransitionTableHeader(r) + "\n";
    for (const SceneEntry& s : r.scenes) {
        char line[160];
        // The widths follow the header: 5 for "scene", 11 for "first frame", and 14 columns for
        // each time, which is 12 characters and two spaces. Text past the buffer would be cut off.
        std::snprintf(line, sizeof line, "%5d  %s  %s  %s  %11lld", s.index,
                      FormatTime(s.startMs).c_str(), FormatTime(s.startMs + s.durationMs).c_str(),
                      FormatTime(s.durationMs).c_str(), static_cast<long long>(s.firstFrame));
        t += line + TransitionTableField(r, s) + "\n";
    }
    return t;
}

}  // namespace cli
