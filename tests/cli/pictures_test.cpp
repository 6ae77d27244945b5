// The tool's picture code on its own: encoders, the banded contact sheet
// against the whole-sheet reference, output files and the thumbnail pool.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "contact_sheet.h"
#include "files.h"
#include "image.h"
#include "scene_pictures.h"
#include "text_layout.h"
#include "thumbnails.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Root() {
    static const fs::path root = [] {
        const char* t = std::getenv("TMPDIR");
        return fs::path(t && *t ? t : "/tmp") / "cli-pictures";
    }();
    return root;
}

// The temporary folder is left as it was found.
class RemoveRoot : public ::testing::Environment {
public:
    void TearDown() override { fs::remove_all(Root()); }
};
const auto* const kRemoveRoot = ::testing::AddGlobalTestEnvironment(new RemoveRoot);

// The labels fill the font caches; they go at the end, or leak checkers
// count them.
class ReleaseFonts : public ::testing::Environment {
public:
    void TearDown() override { cli::ReleaseFonts(); }
};
const auto* const kReleaseFonts = ::testing::AddGlobalTestEnvironment(new ReleaseFonts);

fs::path FreshDir(const std::string& name) {
    const fs::path dir = Root() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string Read(const fs::path& p) {
    std::string bytes, error;
    return cli::ReadWholeFile(p.string(), bytes, error) ? bytes : "(" + error + ")";
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

cli::Image RandomImage(int w, int h, uint32_t seed) {
    cli::Image img(w, h);
    std::mt19937 rng(seed);
    // Smooth areas and noise, as pictures have both.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.Pixel(x, y);
            const bool noisy = ((x / 16) + (y / 16)) % 3 == 0;
            p[0] = static_cast<uint8_t>(noisy ? rng() : x * 3);
            p[1] = static_cast<uint8_t>(noisy ? rng() : y * 5);
            p[2] = static_cast<uint8_t>(noisy ? rng() : (x + y));
            p[3] = 255;
        }
    }
    return img;
}

// Pixels without the unused fourth byte.
std::vector<uint8_t> Bgr(const cli::Image& img) {
    std::vector<uint8_t> out;
    out.reserve(img.bgra.size() / 4 * 3);
    for (size_t i = 0; i < img.bgra.size(); i += 4)
        out.insert(out.end(), &img.bgra[i], &img.bgra[i] + 3);
    return out;
}

bool DecodePng(const std::string& bytes, cli::Image& out) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
    png.format = PNG_FORMAT_BGRA;
    out = cli::Image(static_cast<int>(png.width), static_cast<int>(png.height));
    const bool ok = png_image_finish_read(&png, nullptr, out.bgra.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Encodes into a temporary stream and returns the bytes.
std::string Encode(cli::RowSource& rows, cli::ImageFormat format, bool& ok, std::string& error,
                   const cli::PngSettings& png = cli::PngSettings()) {
    std::FILE* f = std::tmpfile();
    ok = cli::EncodeImage(f, rows, format, error, png);
    std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) ok = false;
    std::fclose(f);
    return bytes;
}

// Rows of an image, optionally failing at one row.
class TestRows : public cli::RowSource {
public:
    explicit TestRows(const cli::Image& img, int failAt = -1) : img_(img), failAt_(failAt) {}
    int width() const override { return img_.width; }
    int height() const override { return img_.height; }
    const uint8_t* Row(int y) override { return y == failAt_ ? nullptr : img_.Pixel(0, y); }

private:
    const cli::Image& img_;
    int failAt_;
};

// Lossless formats give the pixels back at every size and PNG setting;
// JPEG stays close.
TEST(Encoders, GiveThePixelsBack) {
    const struct { int w, h; } sizes[] = {{1, 1}, {7, 3}, {801, 601}};
    // Runs compressed on the calling thread and on threads (601 rows make
    // fifteen runs), and libpng: as the reference and for the other filters.
    const cli::PngSettings settings[] = {{},
                                         {1, cli::kPngFilterNone},
                                         {1, cli::kPngFilterUp, 4},
                                         {6, cli::kPngFilterNone, 3},
                                         {1, cli::kPngFilterUp, 0},
                                         {6, cli::kPngFilterSub | cli::kPngFilterPaeth},
                                         {9, 0xF8},
                                         {1, cli::kPngFilterPaeth, 4}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const cli::Image img = RandomImage(size.w, size.h, static_cast<uint32_t>(size.w));
        for (const cli::PngSettings& s : settings) {
            TestRows rows(img);
            bool ok;
            std::string error;
            const std::string bytes = Encode(rows, cli::ImageFormat::Png, ok, error, s);
            ASSERT_TRUE(ok) << error;
            cli::Image back;
            ASSERT_TRUE(DecodePng(bytes, back));
            EXPECT_EQ(Bgr(back), Bgr(img))
                << "level " << s.zlibLevel << " filters " << s.filters << " threads " << s.threads;
        }
        TestRows rows(img);
        bool ok;
        std::string error;
        const std::string bmp = Encode(rows, cli::ImageFormat::Bmp, ok, error);
        ASSERT_TRUE(ok) << error;
        cli::Image back;
        ASSERT_TRUE(cli::DecodeBmp(bmp, back, error)) << error;
        EXPECT_EQ(Bgr(back), Bgr(img));
        EXPECT_EQ(bmp[28], 24);
        TestRows jrows(img);
        EXPECT_FALSE(Encode(jrows, cli::ImageFormat::Jpeg, ok, error).empty());
        EXPECT_TRUE(ok) << error;
    }
}

