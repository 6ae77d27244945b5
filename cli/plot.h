// The per-frame statistics drawn over time, so that a user can see how to
// set the threshold: every named measure as a line, the thresholds as
// dashed lines, the cuts marked (a line through the plot and a tick above
// it), axes with time labels and a legend. PNG or SVG, drawn with Cairo,
// text set with Pango.
//
// Long videos stay readable and lose nothing: each series is reduced to the
// first, lowest, highest and last value of every pixel column (the M4
// reduction), which draws the same picture as every point would, so a one-
// frame dip in three hours still shows. Time ticks step from 0.1 s to hours
// to keep about 100 pixels apart.
#ifndef RYLSCENE_CLI_PLOT_H
#define RYLSCENE_CLI_PLOT_H

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class PlotAxis { Primary, Secondary };

struct PlotSeries {
    std::string name;            // in the legend, e.g. "similarity"
    std::vector<double> values;  // one per row; NaN where the frame has none (a gap in the line)
    PlotAxis axis = PlotAxis::Primary;
};

struct PlotLine {
    std::string label;  // e.g. "threshold 50"
    double value = 0;
    PlotAxis axis = PlotAxis::Primary;
};

struct PlotData {
    std::string title;            // e.g. the video's file name
    std::vector<int64_t> frames;  // per row, ascending
    std::vector<double> timesMs;  // per row, ascending: the x axis
    std::vector<PlotSeries> series;
    std::vector<PlotLine> thresholds;
    std::vector<int64_t> cutFrames;  // frames that start a scene after a cut
    std::string primaryAxis = "similarity (%)";
    std::string secondaryAxis;  // the right axis' title, when a series uses it
    // The time range shown; NaN: the rows' first and last time.
    double startMs = NAN;
    double endMs = NAN;
};

struct PlotOptions {
    int width = 1600;  // pixels (points in SVG)
    int height = 600;
};

enum class PlotFormat { Png, Svg };

// By the file name's extension, .png or .svg in any case; nullopt otherwise.
std::optional<PlotFormat> PlotFormatFor(const std::string& path);

// The picture's bytes; false with error set for data that cannot be drawn
// (series of another length than the rows, times not ascending, a size
// outside 200 x 150 to 16384 x 16384) or a failure of Cairo.
bool RenderPlot(const PlotData& data, PlotFormat format, const PlotOptions& options,
                std::string& out, std::string& error);

// Frees the font caches that Pango, Cairo and fontconfig keep for the life
// of the process once text was drawn. For the very end of a program (leak
// checkers count the caches otherwise); no plot may be drawn after it.
void ReleasePlotFonts();

// Where things land, for the drawing and its tests.
struct PlotLayout {
    double left = 0, top = 0, right = 0, bottom = 0;  // the plot area
    double rugTop = 0, rugBottom = 0;                 // the cut ticks, above it
    double startMs = 0, endMs = 1;
    double primaryMin = 0, primaryMax = 100;
    double secondaryMin = 0, secondaryMax = 1;
    double XOfMs(double ms) const {
        return left + (ms - startMs) / (endMs - startMs) * (right - left);
    }
    // The pixel column a vertical mark at ms is drawn in.
    int ColumnOfMs(double ms) const { return static_cast<int>(std::floor(XOfMs(ms))); }
    double YOf(double v, PlotAxis axis) const;
};
PlotLayout ComputePlotLayout(const PlotData& data, const PlotOptions& options);

// The time of a frame: its row's, or between the rows around it.
double TimeOfFrame(const PlotData& data, int64_t frame);

// The M4 reduction of one series: the indices of the points to draw, in
// order, at most four per column of [x0, x1) split into columns; -1 marks a
// break (a NaN value) in the line.
std::vector<int64_t> ReduceToColumns(const std::vector<double>& timesMs,
                                     const std::vector<double>& values, double x0, double x1,
                                     int columns);

}  // namespace cli

#endif
