/*
 * Turns the detector options into a checked DetectorChoice, sets up the library's scene object
 * with it and renders the structure detector's extra data as JSON, CSV and table text.
 * ChooseDetector records the detector's name in the report, and the formatting functions decide
 * from that name alone whether they add anything, so they need a report it has filled.
 * ReadTransition copies a scene's transition from the library into its SceneEntry. The formatters
 * and the dissolve test then work from that entry without calling the library again.
 */
#include "detectors.h"

#include <cstdio>

#include "cli.h"
#include "rylscene/com_ptr.h"
#include "text.h"

namespace cli {
namespace {

// Falls back to Cut for a value it does not know, so a new kind in the library shows up as a plain
// cut until it gets a case here.
TransitionKind KindOf(int32_t transition) {
    switch (transition) {
        case TransitionRangeStart:
            return TransitionKind::Start;
        case TransitionDissolve:
            return TransitionKind::Dissolve;
        case TransitionFadeOut:
            return TransitionKind::FadeOut;
        case TransitionFadeIn:
            return TransitionKind::FadeIn;
        case TransitionFadeThroughBlack:
            return TransitionKind::FadeThroughBlack;
        case TransitionFadeThroughWhite:
            return TransitionKind::FadeThroughWhite;
        default:
            return TransitionKind::Cut;
    }
}

bool Structure(const Report& r) { return r.detector == DetectorName(Detector::Structure); }

// A negative first frame means no span. ReadTransition leaves the span fields alone when it finds
// none, so an entry has to start out negative there.
bool HasSpan(const SceneEntry& s) { return s.transitionFirstFrame >= 0; }

std::string Int(int64_t v) { return std::to_string(v); }

// An empty CSV field for a value the scene does not have.
std::string CsvInt(bool known, int64_t v) { return known ? Int(v) : std::string(); }

}  // namespace

// The same words are accepted after --detector, stored in report.detector and compared by
// Structure, so changing one changes the command line and the outputs together.
const char* DetectorName(Detector detector) {
    return detector == Detector::Histogram ? "histogram" : "structure";
}

// Settles the detector first and then checks each setting against it. Options that are not given
// leave their fields of out as they were, and an error can leave out partly filled. For example,
// --threshold 30 alone gives the histogram detector with threshold 30.
std::string ParseDetectorChoice(const std::map<std::string, std::string>& options,
                                DetectorChoice& out) {
    const auto detector = options.find("detector");
    const auto sensitivity = options.find("sensitivity");
    const auto threshold = options.find("threshold");
    const bool hasSensitivity = sensitivity != options.end();
    const bool hasThreshold = threshold != options.end();
    if (detector != options.end()) {
        if (detector->second == DetectorName(Detector::Structure)) {
            out.detector = Detector::Structure;
        } else if (detector->second == DetectorName(Detector::Histogram)) {
            out.detector = Detector::Histogram;
        } else {
            return "unknown detector " + Quoted(detector->second) + " (structure or histogram)";
        }
    } else if (hasThreshold && hasSensitivity) {
        // Reached only without --detector. When a detector is named, the checks below report the
        // setting that does not belong to it.
        return "--threshold (histogram detector) and --sensitivity (structure detector) exclude "
               "each other";
    } else if (hasThreshold) {
        out.detector = Detector::Histogram;
    }
    if (hasSensitivity) {
        // Catches --detector histogram --sensitivity 40; this has to come after the detector is
        // settled above.
        if (out.detector != Detector::Structure) {
            return "--sensitivity is the structure detector's setting; the histogram detector "
                   "takes --threshold";
        }
        // The message spells the range out as 0 to 100, so it must be kept in step with the two
        // constants.
        const auto v = ParseInteger(sensitivity->second, SensitivityMin, SensitivityMax);
        if (!v) return "invalid sensitivity " + Quoted(sensitivity->second) + " (0 to 100)";
        out.sensitivity = static_cast<int32_t>(*v);
    }
    if (hasThreshold) {
        if (out.detector != Detector::Histogram) {
            return "--threshold is the histogram detector's setting; the structure detector "
                   "takes --sensitivity (0 to 100)";
        }
        const auto v = ParseInteger(threshold->second, 0, 100);
        if (!v) return "invalid threshold " + Quoted(threshold->second) + " (0 to 100)";
        out.threshold = static_cast<int32_t>(*v);
    }
    return {};
}

bool ChooseDetector(ISceneSeqment* scenes, const DetectorChoice& choice, Report& report,
                    std::string& error) {
    // Set before the library is asked, so the report already names the structure detector even
    // when this returns false.
    report.detector = DetectorName(choice.detector);
    if (choice.detector == Detector::Histogram) {
        scenes->SetThreshold(choice.threshold);
        // Read back from the library, so the report shows the value in force there and not just
        // the one requested.
        scenes->GetThreshold(&report.threshold);
        report.sensitivity = -1;
        return true;
    }
    ryl::ComPtr<ISceneSeqmentDetection> detection;
    // The detector interface is optional: a library that does not offer it can still run the
    // histogram detector, which needs only the calls above.
    if (scenes->QueryInterface(kIID_ISceneSeqmentDetection,
                               reinterpret_cast<void**>(detection.Put())) != S_OK ||
        !detection) {
        error = "this build of the library has no structure detector; use --detector histogram";
        return false;
    }
    HRESULT hr = detection->SetDetector(DetectorStructure);
    if (hr == S_OK) hr = detection->SetSensitivity(choice.sensitivity);
    // Anything but S_OK counts as a refusal, other success codes included; the sensitivity is not
    // tried when SetDetector has already failed.
    if (hr != S_OK) {
        error = "the library refused the structure detector: " + DescribeResult(hr);
        return false;
    }
    detection->GetSensitivity(&report.sensitivity);
    report.threshold = -1;
    return true;
}

// Returns without an error when the interface or the detail is not available, leaving entry as it
// was passed in.
void ReadTransition(ISceneSeqment* scenes, int32_t index, SceneEntry& entry) {
    ryl::ComPtr<ISceneSeqmentEx> ex;
    if (scenes->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(ex.Put())) != S_OK ||
        !ex)
        return;
    SceneDetail d{};
    // Filled in before the call, as the structure carries its own size; the other fields start at
    // zero.
    d.size = sizeof d;
    if (ex->GetSceneDetail(index, &d) != S_OK) return;
    entry.transition = KindOf(d.transition);
    // The kind is already stored at this point, so a transition with a missing or reversed span
    // keeps its name and just has no frames. Equal first and last frames are valid: a span of one
    // frame.
    if (d.transitionFirstFrame < 0 || d.transitionLastFrame < d.transitionFirstFrame) return;
    // The library counts frames from the range start; the tool's numbers
    // are the scene's first frame's, so the span keeps its offset to it.
    entry.transitionFirstFrame = entry.firstFrame + (d.transitionFirstFrame - d.firstFrame);
    // With entry.firstFrame 500, d.firstFrame 200 and a library span of 190 to 209, the entry gets
    // 490 to 509. The times below are taken over without such a shift.
    entry.transitionLastFrame = entry.firstFrame + (d.transitionLastFrame - d.firstFrame);
    entry.transitionFirstMs = d.transitionStartMs;
    entry.transitionLastMs = d.transitionEndMs;
}