TEST(Encoders, AMissingRowIsAnError) {
    const cli::Image img = RandomImage(40, 30, 1);
    for (const auto format :
         {cli::ImageFormat::Png, cli::ImageFormat::Jpeg, cli::ImageFormat::Bmp}) {
        for (int threads : {0, 1, 3}) {
            SCOPED_TRACE(std::string(cli::Extension(format)) + " on " + std::to_string(threads));
            TestRows rows(img, 17);
            bool ok = true;
            std::string error;
            Encode(rows, format, ok, error, {1, cli::kPngFilterUp, threads});
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "the picture was not completed");
        }
    }
}

// The rows the encoder asks for, band by band, are the rows of the whole
// sheet, whatever the order they are asked in.
struct SheetCase {
    std::vector<int> positions;  // where tiles go; gaps leave no hole
    int pictureWidth, pictureHeight;
    int page = 0;
};

class SheetBands : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetBands, MatchTheWholeSheet) {
    const SheetCase& c = GetParam();
    const fs::path dir = FreshDir("sheet");
    cli::ContactSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.Open(dir, error)) << error;
    EXPECT_TRUE(Names(dir).empty()) << "the scratch file has a name";
    // Added out of order, as the pool's threads finish.
    std::vector<int> order = c.positions;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int p : order) {
        const cli::Image picture =
            RandomImage(c.pictureWidth + p % 3, c.pictureHeight, static_cast<uint32_t>(p));
        ASSERT_TRUE(sheet.Add(p, picture, "#" + std::to_string(p + 1) + "  00:01:02.345", error))
            << error;
    }
    EXPECT_EQ(sheet.size(), c.positions.size());
    const std::string title = "clip.mp4  " + std::to_string(c.positions.size()) + " scenes";
    const cli::Image whole = sheet.Render(title, c.page);
    ASSERT_GT(whole.width, 0);

    auto rows = sheet.Rows(title, c.page);
    ASSERT_EQ(rows->width(), whole.width);
    ASSERT_EQ(rows->height(), whole.height);
    std::vector<int> ys(static_cast<size_t>(whole.height));
    for (int y = 0; y < whole.height; ++y) ys[static_cast<size_t>(y)] = y;
    std::vector<int> bottomUp(ys.rbegin(), ys.rend());
    std::vector<int> shuffled = ys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    for (const auto* seq : {&ys, &bottomUp, &shuffled}) {
        for (int y : *seq) {
            const uint8_t* row = rows->Row(y);
            ASSERT_NE(row, nullptr) << y;
            ASSERT_EQ(std::memcmp(row, whole.Pixel(0, y), static_cast<size_t>(whole.width) * 4), 0)
                << "row " << y;
        }
    }
    EXPECT_EQ(rows->Row(-1), nullptr);
    EXPECT_EQ(rows->Row(whole.height), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetBands,
                         ::testing::Values(SheetCase{{0}, 800, 600}, SheetCase{{0, 1}, 640, 360},
                                           SheetCase{{0, 2, 3, 7, 8}, 800, 600},
                                           SheetCase{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 300, 900},
                                           SheetCase{[] {
                                                         std::vector<int> v;
                                                         for (int i = 0; i < 70; ++i)
                                                             v.push_back(i);
                                                         return v;
                                                     }(),
                                                     80, 60},
                                           SheetCase{[] {
                                                         std::vector<int> v;
                                                         for (int i = 0; i < 140; ++i)
                                                             v.push_back(i * 2);
                                                         return v;
                                                     }(),
                                                     64, 36, 1}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// 3,000 scenes: pages of at most 128 tiles, each small enough for JPEG
// (65,500 pixels a side), page by page in the order of the scenes.
TEST(SheetPages, ThreeThousandScenesComeInPagesOfBoundedSize) {
    const fs::path dir = FreshDir("pages");
    cli::ContactSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.Open(dir, error)) << error;
    constexpr int kScenes = 3000;
    // Each tile one flat colour that tells its scene.
    auto colour = [](int i) { return 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8); };
    for (int i = kScenes - 1; i >= 0; --i)
        ASSERT_TRUE(sheet.Add(i, cli::Image(16, 9, colour(i)), "#" + std::to_string(i + 1), error));
    ASSERT_EQ(sheet.pages(), (kScenes + cli::kTilesPerPage - 1) / cli::kTilesPerPage);
    EXPECT_EQ(cli::ContactSheetName(0, 1, cli::ImageFormat::Jpeg), "contact-sheet.jpg");
    EXPECT_EQ(cli::ContactSheetName(0, sheet.pages(), cli::ImageFormat::Jpeg),
              "contact-sheet-001.jpg");
    EXPECT_EQ(cli::ContactSheetName(23, sheet.pages(), cli::ImageFormat::Png),
              "contact-sheet-024.png");
    int shown = 0;
    for (int page = 0; page < sheet.pages(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto rows = sheet.Rows("clip.mp4", page);
        EXPECT_LE(rows->height(), 5000);
        EXPECT_LE(rows->width(), 5000);
        // The first tile of the page is the next scene's: its centre pixel.
        const int x = 12 + 160, y = 30 + 12 + 120;
        const uint8_t* row = rows->Row(y);
        ASSERT_NE(row, nullptr);
        uint32_t px;
        std::memcpy(&px, row + x * 4, 4);
        EXPECT_EQ(px & 0xFFFFFFu, colour(shown) & 0xFFFFFFu);
        shown += std::min(cli::kTilesPerPage, kScenes - shown);
    }
    EXPECT_EQ(shown, kScenes);
    // The largest page written as JPEG.
    auto rows = sheet.Rows("clip.mp4", 0);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(cli::EncodeImage(f, *rows, cli::ImageFormat::Jpeg, error)) << error;
    std::fclose(f);
}

// Text in any script is set with real glyphs: no character lacks one.
TEST(Labels, NamesInAnyScriptHaveTheirGlyphs) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 40);
    cairo_t* cr = cairo_create(surface);
    {
        cli::TextLayout text(cr);
        for (const char* name :
             {"clip.mp4", "Ωμέγα", "Видео", "東京の夜", "שלום", "مرحبا", "Ünïcödé"})
            EXPECT_EQ(text.MissingGlyphs(name, 14), 0) << name;
        // A character no font has is counted, not hidden.
        EXPECT_EQ(text.MissingGlyphs("\xEE\x80\x80", 14), 1);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The frames a scene's pictures come from.
TEST(ScenePictures, TargetsLieInTheMiddleOrSpreadWithAMargin) {
    using V = std::vector<int64_t>;
    EXPECT_EQ(cli::PictureTargets(0, 50, 1), V{25});
    EXPECT_EQ(cli::PictureTargets(100, 101, 1), V{100});
    EXPECT_EQ(cli::PictureTargets(10, 40, 3), (V{11, 25, 38}));
    EXPECT_EQ(cli::PictureTargets(0, 100, 4), (V{1, 37, 62, 98}));
    EXPECT_EQ(cli::PictureTargets(0, 2, 2), (V{0, 1}));  // too short for the margin: its parts
    EXPECT_EQ(cli::PictureTargets(5, 6, 3), (V{5, 5, 5}));
}

TEST(ScenePictures, TheThinnedSetKeepsItsCapacityAndItsStride) {
    cli::CandidateSet<int> set(8);
    set.Reset(100);
    int added = 0;
    for (int64_t i = 100; i < 1100; ++i) {
        if (!set.Wants(i)) continue;
        set.Add(i, static_cast<int>(i));
        ++added;
        ASSERT_LE(set.entries().size(), 8u);
    }
    // Every candidate on the final stride from the first frame, up to the end.
    EXPECT_EQ(set.stride(), 128);
    std::vector<int64_t> indices;
    for (const auto& e : set.entries()) {
        indices.push_back(e.index);
        EXPECT_EQ(e.value, e.index);
    }
    EXPECT_EQ(indices, (std::vector<int64_t>{100, 228, 356, 484, 612, 740, 868, 996}));
    EXPECT_LT(added, 60);  // a few dozen copies for 1,000 frames
    // A scene up to the capacity keeps every frame.
    set.Reset(0);
    for (int64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(set.Wants(i));
        set.Add(i, 0);
    }
    EXPECT_EQ(set.stride(), 1);
    // Splitting at a cut, and putting back what a cut that did not hold took.
    auto before = set.Split(5);
    EXPECT_EQ(before.entries().size(), 5u);
    EXPECT_EQ(set.entries().size(), 3u);
    before.Append(std::move(set));
    EXPECT_EQ(before.entries().size(), 8u);
}

TEST(ScenePictures, CandidatesMovedAcrossALateCutSurviveLaterThinning) {
    // A cut decided frames late: the scene before it was thinned on its own
    // grid (from frame 0), and the candidates from the cut on move into the
    // new scene's set, whose first frame (50) is off that grid.
    cli::CandidateSet<int> closed(8);
    closed.Reset(0);
    for (int64_t i = 0; i < 116; ++i)
        if (closed.Wants(i)) closed.Add(i, 0);
    ASSERT_GT(closed.stride(), 1);
    closed.Split(50);
    cli::CandidateSet<int> open(8);
    open.Reset(50);
    open.Append(std::move(closed));
    for (int64_t i = 116; i < 400; ++i)
        if (open.Wants(i)) open.Add(i, 0);
    // The frames from the cut to the next one (90) still have candidates.
    size_t early = 0;
    for (const auto& e : open.entries()) early += e.index < 90;
    EXPECT_GT(early, 0u);
}

TEST(ScenePictures, TheNearestCandidateLeansToTheMiddleOnATie) {
    const std::vector<int64_t> at = {0, 2, 4, 6, 8};
    EXPECT_EQ(cli::NearestCandidates(at, {1, 4, 7, 9, -3}, 4),
              (std::vector<size_t>{1, 2, 3, 4, 0}));
}

TEST(ScenePictures, SizesKeepTheAspect) {
    struct Case {
        cli::PictureSize size;
        int w, h;
        double aspect;
        cli::Dimensions content, picture;
    };
    cli::PictureSize fit;  // the defaults: within 800 x 600, never larger
    cli::PictureSize box;
    box.boxWidth = 400;
    box.boxHeight = 400;
    box.boxGiven = true;
    cli::PictureSize bars = box;
    bars.letterbox = true;
    cli::PictureSize defaultBars;
    defaultBars.letterbox = true;
    cli::PictureSize width;
    width.width = 200;
    width.boxWidth = 200;
    width.boxHeight = 8192;
    const Case cases[] = {
        {fit, 1920, 1080, 0, {800, 450}, {800, 450}},
        {fit, 640, 360, 0, {640, 360}, {640, 360}},
        {fit, 1080, 1920, 0, {338, 600}, {338, 600}},        // upright portrait
        {fit, 720, 576, 16.0 / 9, {800, 450}, {800, 450}},   // anamorphic
        {fit, 320, 240, 0, {320, 240}, {320, 240}},          // small: its own size
        {box, 320, 240, 0, {400, 300}, {400, 300}},          // a given box: up to it
        {bars, 1920, 1080, 0, {400, 225}, {400, 400}},       // bars above and below
        {defaultBars, 320, 240, 0, {800, 600}, {800, 600}},  // filling the default box
        {defaultBars, 640, 360, 0, {800, 450}, {800, 600}},
        {width, 1920, 1080, 0, {200, 113}, {200, 113}},
        {width, 720, 576, 4.0 / 3, {200, 150}, {200, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const cli::Dimensions content = cli::ContentSize(c.size, c.w, c.h, c.aspect);
        EXPECT_EQ(content.width, c.content.width);
        EXPECT_EQ(content.height, c.content.height);
        const cli::Dimensions picture = cli::PictureDimensions(c.size, content);
        EXPECT_EQ(picture.width, c.picture.width);
        EXPECT_EQ(picture.height, c.picture.height);
    }
    int w = 0, h = 0;
    EXPECT_TRUE(cli::ParsePictureBox("640x360", w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    for (const char* bad : {"640", "x360", "640x", "15x100", "100x9000", "6a0x360", "-1x5"})
        EXPECT_FALSE(cli::ParsePictureBox(bad, w, h)) << bad;
}

TEST(SheetBands, StopEndsTheRows) {
    const fs::path dir = FreshDir("stop");
    cli::ContactSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.Open(dir, error));
    for (int i = 0; i < 20; ++i) sheet.Add(i, RandomImage(64, 48, i), "#", error);
    int bands = 0;
    auto rows = sheet.Rows("t", 0, [&] { return ++bands > 2; });
    int y = 0;
    while (y < rows->height() && rows->Row(y)) ++y;
    EXPECT_GT(y, 0);
    EXPECT_LT(y, rows->height());
    EXPECT_EQ(rows->failure(), "");
}

TEST(OutputFiles, AppearOnlyWhenCommitted) {
    const fs::path dir = FreshDir("output");
    const fs::path target = dir / "scene-001_00-00-00.000.png";
    { std::ofstream(target) << "earlier"; }
    std::string error;
    {
        cli::OutputFile out;
        ASSERT_TRUE(out.Open(target, error)) << error;
        std::fputs("new content", out.stream());
        // Until the commit the final name keeps what it had, and the
        // temporary name leads back to it.
        EXPECT_EQ(Read(target), "earlier");
        const auto names = Names(dir);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(cli::TargetOfTemporaryName(names[0]), target.filename().string());
        ASSERT_TRUE(out.Commit(error)) << error;
    }
    EXPECT_EQ(Read(target), "new content");
    EXPECT_EQ(Names(dir), std::vector<std::string>{target.filename().string()});
    {
        // Dropped, by hand or by going out of scope: nothing changes.
        cli::OutputFile a, b;
        ASSERT_TRUE(a.Open(target, error));
        ASSERT_TRUE(b.Open(target, error));
        std::fputs("half", a.stream());
        a.Discard();
    }
    EXPECT_EQ(Read(target), "new content");
    EXPECT_EQ(Names(dir), std::vector<std::string>{target.filename().string()});
}

TEST(OutputFiles, ReplaceALinkWithoutFollowingIt) {
    const fs::path dir = FreshDir("link");
    const fs::path elsewhere = dir / "elsewhere.txt";
    std::ofstream(elsewhere) << "keep me";
    const fs::path target = dir / "scenes.json";
    fs::create_symlink(elsewhere, target);
    cli::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(target, error)) << error;
    std::fputs("{}", out.stream());
    ASSERT_TRUE(out.Commit(error)) << error;
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(Read(target), "{}");
    EXPECT_EQ(Read(elsewhere), "keep me");
}

TEST(OutputFiles, TemporaryNamesAreRecognised) {
    const struct {
        const char* name;
        const char* target;
    } cases[] = {{".contact-sheet.png.0123abcd.tmp", "contact-sheet.png"},
                 {".a.b.ffffffff.tmp", "a.b"},
                 {"contact-sheet.png", ""},
                 {".contact-sheet.png.0123abcg.tmp", ""},
                 {".contact-sheet.png.0123abc.tmp", ""},
                 {"x.0123abcd.tmp", ""},
                 {"..0123abcd.tmp", ""}};
    for (const auto& c : cases) EXPECT_EQ(cli::TargetOfTemporaryName(c.name), c.target) << c.name;
}

// A scene list of BMP files, as the library keeps it.
class FakeScenes : public ISceneSeqment {
public:
    struct Scene {
        int64_t start;
        std::string path;
    };
    std::vector<Scene> scenes;
    std::function<void(int32_t)> onInfo;  // called on the pool's thread

    HRESULT RYL_STDCALL GetSceneInfo(int32_t index, SceneRecord* out) override {
        if (onInfo) onInfo(index);
        if (index < 0 || static_cast<size_t>(index) >= scenes.size()) return E_FAIL;
        std::memset(out, 0, sizeof *out);
        out->start = scenes[static_cast<size_t>(index)].start;
        const std::string& p = scenes[static_cast<size_t>(index)].path;
        for (size_t i = 0; i < p.size() && i < 511; ++i) out->path[i] = static_cast<WCHAR>(p[i]);
        return S_OK;
    }
    HRESULT RYL_STDCALL GetSceneCount(int32_t* out) override {
        *out = static_cast<int32_t>(scenes.size());
        return S_OK;
    }
    HRESULT RYL_STDCALL QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    RYL_ULONG RYL_STDCALL AddRef() override { return 1; }
    RYL_ULONG RYL_STDCALL Release() override { return 1; }
    HRESULT RYL_STDCALL SetStartTime(int64_t) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetStartTime(int64_t*) override { return E_FAIL; }
    HRESULT RYL_STDCALL SetEndTime(int64_t) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetEndTime(int64_t*) override { return E_FAIL; }
    HRESULT RYL_STDCALL SetThreshold(int32_t) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetThreshold(int32_t*) override { return E_FAIL; }
    HRESULT RYL_STDCALL SetMinSceneLength(int32_t) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetMinSceneLength(int32_t*) override { return E_FAIL; }
    HRESULT RYL_STDCALL SetMediaSource(MediaSource*) override { return E_FAIL; }
    HRESULT RYL_STDCALL SetCallback(SceneCallback, void*) override { return E_FAIL; }
    HRESULT RYL_STDCALL Start() override { return E_FAIL; }
    HRESULT RYL_STDCALL Pause() override { return E_FAIL; }
    HRESULT RYL_STDCALL Resume() override { return E_FAIL; }
    HRESULT RYL_STDCALL Stop() override { return E_FAIL; }
};

class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        library_ = dir_ / "library";
        out_ = dir_ / "out";
        fs::create_directories(library_);
        fs::create_directories(out_);
        std::string error;
        ASSERT_TRUE(sheet_.Open(dir_, error)) << error;
        for (int i = 0; i < 6; ++i) {
            const fs::path p = library_ / ("scene" + std::to_string(i) + ".bmp");
            pictures_.push_back(RandomImage(80, 60, static_cast<uint32_t>(i)));
            TestRows rows(pictures_.back());
            std::FILE* f = std::fopen(p.c_str(), "wb");
            ASSERT_TRUE(cli::EncodeImage(f, rows, cli::ImageFormat::Bmp, error)) << error;
            std::fclose(f);
            scenes_.scenes.push_back({i * 1500, p.string()});
        }
    }

    // Runs a pool of one thread over every scene.
    std::vector<cli::ThumbnailPipeline::Message> RunAll(cli::ThumbnailPipeline& pool) {
        std::string error;
        EXPECT_TRUE(pool.Start(1, error)) << error;
        pool.ScenesReady(static_cast<int32_t>(scenes_.scenes.size()));
        EXPECT_TRUE(pool.Wait(cli::ThumbnailPipeline::Stage::Files, std::chrono::seconds(30)));
        pool.Finish();
        return pool.TakeMessages();
    }

    fs::path dir_, library_, out_;
    FakeScenes scenes_;
    cli::ContactSheet sheet_;
    std::vector<cli::Image> pictures_;
};

TEST_F(Pool, WritesEveryThumbnailAndTile) {
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Png, sheet_);
    EXPECT_TRUE(RunAll(pool).empty());
    EXPECT_FALSE(pool.failed());
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        const std::string name = pool.WrittenName(i);
        EXPECT_EQ(name, cli::ThumbnailName(i + 1, i * 1500, cli::ImageFormat::Png));
        expected.push_back(name);
        cli::Image back;
        ASSERT_TRUE(DecodePng(Read(out_ / name), back)) << name;
        EXPECT_EQ(Bgr(back), Bgr(pictures_[static_cast<size_t>(i)])) << name;
    }
    EXPECT_EQ(Names(out_), expected);
    EXPECT_EQ(sheet_.size(), 6u);
}

