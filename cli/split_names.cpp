/*
 * Builds a clip's file name from a template and one scene's values, and splits a video's path into
 * stem and extension. ClipFileName drives the first part: ExpandClipTemplate scans the template,
 * Replace appends each known value, and SafeClipFileName cleans and cuts the result. If the first
 * expansion is too long, the video's name is shortened and the template expanded again before that
 * final step. The functions share no state.
 */
#include "split_names.h"

#include <cstdio>
#include <string_view>

#include "common/utf.h"
#include "files.h"
#include "text.h"

namespace cli {
namespace {

constexpr size_t kNameMax = 255;  // bytes in one file name (NAME_MAX)

std::string TimeForName(int64_t ms) {
    std::string t = FormatTime(ms);
    for (char& c : t) {
        if (c == ':') c = ';';
    }
    return t;
}

// Lower-case letters end a name: "$VIDEO_NAMEx" gives the video's name and an x, while
// "$VIDEO_NAME_1" is read as the unknown VIDEO_NAME_1 and stays.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Appends to out only when the name is known. On false out is unchanged, so the caller can still
// copy the '$' as plain text.
bool Replace(const std::string& name, const ClipNameFields& f, std::string& out) {
    if (name == "VIDEO_NAME") {
        out += f.videoName;
    } else if (name == "SCENE_NUMBER") {
        char b[32];
        std::snprintf(b, sizeof b, "%0*d", f.numberWidth, f.number);
        out += b;
    } else if (name == "START_TIME") {
        out += TimeForName(f.startMs);
    } else if (name == "END_TIME") {
        out += TimeForName(f.endMs);
    } else if (name == "START_FRAME") {
        out += std::to_string(f.startFrame);
    } else if (name == "END_FRAME") {
        out += std::to_string(f.endFrame);
    } else if (name == "START_PTS") {
        out += std::to_string(f.startMs);
    } else if (name == "END_PTS") {
        out += std::to_string(f.endMs);
    } else {
        return false;
    }
    return true;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string ExpandClipTemplate(const std::string& t, const ClipNameFields& fields) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '$') {
            out += t[i++];
            continue;
        }
        // Tested before names, so "$$END_TIME" gives the text "$END_TIME" and not a time.
        if (i + 1 < t.size() && t[i + 1] == '$') {
            out += '$';
            i += 2;
            continue;
        }
        const bool braced = i + 1 < t.size() && t[i + 1] == '{';
        size_t from = i + (braced ? 2 : 1);
        size_t to = from;
        while (to < t.size() && IsNameChar(t[to])) ++to;
        const bool closed = !braced || (to < t.size() && t[to] == '}');
        // On failure only the '$' is copied and the scan goes on right behind it, so
        // "${X$END_FRAME" still gets its END_FRAME replaced. Inserted values go straight to out
        // and are not scanned for placeholders.
        if (to > from && closed && Replace(t.substr(from, to - from), fields, out)) {
            i = to + (braced ? 1 : 0);
        } else {
            out += t[i++];
        }
    }
    return out;
}

std::string SafeClipFileName(const std::string& stem, const std::string& extension) {
    std::string safe;
    std::string_view rest(stem);
    while (!rest.empty()) {
        const ryl::utf::Decoded d = ryl::utf::DecodeUtf8(rest);
        if (!d.valid || IsControl(d.value) || d.value == '/' || d.value == '\\') {
            safe += '_';
        } else {
            safe.append(rest.substr(0, d.length));
        }
        rest.remove_prefix(d.length);
    }
    if (safe.empty()) safe.push_back('_');
    if (safe[0] == '.') safe[0] = '_';
    const size_t room = kNameMax - (extension.empty() ? 0 : extension.size() + 1);
    if (safe.size() > room) {
        // safe[cut] is the first byte to go. With room 251 and a three-byte character at 250 to
        // 252, it is a continuation byte, so the cut moves back to 250.
        size_t cut = room;
        // Back to the start of a character.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    return extension.empty() ? safe : safe + "." + extension;
}

std::string ClipFileName(const std::string& nameTemplate, ClipNameFields fields,
                         const std::string& extension) {
    std::string stem = ExpandClipTemplate(nameTemplate, fields);
    const size_t room = kNameMax - (extension.empty() ? 0 : extension.size() + 1);
    if (stem.size() > room && !fields.videoName.empty()) {
        size_t uses = 0;
        for (size_t at = 0; (at = nameTemplate.find("VIDEO_NAME", at)) != std::string::npos;
             at += 10)
            ++uses;
        if (uses > 0) {
            // Rounded up, so that all uses together lose enough: 31 bytes too many with two uses
            // take 16 from the name, not 15. The excess is at least 1, which keeps videoName[keep]
            // below inside the string.
            const size_t excess = (stem.size() - room + uses - 1) / uses;
            size_t keep = fields.videoName.size() > excess ? fields.videoName.size() - excess : 0;
            while (keep > 0 && (static_cast<unsigned char>(fields.videoName[keep]) & 0xC0) == 0x80)
                --keep;
            fields.videoName.resize(keep);
            stem = ExpandClipTemplate(nameTemplate, fields);
        }
    }
    return SafeClipFileName(stem, extension);
}

std::string VideoStem(const std::string& path) {
    std::string base = PathToUtf8(PathFromUtf8(path).filename());
    const size_t dot = base.find_last_of('.');
    // A dot in first place is part of the name: ".demo" stays whole, and "a.b.mp4" gives "a.b".
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? std::string("video") : base;
}

std::string VideoExtension(const std::string& path) {
    const std::string base = PathToUtf8(PathFromUtf8(path).filename());
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot + 1);
}

int SceneNumberWidth(int largestNumber) {
    int digits = 1;
    // 1234 is divided three times and gives 4; 7, zero and negative numbers give 1, which is
    // raised to 3.
    for (int n = largestNumber; n >= 10; n /= 10) ++digits;
    return digits < 3 ? 3 : digits;
}

}  // namespace cli
