// Final Cut Pro XML of a timeline, in the two forms editors import:
//
// FCPXML 1.9 (.fcpxml): resources with the video's format and its asset
// (a media-rep with the file's URL), then library / event / project /
// sequence / spine with one asset-clip per scene. Times are rational seconds
// on the frame grid, e.g. 1001/30000s for one frame at 29.97; the sequence
// starts at the start timecode (tcStart) and its clips' offsets count from
// there. A dissolve is a transition (Cross Dissolve) in the spine between its
// two clips, starting where the dissolve starts; the clips keep their cut and
// overlap through their media.
//
// xmeml version 5 (.xml), the older interchange that Premiere Pro and
// DaVinci Resolve import: sequence / media / video / track with a clipitem
// per scene (start and end on the timeline, in and out in the media, in
// frames at the rate's timebase with the ntsc flag for 1000/1001 rates) and a
// transitionitem for each dissolve, the clipitems beside it marked -1 at that
// edge as the format wants. With sound, one audio track per channel (up to
// 8) carries the same cuts.
//
// Rates other than the common ones are written as they are; an editor that
// has no such sequence rate conforms the clips on import.
#ifndef RYLSCENE_CLI_FCPXML_H
#define RYLSCENE_CLI_FCPXML_H

#include <string>

#include "interchange.h"

namespace cli {

bool WriteFcpxml(const ExportTimeline& timeline, std::string& out, std::string& error);
bool WriteXmeml(const ExportTimeline& timeline, std::string& out, std::string& error);

}  // namespace cli

#endif