// A BMP thumbnail is the library's file byte for byte.
TEST_F(Pool, CopiesTheLibrarysBmp) {
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Bmp, sheet_);
    EXPECT_TRUE(RunAll(pool).empty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Read(out_ / pool.WrittenName(i)),
                  Read(scenes_.scenes[static_cast<size_t>(i)].path));
}

// The library's picture of a scene is gone: its thumbnail is lost, which is
// an error, said once; nothing is written after it.
TEST_F(Pool, AnUnreadablePictureIsOneErrorAndEndsTheWriting) {
    fs::remove(scenes_.scenes[2].path);
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Jpeg, sheet_);
    const auto messages = RunAll(pool);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].error);
    EXPECT_EQ(messages[0].text.rfind("the library's picture of scene 3 is lost: cannot read '", 0),
              0u)
        << messages[0].text;
    EXPECT_TRUE(pool.failed());
    EXPECT_NE(pool.WrittenName(1), "");
    for (int i = 2; i < 6; ++i) EXPECT_EQ(pool.WrittenName(i), "") << i;
    EXPECT_EQ(Names(out_).size(), 2u);
    EXPECT_EQ(sheet_.size(), 2u);
}

// A thumbnail that cannot be written: one error, nothing written after it,
// what was written before stays.
TEST_F(Pool, AFailedWriteIsOneErrorAndEndsTheWriting) {
    const std::string third = cli::ThumbnailName(3, 2 * 1500, cli::ImageFormat::Png);
    fs::create_directory(out_ / third);
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Png, sheet_);
    const auto messages = RunAll(pool);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].error);
    EXPECT_EQ(messages[0].text.rfind("cannot write '" + (out_ / third).string() + "': ", 0), 0u)
        << messages[0].text;
    EXPECT_TRUE(pool.failed());
    EXPECT_NE(pool.WrittenName(0), "");
    EXPECT_NE(pool.WrittenName(1), "");
    for (int i = 2; i < 6; ++i) EXPECT_EQ(pool.WrittenName(i), "") << i;
    // The two thumbnails and the directory in the way; no temporary file.
    EXPECT_EQ(Names(out_).size(), 3u);
}

