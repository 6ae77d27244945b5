/*
 * Turns per-frame measures into a finished chart, held as PNG or SVG bytes in a string. RenderPlot
 * checks the data, opens a Cairo surface of the wanted kind, lets Painter draw on it and then has
 * Cairo hand the bytes to Append. Painter gets its geometry once, from ComputePlotLayout, and its
 * drawing steps share that layout, so grid, series, cuts and thresholds line up. Series are
 * thinned by ReduceToColumns before they are stroked, and cuts are placed in time by TimeOfFrame.
 * Both rely on rows in ascending order, which is why the check has to come first.
 */
#include "plot.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <cairo-svg.h>
#include <cairo.h>

#include "text_layout.h"

namespace cli {
namespace {

// Validate's error text spells these limits out as literals, so change both together. The minimum
// also keeps the plot area positive: 200 wide less two margins of 72 leaves 56, and 150 high less
// 46 and 48 leaves 56.
constexpr int kMinWidth = 200, kMinHeight = 150, kMaxSide = 16384;
constexpr double kMarginLeft = 72, kMarginRightPlain = 28, kMarginRightAxis = 72;
constexpr double kMarginTop = 46, kMarginBottom = 48;
constexpr double kRugHeight = 7;  // the cut ticks above the plot area

// Colours in 8-bit steps, so that a PNG holds them exactly.
struct Rgb {
    double r, g, b;
};
constexpr Rgb Rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
constexpr Rgb kCut = Rgb8(204, 0, 0);
constexpr Rgb kThreshold = Rgb8(64, 64, 64);
constexpr Rgb kGrid = Rgb8(230, 230, 230);
constexpr Rgb kInk = Rgb8(38, 38, 38);
constexpr Rgb kPalette[] = {Rgb8(31, 120, 181),  Rgb8(255, 127, 14), Rgb8(44, 160, 44),
                            Rgb8(148, 103, 189), Rgb8(140, 86, 75),  Rgb8(227, 119, 194),
                            Rgb8(127, 127, 127), Rgb8(188, 189, 34), Rgb8(23, 190, 207)};

void Color(cairo_t* cr, Rgb c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// A step of 1, 2 or 5 times a power of ten, near span / count.
double NiceStep(double span, int count) {
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * p) return m * p;
    }
    // Reached only if rounding in log10 or pow leaves p slightly too small for raw.
    return 10 * p;
}

// Widens the range outwards to whole steps: 12 to 130 gives a step of 50 and so 0 to 150.
void NiceRange(double lo, double hi, double& outLo, double& outHi) {
    // A flat series would give a span of zero, which NiceStep cannot take and YOf would divide by.
    // A constant 3 becomes 2 to 4.
    if (!(hi > lo)) {
        lo -= 1;
        hi += 1;
    }
    const double step = NiceStep(hi - lo, 5);
    outLo = std::floor(lo / step) * step;
    outHi = std::ceil(hi / step) * step;
}

// The value range an axis needs: 0 to 100 when everything fits in it (the
// similarity in percent), else a rounded range around the values.
void AxisRange(const PlotData& d, PlotAxis axis, double& lo, double& hi) {
    double mn = INFINITY, mx = -INFINITY;
    for (const PlotSeries& s : d.series) {
        if (s.axis != axis) continue;
        for (double v : s.values) {
            if (std::isfinite(v)) mn = std::min(mn, v), mx = std::max(mx, v);
        }
    }
    for (const PlotLine& l : d.thresholds) {
        if (l.axis == axis && std::isfinite(l.value))
            mn = std::min(mn, l.value), mx = std::max(mx, l.value);
    }
    // The minimum is still infinite when no finite value or threshold belongs to this axis. A
    // fixed range then keeps YOf's divisor above zero.
    if (!std::isfinite(mn)) {
        lo = 0, hi = axis == PlotAxis::Primary ? 100 : 1;
    } else if (mn >= 0 && mx <= 100 && axis == PlotAxis::Primary) {
        lo = 0, hi = 100;
    } else {
        NiceRange(mn, mx, lo, hi);
    }
}

// Only series count here; a threshold alone does not bring up the right axis. The layout and the
// grid both ask this, so the wider margin and the labels that fill it appear together.
bool UsesSecondary(const PlotData& d) {
    for (const PlotSeries& s : d.series) {
        if (s.axis == PlotAxis::Secondary) return true;
    }
    return false;
}

// In milliseconds, from a tenth of a second to a day. They must stay ascending, because TimeStep
// takes the first one that is large enough.
constexpr double kTimeSteps[] = {100,     200,     500,     1000,     2000,     5000,     10000,
                                 15000,   30000,   60000,   120000,   300000,   600000,   900000,
                                 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, 86400000};

double TimeStep(double spanMs, double pixels) {
    // The time that 100 pixels cover. Three hours over 1500 pixels want 720000 ms, so the step
    // becomes 900000 ms, a tick every 125 pixels. The lower bound of one pixel keeps the divisor
    // above zero.
    const double wanted = spanMs * 100.0 / std::max(pixels, 1.0);
    for (double s : kTimeSteps) {
        if (s >= wanted) return s;
    }
    // Beyond the table the step is a whole number of days.
    return std::ceil(wanted / 86400000.0) * 86400000.0;
}

std::string TimeLabel(double ms, double step, bool hours) {
    const bool negative = ms < 0;
    // Rounded to tenths before it is split, so that a carry reaches the minutes: 59960 ms is 600
    // tenths and reads 1:00, not 0:60. The sign is kept apart because the divisions below work on
    // the magnitude.
    const long long tenths = std::llround(std::fabs(ms) / 100.0);
    const long long s = tenths / 10;
    char buf[48];
    if (hours) {
        std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld", negative ? "-" : "", s / 3600,
                      s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%s%lld:%02lld", negative ? "-" : "", s / 60, s % 60);
    }
    std::string label = buf;
    // Tenths are shown only when ticks are less than a second apart: 83500 ms at a step of 500
    // reads 1:23.5.
    if (step < 1000) label += "." + std::to_string(tenths % 10);
    return label;
}

std::string Number(double v, double step) {
    char buf[48];
    // As many decimals as the step needs to keep neighbouring ticks distinct: none for 20, one for
    // 0.5, two for 0.05.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Returns the reason the data cannot be drawn, or an empty string. The counts are compared before
// the loop, which indexes frames by the rows of timesMs.
std::string Validate(const PlotData& d, const PlotOptions& o) {
    if (o.width < kMinWidth || o.height < kMinHeight || o.width > kMaxSide || o.height > kMaxSide)
        return "the plot size must lie between 200 x 150 and 16384 x 16384";
    if (d.frames.size() != d.timesMs.size())
        return "the rows have frames and times of different counts";
    for (size_t i = 0; i < d.timesMs.size(); ++i) {
        if (!std::isfinite(d.timesMs[i])) return "a row has no time";
        // Equal neighbours pass; only a step backwards is refused. TimeOfFrame's binary search and
        // the column grouping in ReduceToColumns both depend on this order.
        if (i > 0 && (d.timesMs[i] < d.timesMs[i - 1] || d.frames[i] < d.frames[i - 1]))
            return "the rows are not in order of time";
    }
    for (const PlotSeries& s : d.series) {
        if (s.values.size() != d.timesMs.size())
            return "the series '" + s.name + "' has " + std::to_string(s.values.size()) +
                   " values for " + std::to_string(d.timesMs.size()) + " rows";
    }
    return "";
}

// Draws one chart on a context it does not own. It keeps references to the data and the options,
// so both must outlive it.
class Painter {
public:
    Painter(cairo_t* cr, const PlotData& d, const PlotOptions& o)
        : cr_(cr), d_(d), o_(o), l_(ComputePlotLayout(d, o)), text_(cr) {}

    // Paints from back to front: background, grid, faint cut lines, series, thresholds, then the
    // parts outside the plot area. Changing the order changes what covers what.
    void Run() {
        Color(cr_, {1, 1, 1});
        cairo_paint(cr_);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        Grid();
        // The clip trims lines that run past the shown time range. It has to be lifted again
        // before the frame, the cut ticks and the header, which lie outside the plot area.
        cairo_save(cr_);
        cairo_rectangle(cr_, l_.left, l_.top, l_.right - l_.left, l_.bottom - l_.top);
        cairo_clip(cr_);
        // Lines through the plot while they leave room between them; past
        // one cut in four columns only the ticks above it mark them.
        if (static_cast<double>(d_.cutFrames.size()) * 4 <= l_.right - l_.left)
            Cuts(0.3, l_.top, l_.bottom);
        // The first series (the one the threshold is for) drawn last, on top.
        for (size_t i = d_.series.size(); i-- > 0;) Series(d_.series[i], Palette(i));
        Thresholds();
        cairo_restore(cr_);
        Frame();
        Cuts(1.0, l_.rugTop, l_.rugBottom);
        Header();
    }

private:
    // Colours repeat after the ninth series. Series and legend both come here with the same index,
    // which keeps them matched.
    static Rgb Palette(size_t i) { return kPalette[i % (sizeof kPalette / sizeof kPalette[0])]; }

    void Grid() {
        cairo_set_line_width(cr_, 1);
        const double step = NiceStep(l_.primaryMax - l_.primaryMin, 5);
        for (double v = l_.primaryMin; v <= l_.primaryMax + step / 2; v += step) {
            // The half pixel centres a one-pixel stroke on a pixel row; on a whole coordinate it
            // would blur over two rows.
            const double y = std::floor(l_.YOf(v, PlotAxis::Primary)) + 0.5;
            Color(cr_, kGrid);
            cairo_move_to(cr_, l_.left, y);
            cairo_line_to(cr_, l_.right, y);
            cairo_stroke(cr_);
            Color(cr_, kInk);
            text_.Draw(Number(v, step), l_.left - 6, y, Align::End, Align::Center, 11);
        }
        if (UsesSecondary(d_)) {
            const double s2 = NiceStep(l_.secondaryMax - l_.secondaryMin, 5);
            for (double v = l_.secondaryMin; v <= l_.secondaryMax + s2 / 2; v += s2) {
                const double y = l_.YOf(v, PlotAxis::Secondary);
                Color(cr_, kInk);
                text_.Draw(Number(v, s2), l_.right + 6, y, Align::Start, Align::Center, 11);
            }
            text_.Draw(d_.secondaryAxis, o_.width - 14, (l_.top + l_.bottom) / 2, Align::Center,
                       Align::Start, 12, l_.bottom - l_.top, M_PI / 2);
        }
        const double tstep = TimeStep(l_.endMs - l_.startMs, l_.right - l_.left);
        // Decided once from the end farther from zero, so that the labels along one axis share a
        // format.
        const bool hours = std::max(std::fabs(l_.startMs), std::fabs(l_.endMs)) >= 3600000;
        // Starts at the first multiple of the step inside the range: a start of 2500 ms with a
        // step of 1000 gives 3000. The tiny allowance keeps a last tick that rounding has pushed
        // just past the end.
        for (double t = std::ceil(l_.startMs / tstep) * tstep; t <= l_.endMs + tstep * 1e-9;
             t += tstep) {
            const double x = std::floor(l_.XOfMs(t)) + 0.5;
            Color(cr_, kGrid);
            cairo_move_to(cr_, x, l_.top);
            cairo_line_to(cr_, x, l_.bottom);
            cairo_stroke(cr_);
            Color(cr_, kInk);
            cairo_move_to(cr_, x, l_.bottom);
            cairo_line_to(cr_, x, l_.bottom + 4);
            cairo_stroke(cr_);
            text_.Draw(TimeLabel(t, tstep, hours), x, l_.bottom + 6, Align::Center, Align::Start,
                       11);
        }
        Color(cr_, kInk);
        text_.Draw("time", (l_.left + l_.right) / 2, o_.height - 4, Align::Center, Align::End, 12);
        text_.Draw(d_.primaryAxis, 14, (l_.top + l_.bottom) / 2, Align::Center, Align::Start, 12,
                   l_.bottom - l_.top, -M_PI / 2);
    }

    // Each cut as a one-pixel vertical line from y0 to y1, on its pixel column.
    void Cuts(double alpha, double y0, double y1) {
        cairo_set_line_width(cr_, 1);
        Color(cr_, kCut, alpha);
        for (int64_t f : d_.cutFrames) {
            const double t = TimeOfFrame(d_, f);
            // Written as a negated test so that it also skips NaN, which TimeOfFrame returns when
            // there are no rows.
            if (!(t >= l_.startMs && t <= l_.endMs)) continue;
            const double x = l_.ColumnOfMs(t) + 0.5;
            cairo_move_to(cr_, x, y0);
            cairo_line_to(cr_, x, y1);
        }
        // One stroke for the whole path, so cuts sharing a pixel column are blended once and do
        // not add up to a darker line at low alpha.
        cairo_stroke(cr_);
    }

    void Series(const PlotSeries& s, Rgb color) {
        // The margins are whole numbers, so the plot is a whole number of pixels wide and one
        // reduction column is one pixel column.
        const auto points = ReduceToColumns(d_.timesMs, s.values, l_.startMs, l_.endMs,
                                            static_cast<int>(std::ceil(l_.right - l_.left)));
        Color(cr_, color);
        cairo_set_line_width(cr_, 1.25);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        bool open = false;
        for (int64_t i : points) {
            if (i < 0) {
                open = false;
                continue;
            }
            const double x = l_.XOfMs(d_.timesMs[i]);
            const double y = l_.YOf(s.values[i], s.axis);
            if (open) {
                cairo_line_to(cr_, x, y);
            } else {
                cairo_move_to(cr_, x, y);
                cairo_line_to(cr_, x, y);  // a lone point still shows
                open = true;
            }
        }
        cairo_stroke(cr_);
    }

    void Thresholds() {
        const double dash[] = {6, 4};
        for (const PlotLine& t : d_.thresholds) {
            const double y = std::floor(l_.YOf(t.value, t.axis)) + 0.5;
            Color(cr_, kThreshold);
            cairo_set_line_width(cr_, 1);
            cairo_set_dash(cr_, dash, 2, 0);
            cairo_move_to(cr_, l_.left, y);
            cairo_line_to(cr_, l_.right, y);
            cairo_stroke(cr_);
            // Back to solid lines, as the dash pattern would otherwise stay set on the context.
            cairo_set_dash(cr_, nullptr, 0, 0);
            text_.Draw(t.label, l_.right - 4, y - 2, Align::End, Align::End, 11);
        }
    }

    void Frame() {
        Color(cr_, kInk);
        cairo_set_line_width(cr_, 1);
        // Half a pixel outside the plot area, so the outline fills the ring of pixels around it
        // and covers no data.
        cairo_rectangle(cr_, l_.left - 0.5, l_.top - 0.5, l_.right - l_.left + 1,
                        l_.bottom - l_.top + 1);
        cairo_stroke(cr_);
    }

    // The title on the left, the legend on the right of the line above the plot.
    void Header() {
        struct Entry {
            std::string name;
            Rgb color;
            int style;  // 0 line, 1 dashed, 2 cut tick
        };
        std::vector<Entry> entries;
        for (size_t i = 0; i < d_.series.size(); ++i)
            entries.push_back({d_.series[i].name, Palette(i), 0});
        for (const PlotLine& t : d_.thresholds) entries.push_back({t.label, kThreshold, 1});
        entries.push_back({"cuts (" + std::to_string(d_.cutFrames.size()) + ")", kCut, 2});
        const double y = 18;
        double x = o_.width - 12;
        // Laid out from the right edge leftwards, since an entry's width is known only once it is
        // measured. Going through the list backwards leaves it reading series, thresholds, cuts
        // from left to right.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            double w, h;
            text_.Measure(it->name, 12, w, h);
            Color(cr_, kInk);
            text_.Draw(it->name, x, y, Align::End, Align::Center, 12);
            x -= w + 6;
            Color(cr_, it->color);
            cairo_set_line_width(cr_, it->style == 2 ? 2 : 1.5);
            const double dash[] = {4, 3};
            if (it->style == 1) cairo_set_dash(cr_, dash, 2, 0);
            if (it->style == 2) {
                cairo_move_to(cr_, x - 4, y - 6);
                cairo_line_to(cr_, x - 4, y + 6);
            } else {
                cairo_move_to(cr_, x - 20, y);
                cairo_line_to(cr_, x, y);
            }
            cairo_stroke(cr_);
            cairo_set_dash(cr_, nullptr, 0, 0);
            // The 20 pixels the line sample takes, and 16 of space before the next entry.
            x -= 20 + 16;
        }
        Color(cr_, kInk);
        // The title is handed the width the legend has left over, but at least 40.
        text_.Draw(d_.title, 12, y, Align::Start, Align::Center, 13, std::max(40.0, x - 24));
    }

    cairo_t* cr_;
    const PlotData& d_;
    const PlotOptions& o_;
    const PlotLayout l_;
    TextLayout text_;
};

// Cairo's write callback for both formats; closure is the output string. An exception must not
// pass through Cairo's C code, so a failed allocation is turned into a status, which RenderPlot
// reports.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Lets unique_ptr release Cairo's objects, so that the early returns in RenderPlot free them too.
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::optional<PlotFormat> PlotFormatFor(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "out.d/plot" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "png") return PlotFormat::Png;
    if (ext == "svg") return PlotFormat::Svg;
    return std::nullopt;
}