// Both ends belong to the span, hence the + 1: frames 490 to 509 are 20 frames.
int64_t TransitionFrames(const SceneEntry& s) {
    return HasSpan(s) ? s.transitionLastFrame - s.transitionFirstFrame + 1 : 0;
}

bool HasDissolveSpan(const SceneEntry& s) {
    return s.transition == TransitionKind::Dissolve && TransitionFrames(s) > 0;
}

// The text ends in a comma and a line break, so the caller has to write another member after it.
std::string TransitionJsonSettings(const Report& r) {
    if (!Structure(r)) return {};
    return "    \"detector\": " + JsonString(r.detector) +
           ",\n    \"sensitivity\": " + Int(r.sensitivity) + ",\n";
}

// Starts with a comma, so it must follow a field already written. Both keys are present for every
// scene of the structure detector; transitionSpan is null when there is no span.
std::string TransitionJsonFields(const Report& r, const SceneEntry& s) {
    if (!Structure(r)) return {};
    std::string j =
        ", \"transition\": " + JsonString(TransitionName(s.transition)) + ", \"transitionSpan\": ";
    if (!HasSpan(s)) return j + "null";
    return j + "{\"firstFrame\": " + Int(s.transitionFirstFrame) +
           ", \"lastFrame\": " + Int(s.transitionLastFrame) +
           ", \"frames\": " + Int(TransitionFrames(s)) +
           ", \"firstFrameMs\": " + Int(s.transitionFirstMs) +
           ", \"lastFrameMs\": " + Int(s.transitionLastMs) +
           ", \"firstFrameTime\": " + JsonString(FormatTime(s.transitionFirstMs)) +
           ", \"lastFrameTime\": " + JsonString(FormatTime(s.transitionLastMs)) + "}";
}

std::string TransitionCsvHeader(const Report& r) {
    if (!Structure(r)) return {};
    return ",transition,transition_first_frame,transition_last_frame,transition_frames,"
           "transition_first_ms,transition_last_ms";
}

// The order must match TransitionCsvHeader. A scene without a span still gets its five number
// columns, all empty, so that the rows stay aligned.
std::string TransitionCsvFields(const Report& r, const SceneEntry& s) {
    if (!Structure(r)) return {};
    const bool span = HasSpan(s);
    return std::string(",") + TransitionName(s.transition) + "," +
           CsvInt(span, s.transitionFirstFrame) + "," + CsvInt(span, s.transitionLastFrame) + "," +
           CsvInt(span, TransitionFrames(s)) + "," + CsvInt(span, s.transitionFirstMs) + "," +
           CsvInt(span, s.transitionLastMs);
}

std::string TransitionTableHeader(const Report& r) {
    return Structure(r) ? "  begins with" : std::string();
}

std::string TransitionTableField(const Report& r, const SceneEntry& s) {
    if (!Structure(r)) return {};
    std::string t = std::string("  ") + TransitionName(s.transition);
    if (!HasSpan(s)) return t;
    char span[160];
    // snprintf cuts text that would not fit the buffer. The strings from FormatTime live until the
    // end of this statement, long enough for their c_str pointers.
    std::snprintf(span, sizeof span, ", frames %lld-%lld (%s to %s)",
                  static_cast<long long>(s.transitionFirstFrame),
                  static_cast<long long>(s.transitionLastFrame),
                  FormatTime(s.transitionFirstMs).c_str(), FormatTime(s.transitionLastMs).c_str());
    return t + span;
}

}  // namespace cli