// Dropped while scene 2 is being written: its file never appears, and no
// later scene is taken.
TEST_F(Pool, ADropLeavesNoFileOfTheSceneInFlight) {
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Png, sheet_);
    std::atomic<bool> dropped{false};
    scenes_.onInfo = [&](int32_t index) {
        if (index != 2) return;
        pool.Drop();
        dropped = true;
    };
    std::string error;
    ASSERT_TRUE(pool.Start(1, error)) << error;
    pool.ScenesReady(6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dropped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.Cancel();
    EXPECT_NE(pool.WrittenName(1), "");
    for (int i = 2; i < 6; ++i) EXPECT_EQ(pool.WrittenName(i), "") << i;
    EXPECT_EQ(Names(out_).size(), 2u);
    EXPECT_TRUE(pool.TakeMessages().empty());
}

// Pictures handed in scene by scene: all written in order, several a
// scene under numbered names, the middle one on the sheet; while a few
// scenes wait the caller waits too, and a drop lets it go.
TEST_F(Pool, DeliveredPicturesAreWrittenAndBoundTheQueue) {
    cli::ThumbnailPipeline pool(&scenes_, out_, cli::ImageFormat::Png, sheet_, true);
    auto set = [&](int32_t scene, int count) {
        cli::ScenePictureSet s;
        s.scene = scene;
        for (int k = 0; k < count; ++k)
            s.pictures.push_back(
                {pictures_[static_cast<size_t>(scene + k) % 6], 10 * scene + k, 0});
        return s;
    };
    // No thread yet: four scenes are queued, the fifth waits.
    for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(pool.Deliver(set(i, 3)));
    std::atomic<bool> fifth{false};
    std::thread producer([&] {
        EXPECT_TRUE(pool.Deliver(set(4, 3)));
        fifth = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fifth);
    std::string error;
    ASSERT_TRUE(pool.Start(2, error)) << error;
    producer.join();
    EXPECT_TRUE(pool.Wait(cli::ThumbnailPipeline::Stage::Files, std::chrono::seconds(30)));
    pool.Finish();
    EXPECT_TRUE(pool.TakeMessages().empty());
    const auto written = pool.WrittenPictures(1);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].name, "scene-002_00-00-01.500-01.png");
    EXPECT_EQ(written[2].name, "scene-002_00-00-01.500-03.png");
    EXPECT_EQ(written[2].frame, 12);
    EXPECT_EQ(Names(out_).size(), 15u);
    EXPECT_EQ(sheet_.size(), 5u);
    // The sheet's tile of scene 2 is its middle picture.
    const cli::Image sheet = sheet_.Render("t");
    cli::ContactSheet one;
    ASSERT_TRUE(one.Open(dir_, error));
    one.Add(0, pictures_[2], "#2  00:00:01.500", error);
    const cli::Image alone = one.Render("t");
    const int x = 12 + (320 + 12) + 160, y = 30 + 12 + 120;
    EXPECT_EQ(std::memcmp(sheet.Pixel(x, y), alone.Pixel(160 + 12, y), 4), 0);

    // Dropped with a caller waiting: it returns, and nothing more is taken.
    cli::ThumbnailPipeline dropped(&scenes_, out_, cli::ImageFormat::Png, sheet_, true);
    for (int32_t i = 0; i < 4; ++i) ASSERT_TRUE(dropped.Deliver(set(i, 1)));
    std::thread waiting([&] { EXPECT_FALSE(dropped.Deliver(set(4, 1))); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dropped.Drop();
    waiting.join();
    EXPECT_FALSE(dropped.Deliver(set(5, 1)));
}

// A source of flat frames (or of one grey ramp, darkest at the top left),
// and a scene list whose scenes the test adds as the library would, with
// their first frames.
class FlatFrames final : public MediaSource {
public:
    explicit FlatFrames(int count, int width = 64, int height = 36, bool ramp = false)
        : count_(count),
          ramp_(ramp),
          y_(static_cast<size_t>(width) * height),
          c_(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2), 128) {
        frame_.width = width;
        frame_.height = height;
        frame_.yStride = width;
        frame_.uStride = frame_.vStride = (width + 1) / 2;
        frame_.y = y_.data();
        frame_.u = frame_.v = c_.data();
        if (ramp_) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    y_[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(
                        16 + std::lround(219.0 * (double(x) / width + double(y) / height) / 2));
        }
    }
    HRESULT RYL_STDCALL QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    RYL_ULONG RYL_STDCALL AddRef() override { return 2; }
    RYL_ULONG RYL_STDCALL Release() override { return 1; }
    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo**) override { return E_FAIL; }
    int64_t RYL_STDCALL GetReadPosition() override { return at_; }
    HRESULT RYL_STDCALL Seek(double, int32_t) override {
        at_ = 0;
        return S_OK;
    }
    VideoFrame* RYL_STDCALL GetCurrentFrame() override {
        if (!ramp_) std::fill(y_.begin(), y_.end(), static_cast<uint8_t>(16 + at_));
        return &frame_;
    }
    int32_t RYL_STDCALL ReadNextFrame() override { return ++at_ < count_ ? 1 : (--at_, 0); }
    double RYL_STDCALL GetFramePosition() override { return static_cast<double>(at_ + 100); }