void ReleasePlotFonts() { ReleaseFonts(); }

// Picture rows count downwards, so the value is taken off the bottom. With a top of 46, a bottom
// of 552 and a range of 0 to 100, the value 50 lands at 299. Values outside the range land outside
// the plot area.
double PlotLayout::YOf(double v, PlotAxis axis) const {
    const double lo = axis == PlotAxis::Primary ? primaryMin : secondaryMin;
    const double hi = axis == PlotAxis::Primary ? primaryMax : secondaryMax;
    return bottom - (v - lo) / (hi - lo) * (bottom - top);
}

PlotLayout ComputePlotLayout(const PlotData& d, const PlotOptions& o) {
    PlotLayout l;
    l.left = kMarginLeft;
    l.top = kMarginTop;
    l.right = o.width - (UsesSecondary(d) ? kMarginRightAxis : kMarginRightPlain);
    l.bottom = o.height - kMarginBottom;
    l.rugTop = l.top - kRugHeight;
    // Stops one pixel short of the plot area, where the frame's outline runs.
    l.rugBottom = l.top - 1;
    l.startMs = std::isfinite(d.startMs) ? d.startMs : d.timesMs.empty() ? 0 : d.timesMs.front();
    l.endMs = std::isfinite(d.endMs) ? d.endMs : d.timesMs.empty() ? 0 : d.timesMs.back();
    // No rows, a single row or a reversed range would leave nothing to divide by in XOfMs and
    // ReduceToColumns, so one second is shown instead.
    if (!(l.endMs > l.startMs)) l.endMs = l.startMs + 1000;
    AxisRange(d, PlotAxis::Primary, l.primaryMin, l.primaryMax);
    AxisRange(d, PlotAxis::Secondary, l.secondaryMin, l.secondaryMax);
    return l;
}

