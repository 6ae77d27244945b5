// The statistics plot: both formats rendered and read back (the PNG decoded
// by Cairo, the SVG parsed by libxml2), the cuts found on their pixel
// columns, and a one-frame dip in three hours still drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "plot.h"

namespace cli {
namespace {

// rows frames at fps, similarity 90 except dips to 10 at the cuts.
PlotData Data(int64_t rows, double fps, const std::vector<int64_t>& cuts) {
    PlotData d;
    d.title = "clip.mp4";
    PlotSeries s{"similarity", {}, PlotAxis::Primary};
    for (int64_t f = 0; f < rows; ++f) {
        d.frames.push_back(f);
        d.timesMs.push_back(static_cast<double>(f) * 1000.0 / fps);
        s.values.push_back(90);
    }
    for (int64_t c : cuts) s.values[c] = 10;
    d.series.push_back(std::move(s));
    d.thresholds.push_back({"threshold 50", 50, PlotAxis::Primary});
    d.cutFrames = cuts;
    return d;
}

std::string Render(const PlotData& d, PlotFormat f, const PlotOptions& o = {}) {
    std::string out, error;
    EXPECT_TRUE(RenderPlot(d, f, o, out, error)) << error;
    return out;
}

struct Png {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s{nullptr,
                                                                         cairo_surface_destroy};
    explicit Png(const std::string& bytes) {
        struct Reader {
            const std::string* b;
            size_t at = 0;
        } r{&bytes};
        s.reset(cairo_image_surface_create_from_png_stream(
            [](void* c, unsigned char* data, unsigned int n) {
                auto* rd = static_cast<Reader*>(c);
                if (rd->at + n > rd->b->size()) return CAIRO_STATUS_READ_ERROR;
                std::memcpy(data, rd->b->data() + rd->at, n);
                rd->at += n;
                return CAIRO_STATUS_SUCCESS;
            },
            &r));
    }
    bool Ok() const { return cairo_surface_status(s.get()) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(s.get()); }
    int Height() const { return cairo_image_surface_get_height(s.get()); }
    // 0xRRGGBB of a pixel.
    uint32_t At(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(s.get()) + y * cairo_image_surface_get_stride(s.get());
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
};

constexpr uint32_t kCutRgb = 0xCC0000, kWhite = 0xFFFFFF;

// The first series' blue, or the blend of its edge with the white behind it.
bool SeriesInk(uint32_t rgb) {
    const int r = rgb >> 16, b = rgb & 0xFF;
    return b > r + 50;
}

TEST(Plot, PngMarksEveryCutOnItsColumn) {
    const std::vector<int64_t> cuts = {50, 90, 135, 180, 215};
    const PlotData d = Data(250, 25, cuts);
    const PlotOptions o{1200, 500};
    const std::string png = Render(d, PlotFormat::Png, o);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const Png img(png);
    ASSERT_TRUE(img.Ok());
    EXPECT_EQ(img.Width(), 1200);
    EXPECT_EQ(img.Height(), 500);
    const PlotLayout l = ComputePlotLayout(d, o);
    const int rugY = static_cast<int>((l.rugTop + l.rugBottom) / 2);
    for (int64_t c : cuts) {
        const int x = l.ColumnOfMs(TimeOfFrame(d, c));
        EXPECT_EQ(img.At(x, rugY), kCutRgb) << "cut at frame " << c << ", column " << x;
        EXPECT_EQ(img.At(x + 3, rugY), kWhite) << "column " << x + 3;
        EXPECT_EQ(img.At(x - 3, rugY), kWhite) << "column " << x - 3;
    }
    // The cut mark sits where 2.0 s is: the frames' own times place it.
    EXPECT_EQ(l.ColumnOfMs(2000), l.ColumnOfMs(TimeOfFrame(d, 50)));
}

// Three hours at 25 fps, 270,000 rows on some 1,500 columns: the reduction
// keeps at most four points a column, and the one frame that dips is drawn.
TEST(Plot, LongVideosKeepEveryExtreme) {
    const int64_t rows = 3 * 3600 * 25;
    PlotData d = Data(rows, 25, {123457});
    const PlotOptions o{1600, 600};
    const PlotLayout l = ComputePlotLayout(d, o);
    const int columns = static_cast<int>(std::ceil(l.right - l.left));
    const auto kept = ReduceToColumns(d.timesMs, d.series[0].values, l.startMs, l.endMs, columns);
    EXPECT_LE(kept.size(), 4u * (columns + 1));
    EXPECT_NE(std::find(kept.begin(), kept.end(), 123457), kept.end());

    const Png img(Render(d, PlotFormat::Png, o));
    ASSERT_TRUE(img.Ok());
    const int x = l.ColumnOfMs(d.timesMs[123457]);
    const int dipY = static_cast<int>(l.YOf(10, PlotAxis::Primary));
    bool drawn = false;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -2; dy <= 2; ++dy) drawn = drawn || SeriesInk(img.At(x + dx, dipY + dy));
    }
    EXPECT_TRUE(drawn) << "no line at the dip, column " << x << " row " << dipY;
    // Elsewhere the line stays at 90: nothing drawn down at 10.
    EXPECT_FALSE(SeriesInk(img.At(x - 200, dipY)));
}

TEST(Plot, ReductionTable) {
    const double nan = NAN;
    struct Case {
        const char* what;
        std::vector<double> times, values;
        int columns;
        std::vector<int64_t> kept;
    };
    const Case cases[] = {
        {"one point a column keeps all", {0, 1, 2, 3}, {5, 6, 7, 8}, 4, {0, 1, 2, 3}},
        {"first, lowest, highest, last of a column",
         {0, 0.1, 0.2, 0.3, 0.4, 0.5},
         {5, 9, 1, 4, 6, 3},
         1,
         {0, 1, 2, 5}},
        {"a column's highest being its last", {0, 0.5, 0.9}, {2, 1, 3}, 1, {0, 1, 2}},
        {"NaN breaks the line", {0, 1, 2, 3}, {5, nan, 7, 8}, 4, {0, -1, 2, 3}},
        {"leading NaN adds no break", {0, 1}, {nan, 1}, 2, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReduceToColumns(c.times, c.values, 0, 4, c.columns), c.kept) << c.what;
    }
}

// The SVG is XML, and its cut ticks are paths on the same columns.
TEST(Plot, SvgParsesAndMarksTheCuts) {
    const std::vector<int64_t> cuts = {50, 135};
    PlotData d = Data(250, 25, cuts);
    d.title = "t\xc3\xadtulo <&> \xe6\x9d\xb1\xe4\xba\xac";
    d.series.push_back({"content", std::vector<double>(250, 3.5), PlotAxis::Secondary});
    d.secondaryAxis = "content change";
    const PlotOptions o{1000, 400};
    const std::string svg = Render(d, PlotFormat::Svg, o);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "plot.svg", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR),
        xmlFreeDoc);
    ASSERT_TRUE(doc);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
    // Every x of a "M x y" in the solid cut-coloured paths.
    std::set<double> xs;
    std::vector<xmlNodePtr> stack{root};
    while (!stack.empty()) {
        xmlNodePtr n = stack.back();
        stack.pop_back();
        for (xmlNodePtr c = n->children; c; c = c->next) stack.push_back(c);
        if (n->type != XML_ELEMENT_NODE ||
            std::strcmp(reinterpret_cast<const char*>(n->name), "path"))
            continue;
        xmlChar* style = xmlGetProp(n, reinterpret_cast<const xmlChar*>("style"));
        xmlChar* dattr = xmlGetProp(n, reinterpret_cast<const xmlChar*>("d"));
        const std::string st = style ? reinterpret_cast<const char*>(style) : "";
        std::istringstream path(dattr ? reinterpret_cast<const char*>(dattr) : "");
        xmlFree(style);
        xmlFree(dattr);
        if (st.find("stroke:rgb(80%,0%,0%);stroke-opacity:1;") == std::string::npos) continue;
        std::string op;
        double x, y;
        while (path >> op >> x >> y) {
            if (op == "M") xs.insert(x);
        }
    }
    const PlotLayout l = ComputePlotLayout(d, o);
    for (int64_t c : cuts) {
        const double x = l.ColumnOfMs(TimeOfFrame(d, c)) + 0.5;
        EXPECT_EQ(xs.count(x), 1u) << "no cut tick at x " << x;
    }
    // The secondary axis makes room on the right.
    EXPECT_LT(l.right, ComputePlotLayout(Data(250, 25, cuts), o).right);
}