private:
    int count_;
    bool ramp_;
    int64_t at_ = 0;
    std::vector<uint8_t> y_, c_;
    VideoFrame frame_{};
};

class SceneList final : public FakeScenes, public ISceneSeqmentEx {
public:
    std::vector<int64_t> firstFrames;
    HRESULT RYL_STDCALL GetSceneCount(int32_t* out) override {
        *out = static_cast<int32_t>(firstFrames.size());
        return S_OK;
    }
    HRESULT RYL_STDCALL GetSceneInfo(int32_t index, SceneRecord* out) override {
        std::memset(out, 0, sizeof *out);
        return index >= 0 && static_cast<size_t>(index) < firstFrames.size() ? S_OK : E_FAIL;
    }
    HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) override {
        if (std::memcmp(&iid, &kIID_ISceneSeqmentEx, sizeof iid) != 0) return E_NOINTERFACE;
        *out = static_cast<ISceneSeqmentEx*>(this);
        return S_OK;
    }
    RYL_ULONG RYL_STDCALL AddRef() override { return 1; }
    RYL_ULONG RYL_STDCALL Release() override { return 1; }
    HRESULT RYL_STDCALL SetPictureMode(int32_t) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetPictureMode(int32_t*) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetScenePicture(int32_t, IThumbnail**) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetSceneDetail(int32_t index, SceneDetail* out) override {
        if (index < 0 || static_cast<size_t>(index) >= firstFrames.size()) return E_FAIL;
        out->firstFrame = firstFrames[static_cast<size_t>(index)];
        out->size = sizeof *out;
        return S_OK;
    }
    HRESULT RYL_STDCALL GetRunStatus(RunStatus*) override { return E_FAIL; }
    HRESULT RYL_STDCALL GetRunStatusText(BSTR*) override { return E_FAIL; }
};