// Frames before the first row get its time and frames after the last row get that one's. In
// between the time is interpolated: with rows at frame 10, 400 ms and frame 20, 800 ms, frame 15
// is at 600 ms.
double TimeOfFrame(const PlotData& d, int64_t frame) {
    if (d.frames.empty()) return NAN;
    const auto it = std::lower_bound(d.frames.begin(), d.frames.end(), frame);
    if (it == d.frames.end()) return d.timesMs.back();
    const size_t i = static_cast<size_t>(it - d.frames.begin());
    // Past this line the frame lies strictly between two rows, so f1 - f0 below cannot be zero.
    if (*it == frame || i == 0) return d.timesMs[i];
    const double f0 = static_cast<double>(d.frames[i - 1]), f1 = static_cast<double>(d.frames[i]);
    return d.timesMs[i - 1] +
           (static_cast<double>(frame) - f0) / (f1 - f0) * (d.timesMs[i] - d.timesMs[i - 1]);
}

// Gathers neighbouring points of one column and emits them when the column changes. With values 5,
// 9, 1, 3, 4 in one column, first is index 0, hi 1, lo 2 and last 4, so index 3 is dropped. x1
// must be greater than x0.
std::vector<int64_t> ReduceToColumns(const std::vector<double>& timesMs,
                                     const std::vector<double>& values, double x0, double x1,
                                     int columns) {
    std::vector<int64_t> out;
    const size_t n = std::min(timesMs.size(), values.size());
    const double scale = columns / (x1 - x0);
    bool have = false;
    int64_t column = 0, first = 0, lo = 0, hi = 0, last = 0;
    auto flush = [&] {
        if (!have) return;
        int64_t keep[4] = {first, lo, hi, last};
        // Sorting the indices puts the points back in time order and brings equal ones together,
        // so a column with a single point yields one index instead of four.
        std::sort(keep, keep + 4);
        for (int k = 0; k < 4; ++k) {
            if (k == 0 || keep[k] != keep[k - 1]) out.push_back(keep[k]);
        }
        have = false;
    };
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i];
        const int64_t idx = static_cast<int64_t>(i);
        if (!std::isfinite(v)) {
            // The points before the gap must go out ahead of the break mark. Leading gaps leave no
            // mark and a run of them leaves one. Points after the gap start a new group, even in
            // the same column.
            flush();
            if (!out.empty() && out.back() != -1) out.push_back(-1);
            continue;
        }
        // Floor, not a plain cast, which rounds towards zero and would merge points just before x0
        // into column 0.
        const auto c = static_cast<int64_t>(std::floor((timesMs[i] - x0) * scale));
        if (!have || c != column) {
            flush();
            have = true;
            column = c;
            first = lo = hi = last = idx;
            continue;
        }
        if (v < values[lo]) lo = idx;
        if (v > values[hi]) hi = idx;
        last = idx;
    }
    // No later point follows to push out the last column.
    flush();
    return out;
}

bool RenderPlot(const PlotData& data, PlotFormat format, const PlotOptions& options,
                std::string& out, std::string& error) {
    error = Validate(data, options);
    if (!error.empty()) return false;
    // Append only adds, so the string is emptied before a surface that writes to it exists. Data
    // that fails the check leaves it untouched.
    out.clear();
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        format == PlotFormat::Png
            ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height)
            : cairo_svg_surface_create_for_stream(Append, &out, options.width, options.height));
    // Cairo reports a failed creation through the status of the surface it returns, not through a
    // null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error =
            std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
        return false;
    }
    {
        std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
        Painter(cr.get(), data, options).Run();
        // A Cairo context keeps its first error and ignores later drawing, so one check after the
        // whole run is enough. The block ends the context's life before the surface is written
        // out.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            error = std::string("cairo: ") + cairo_status_to_string(cairo_status(cr.get()));
            return false;
        }
    }
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (format == PlotFormat::Png) {
        status = cairo_surface_write_to_png_stream(surface.get(), Append, &out);
    } else {
        cairo_surface_finish(surface.get());  // the SVG is written out here
        status = cairo_surface_status(surface.get());
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cairo: ") + cairo_status_to_string(status);
        // A failed write may have left part of a picture behind.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace cli