TEST(Plot, BadInputIsRefusedWithAReason) {
    const PlotData good = Data(10, 25, {5});
    struct Bad {
        const char* what;
        PlotData d;
        PlotOptions o;
        const char* says;
    };
    std::vector<Bad> bad;
    bad.push_back({"short series", good, {}, "has 9 values for 10 rows"});
    bad.back().d.series[0].values.pop_back();
    bad.push_back({"unordered times", good, {}, "not in order"});
    std::swap(bad.back().d.timesMs[2], bad.back().d.timesMs[3]);
    bad.push_back({"rows without times", good, {}, "different counts"});
    bad.back().d.timesMs.pop_back();
    bad.push_back({"too small", good, {100, 100}, "plot size"});
    bad.push_back({"too large", good, {20000, 600}, "plot size"});
    for (const Bad& b : bad) {
        std::string out, error;
        EXPECT_FALSE(RenderPlot(b.d, PlotFormat::Png, b.o, out, error)) << b.what;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.what << ": " << error;
    }
    // No rows at all still draws the axes.
    EXPECT_TRUE(Png(Render(PlotData{}, PlotFormat::Png)).Ok());
}

TEST(Plot, FormatsAndFrameTimes) {
    EXPECT_EQ(PlotFormatFor("a/stats.png"), PlotFormat::Png);
    EXPECT_EQ(PlotFormatFor("STATS.SVG"), PlotFormat::Svg);
    EXPECT_EQ(PlotFormatFor("stats.jpg"), std::nullopt);
    EXPECT_EQ(PlotFormatFor("dir.png/stats"), std::nullopt);
    EXPECT_EQ(PlotFormatFor("png"), std::nullopt);
    // Frames between rows (every other frame analysed) fall between their times.
    PlotData d;
    d.frames = {0, 2, 4};
    d.timesMs = {0, 80, 160};
    EXPECT_DOUBLE_EQ(TimeOfFrame(d, 2), 80);
    EXPECT_DOUBLE_EQ(TimeOfFrame(d, 3), 120);
    EXPECT_DOUBLE_EQ(TimeOfFrame(d, 9), 160);
}

// The font caches released at the end, so that the leak checker of the
// sanitizer build sees only what the plot itself might lose.
class ReleaseFonts : public ::testing::Environment {
public:
    void TearDown() override { ReleasePlotFonts(); }
};
const auto* const kReleaseFonts = ::testing::AddGlobalTestEnvironment(new ReleaseFonts);

}  // namespace
}  // namespace cli