struct Collect final : cli::PictureSink {
    std::vector<cli::ScenePictureSet> sets;
    bool Deliver(cli::ScenePictureSet&& set) override {
        sets.push_back(std::move(set));
        return true;
    }
};

// The library's side of a run: reads frames up to last, with the cuts it
// reports (at, scene count after the report, first frame of the new scene
// or -1 for a cut whose frame the library absorbs).
struct Report {
    int64_t at;
    int64_t firstFrame;
};
std::vector<cli::ScenePictureSet> RunScenes(const std::vector<Report>& reports, int64_t frames,
                                            int perScene = 1) {
    FlatFrames source(static_cast<int>(frames));
    SceneList scenes;
    Collect sink;
    cli::PictureSettings settings;
    settings.perScene = perScene;
    // Copies enough that these short scenes keep every frame.
    settings.minCandidates = 100;
    auto pictures = cli::PictureSource::Create(&source, settings, &sink);
    pictures->SetScenes(&scenes);
    pictures->Seek(0, SeekFrameAccurate);
    pictures->GetCurrentFrame();
    scenes.firstFrames = {0};
    size_t next = 0;
    for (int64_t i = 1; pictures->ReadNextFrame() > 0; ++i) {
        pictures->GetCurrentFrame();
        if (next < reports.size() && reports[next].at == i) {
            pictures->SceneClosed(static_cast<int32_t>(scenes.firstFrames.size()));
            if (reports[next].firstFrame >= 0)
                scenes.firstFrames.push_back(reports[next].firstFrame);
            ++next;
        }
    }
    pictures->RunDone(static_cast<int32_t>(scenes.firstFrames.size()));
    return std::move(sink.sets);
}

