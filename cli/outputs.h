// The files a detection writes about its scenes: which of them (--formats),
// under which names (--prefix), in which CSV layout (--csv) and with which
// timecode in the editor files (--timecode, --start-timecode).
//
// Formats and their files:
//   json    scenes.json   the full record (see cli/README.md)
//   csv     scenes.csv    one row per scene (ours, or the layout other
//                         scene tools read back with --csv pyscenedetect)
//   edl     scenes.edl    CMX 3600 edit decision list
//   otio    scenes.otio   OpenTimelineIO
//   fcpxml  scenes.fcpxml Final Cut Pro XML 1.9
//   xmeml   scenes.xml    the older XML interchange (version 5)
// The default is json,csv,edl. scenes.json is written last, so that when it
// is there every file it names is too.
//
// A stopped run's CSV and editor files end the last scene where the analysis
// stopped, not at the end of the range, and say so: a "status" column in the
// CSV, a comment in the EDL. Its JSON keeps the range and says "stopped".
#ifndef RYLSCENE_CLI_OUTPUTS_H
#define RYLSCENE_CLI_OUTPUTS_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "interchange.h"
#include "media_facts.h"
#include "report.h"

namespace cli {

enum class OutputFormat { Json, Csv, Edl, Otio, Fcpxml, Xmeml };

enum class CsvLayout {
    Ours,           // index,start_ms,... (cli/README.md)
    PySceneDetect,  // "Timecode List:" row, then Scene Number, Start Frame (from 1), ...
};

struct OutputOptions {
    std::vector<OutputFormat> formats = {OutputFormat::Json, OutputFormat::Csv, OutputFormat::Edl};
    CsvLayout csv = CsvLayout::Ours;
    // nullopt: drop-frame at 29.97 and 59.94, as editors show those rates,
    // non-drop-frame at every other rate.
    std::optional<bool> dropFrame;
    std::string startTimecode;  // hh:mm:ss:ff; empty: 00:00:00:00
    // Every output name begins with the video's name and '-', so that the
    // results of several videos can share one folder.
    bool prefix = false;
};

// Whether options.formats holds format.
bool WritesFormat(const OutputOptions& options, OutputFormat format);

// Reads the options --formats, --csv, --timecode, --start-timecode and
// --prefix. False with error set (a usage
// error) on a bad value.
bool ParseOutputOptions(const std::map<std::string, std::string>& options, OutputOptions& out,
                        std::string& error);

// Checks the timecode options against the video's rate: drop-frame exists
// at 29.97 and 59.94 only, and the start timecode must be a label of the
// rate. False with error set (a usage error) otherwise.
bool CheckOutputTimecode(const OutputOptions& options, int64_t rateNum, int64_t rateDen,
                         std::string& error);

// The names of one video's outputs in its output folder.
class OutputNames {
public:
    // stem: the video's file name without its extension.
    OutputNames(const OutputOptions& options, const std::string& stem);
    const std::string& prefix() const { return prefix_; }
    std::string File(OutputFormat format) const;
    std::string ContactSheet(const std::string& extension) const;
    // The scenes streamed as the run finds them (scenes.jsonl).
    std::string Stream() const { return prefix_ + "scenes.jsonl"; }
    // Whether name is the file of any format, or the stream, under this
    // prefix, which an earlier run for the same video may have left.
    bool IsEarlierList(const std::string& name) const;
    // name without the prefix, or empty when it does not carry it.
    std::string WithoutPrefix(const std::string& name) const;

private:
    std::string prefix_;
};

// The timeline the editor files describe, from a report: scenes by the
// frames their times fall in at the nominal rate, the last ending at the end of the range or, for a
// stopped run, where the analysis stopped; the media's sound and timecode from facts.
ExportTimeline MakeTimeline(const Report& report, const OutputOptions& options,
                            const MediaFacts& facts = {});

// Whether options ask for a file that describes the media to an editor.
bool WantsEditorFiles(const OutputOptions& options);

// The CSV in the layout asked for.
std::string ToCsvLayout(const Report& report, CsvLayout layout);

// Writes every file of options.formats into dir, JSON last; each appears
// under its final name only when complete. Prints an error per file that
// cannot be written and returns false when one could not.
bool WriteOutputs(const Report& report, const OutputOptions& options, const OutputNames& names,
                  const std::filesystem::path& dir, const MediaFacts& facts = {});

}  // namespace cli

#endif
