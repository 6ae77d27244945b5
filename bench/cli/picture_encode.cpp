// Time against size of the tool's picture encoders on real thumbnails: the
// library's BMPs of a run (rylscene detect --thumb-format bmp), and the
// contact sheet made from them, each encoded through EncodeImage at the
// PNG settings of interest and as JPEG and BMP.
//   picture_encode DIR... [--reps N]
// Prints, per setting, the median time of one picture and its mean size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "image.h"

namespace {

// One row of the printed table: its label, the output format and the PNG options. Measure passes
// png along for every format, so the JPEG and BMP rows simply leave it default-built.
struct Setting {
    std::string name;
    cli::ImageFormat format;
    cli::PngSettings png;
};

// Both fields start at zero because main prints a default Result when there are no sheets to
// measure.
struct Result {
    double medianMs = 0;
    double meanBytes = 0;
};

// Encodes each picture reps times, each time into a fresh temporary file, and pools the times of
// all pictures in one list. The median is therefore taken over pictures times reps samples, not
// per picture. Any failure ends the whole program, so no row rests on partial data.
Result Measure(const std::vector<cli::Image>& pictures, const Setting& s, int reps) {
    std::vector<double> times;
    double bytes = 0;
    for (int r = 0; r < reps; ++r) {
        for (const cli::Image& p : pictures) {
            std::FILE* f = std::tmpfile();
            if (!f) {
                std::perror("tmpfile");
                std::exit(1);
            }
            std::string error;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = cli::EncodeImage(f, p, s.format, error, s.png);
            // The flush stands inside the timed span so that bytes still held in the stdio buffer
            // are counted as part of the encoding.
            std::fflush(f);
            const auto t1 = std::chrono::steady_clock::now();
            if (!ok) {
                std::fprintf(stderr, "%s: %s\n", s.name.c_str(), error.c_str());
                std::exit(1);
            }
            times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            // The size is summed in the first round only, as later rounds encode the same pictures
            // again. The file began empty, so the position after writing is its length.
            if (r == 0) bytes += static_cast<double>(std::ftell(f));
            std::fclose(f);
        }
    }
    // Only the middle element has to be in its place, so a full sort is not needed. With 3
    // pictures and 5 rounds there are 15 times and index 7, the eighth smallest, is taken; an even
    // count takes the upper of the two middle values.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return {times[times.size() / 2], bytes / static_cast<double>(pictures.size())};
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    std::vector<std::filesystem::path> dirs;
    for (int i = 1; i < argc; ++i) {
        // A trailing --reps without a value falls through and is taken as a directory. Text that
        // is no number becomes 0 in atoi and is raised to 1.
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else {
            dirs.emplace_back(argv[i]);
        }
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: picture_encode DIR... [--reps N]\n");
        return 1;
    }
    std::vector<cli::Image> thumbs;
    std::vector<cli::Image> sheets;
    for (const auto& dir : dirs) {
        cli::ContactSheet sheet;
        std::string error;
        if (!sheet.Open(std::filesystem::temp_directory_path(), error)) {
            std::fprintf(stderr, "scratch file: %s\n", error.c_str());
            return 1;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (name.rfind("scene-", 0) == 0 && e.path().extension() == ".bmp")
                files.push_back(e.path());
        }
        // Directory iteration has no defined order; sorting gives the sheet the same layout on
        // every run. The order is by text, so "scene-10" comes before "scene-2" unless the numbers
        // are padded.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            cli::Image picture;
            if (!cli::ReadBmp(f.string(), picture, error)) {
                std::fprintf(stderr, "%s: %s\n", f.c_str(), error.c_str());
                return 1;
            }
            // The index runs on across directories, as thumbs collects them all. This call must
            // come before the move below, which gives the picture's contents away.
            sheet.Add(static_cast<int>(thumbs.size()), picture, f.filename().string(), error);
            thumbs.push_back(std::move(picture));
        }
        if (sheet.size() > 0) sheets.push_back(sheet.Render(dir.filename().string()));
    }
    std::printf("%zu thumbnails, %zu contact sheets, median of %d runs\n", thumbs.size(),
                sheets.size(), reps);

    std::vector<Setting> settings;
    const struct {
        const char* name;
        int filters;
    } filters[] = {{"none", cli::kPngFilterNone},
                   {"sub", cli::kPngFilterSub},
                   {"up", cli::kPngFilterUp},
                   {"paeth", cli::kPngFilterPaeth},
                   {"all", cli::kPngFilterNone | cli::kPngFilterSub | cli::kPngFilterUp |
                               cli::kPngFilterAverage | cli::kPngFilterPaeth}};
    // libpng for the sweep, then the tool's own runs.
    for (int level : {1, 2, 3, 6}) {
        // Four levels by five filter sets give 20 rows. The third PNG value is 0 in these rows and
        // the thread count in the next loop.
        for (const auto& f : filters) {
            settings.push_back({"libpng, level " + std::to_string(level) + ", filter " + f.name,
                                cli::ImageFormat::Png,
                                {level, f.filters, 0}});
        }
    }
    // Level and filter stay fixed here, so the rows differ only in the number of threads.
    for (int threads : {1, 2, 4, 8}) {
        settings.push_back({"runs, level 1, filter up, " + std::to_string(threads) +
                                (threads == 1 ? " thread" : " threads"),
                            cli::ImageFormat::Png,
                            {1, cli::kPngFilterUp, threads}});
    }
    settings.push_back({"jpeg quality 90", cli::ImageFormat::Jpeg, {}});
    settings.push_back({"bmp 24-bit", cli::ImageFormat::Bmp, {}});

    std::printf("| setting | thumbnail ms | thumbnail KB | sheet ms | sheet KB |\n");
    std::printf("|:---|---:|---:|---:|---:|\n");
    for (const Setting& s : settings) {
        const Result t = Measure(thumbs, s, reps);
        const Result c = sheets.empty() ? Result() : Measure(sheets, s, reps);
        std::printf("| %s | %.2f | %.1f | %.2f | %.1f |\n", s.name.c_str(), t.medianMs,
                    t.meanBytes / 1024, c.medianMs, c.meanBytes / 1024);
    }
    return 0;
}