std::vector<int64_t> Indices(const cli::ScenePictureSet& set) {
    std::vector<int64_t> v;
    for (const auto& p : set.pictures) v.push_back(p.frameIndex);
    return v;
}

// The wrapper against the library's ways of reporting: at the cut's own
// frame, some frames after it (a detector that looks ahead), a cut whose
// frame the library absorbs (the scene goes on), and the last scene.
TEST(ScenePictures, TheWrapperFindsEachScenesFrames) {
    using V = std::vector<int64_t>;
    {
        const auto sets = RunScenes({{20, 20}}, 50);
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(Indices(sets[0]), V{10});
        EXPECT_EQ(Indices(sets[1]), V{35});
        EXPECT_EQ(sets[1].pictures[0].frame, 135);  // the source's own number
        EXPECT_EQ(sets[1].pictures[0].image.width, 64);
    }
    {
        const auto sets = RunScenes({{26, 20}}, 50, 3);  // reported six frames late
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(Indices(sets[0]), (V{1, 10, 18}));
        EXPECT_EQ(Indices(sets[1]), (V{21, 35, 48}));
    }
    {
        const auto sets = RunScenes({{15, -1}, {30, 30}}, 60);  // the first cut absorbed
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].scene, 0);
        EXPECT_EQ(Indices(sets[0]), V{15});
        EXPECT_EQ(sets[1].scene, 1);
        EXPECT_EQ(Indices(sets[1]), V{45});
    }
}

