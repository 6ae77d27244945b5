// CMX 3600 edit decision list of a timeline.
//
//   TITLE: name
//   FCM: NON-DROP FRAME                (or DROP FRAME; timecodes then use ';')
//
//   001  AX       V     C        src-in      src-out     rec-in      rec-out
//   * FROM CLIP NAME: clip.mp4
//   * SCENE THUMBNAIL: scene-001_00-00-00.000.png
//
// One event per scene on one reel, the record side continuous from the start
// timecode. A dissolve is the standard two-line event: a cut of no length
// on the outgoing source where the dissolve starts, then the D line with
// its length in frames from the incoming source. Fades and flashes, which
// lie in the picture itself, stay cuts and are named in a comment.
//
// Event numbers have three digits up to 999 and grow past it (1000, 1001,
// ...) with the fields shifted one column: the form in which long lists are
// written and read by today's editors, whose readers split fields at
// blanks. Source times are the frames' own timecode (the media's timecode
// start plus the frame number).
#ifndef RYLSCENE_CLI_EDL_H
#define RYLSCENE_CLI_EDL_H

#include <string>

#include "interchange.h"

namespace cli {

struct EdlOptions {
    // Ascii: every name transliterated to printable ASCII, as CMX 3600 is
    // defined (the safe choice for older systems). Utf8: names kept as they
    // are in UTF-8, which the current editors read.
    enum class Text { Ascii, Utf8 } text = Text::Ascii;
    // The reel (tape) name: letters, digits and '_' only, at most 8
    // characters; anything else becomes '_', the rest is cut. Empty: AX, the
    // name editors give a file that has no tape.
    std::string reel = "AX";
};

// False with error set when the timeline is not sound (see ValidateTimeline).
bool WriteEdl(const ExportTimeline& timeline, const EdlOptions& options, std::string& out,
              std::string& error);

}  // namespace cli

#endif