// Large frames are kept halved, quartered or eighthed and filtered to the
// picture's size at the end: the picture has that size and shows the frame
// where it should be, odd sizes (cut to an even multiple first) included.
TEST(ScenePictures, LargeFramesComeOutAtThePicturesSize) {
    const struct {
        int width, height, factor;
    } cases[] = {{640, 360, 1}, {1920, 1080, 2}, {1921, 1081, 2}, {3840, 2160, 4}, {7680, 4320, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const cli::PictureSize box;
        const cli::Dimensions content = cli::ContentSize(box, c.width, c.height, 0);
        EXPECT_EQ(cli::CopyDecimation({c.width, c.height}, content), c.factor);
        FlatFrames source(3, c.width, c.height, true);
        Collect sink;
        auto pictures = cli::PictureSource::Create(&source, cli::PictureSettings{}, &sink);
        pictures->Seek(0, SeekFrameAccurate);
        pictures->GetCurrentFrame();
        while (pictures->ReadNextFrame() > 0) pictures->GetCurrentFrame();
        pictures->RunDone(1);
        ASSERT_EQ(sink.sets.size(), 1u);
        ASSERT_EQ(sink.sets[0].pictures.size(), 1u);
        const cli::Image& image = sink.sets[0].pictures[0].image;
        ASSERT_EQ(image.width, content.width);
        ASSERT_EQ(image.height, content.height);
        int worst = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const double level =
                    255.0 * ((x + 0.5) / image.width + (y + 0.5) / image.height) / 2;
                const uint8_t blue = image.bgra[(static_cast<size_t>(y) * image.width + x) * 4];
                worst = std::max(
                    worst, std::abs(static_cast<int>(blue) - static_cast<int>(std::lround(level))));
            }
        }
        EXPECT_LE(worst, 3);
    }
}

}  // namespace
