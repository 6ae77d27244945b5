// Every entry of the row-kernel tables against its C kernel, as checkasm
// checks a DSP table: for each CPU level this machine runs, chosen through
// the CPU mask, every entry the level replaces is called directly on whole
// blocks and through its driver on any count (one column, odd counts, block
// boundaries and one either side, random sizes), and must write exactly what
// the C kernel writes, guard bytes around the output included. Inputs end at
// the last byte a call may read (the kernel's read-ahead when called
// directly, lastIndex through the driver) and are followed by a page that
// cannot be read, so that an over-read faults, vector gathers included
// (which the address sanitizer does not see).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "imaging/cpu.h"
#include "imaging/scale_rows.h"

namespace {

constexpr size_t kGuard = 32;
constexpr int kTrials = 300;
// Reductions up to 40 : 1 keep the rows short.
constexpr int32_t kMaxStep = 40 * 4096;

struct Level {
    const char* name;
    ScaleKernelLevel level;
    uint32_t flags;  // what the level needs of the CPU
};

const Level kLevels[] = {
    {"SSE2", ScaleKernelLevel::kSse2, ryl::kCpuFlagSse2},
    {"AVX2", ScaleKernelLevel::kAvx2, ryl::kCpuFlagSse2 | ryl::kCpuFlagAvx2},
};

using FilterDriver = void (*)(const ScaleRowKernels&, const uint8_t*, int32_t, int32_t, int32_t,
                              int32_t, int32_t, uint8_t*);
using BlendDriver = void (*)(const ScaleRowKernels&, const uint8_t*, const uint8_t*, int32_t,
                             int32_t, uint8_t*);

struct FilterEntry {
    const char* name;
    RowKernel<FilterColumnsFn> ScaleRowKernels::*entry;
    int32_t bytes;             // per column
    bool chroma;               // samples at half resolution
    int32_t minStep, maxStep;  // the steps for which the driver picks this entry
    FilterDriver driver;
};

const FilterEntry kFilters[] = {
    {"filterColumns", &ScaleRowKernels::filterColumns, 1, false, kShortStep + 1, kMaxStep,
     FilterColumnsAny},
    {"filterColumnsShort", &ScaleRowKernels::filterColumnsShort, 1, false, 0, kShortStep,
     FilterColumnsAny},
    {"filterChroma", &ScaleRowKernels::filterChroma, 1, true, kShortChromaStep + 1, kMaxStep,
     FilterChromaColumnsAny},
    {"filterChromaShort", &ScaleRowKernels::filterChromaShort, 1, true, 0, kShortChromaStep,
     FilterChromaColumnsAny},
    {"filterPixels", &ScaleRowKernels::filterPixels, 4, false, 0, kMaxStep, FilterPixelsAny},
};

struct BlendEntry {
    const char* name;
    RowKernel<BlendRowsFn> ScaleRowKernels::*entry;
    int32_t bytes;
    BlendDriver driver;
};

const BlendEntry kBlends[] = {
    {"blendRows", &ScaleRowKernels::blendRows, 1, BlendRowsAny},
    {"blendPixelRows", &ScaleRowKernels::blendPixelRows, 4, BlendPixelRowsAny},
};

// Restores the CPU mask it found.
class CpuMaskScope {
public:
    explicit CpuMaskScope(uint32_t mask) : previous_(ryl::SetCpuMask(mask)) {}
    ~CpuMaskScope() { ryl::SetCpuMask(previous_); }
    CpuMaskScope(const CpuMaskScope&) = delete;
    CpuMaskScope& operator=(const CpuMaskScope&) = delete;

private:
    uint32_t previous_;
};

void Randomize(std::mt19937& rng, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(rng());
    }
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> bytes(n);
    Randomize(rng, bytes.data(), n);
    return bytes;
}

// `size` random bytes that end where an inaccessible page begins.
class FencedBytes {
public:
    FencedBytes(std::mt19937& rng, size_t size) : size_(size) {
        const size_t page = PageSize();
        const size_t used = (size + page - 1) / page * page;
        mapped_ = used + page;
#ifdef _WIN32
        base_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        const bool fenced =
            base_ != nullptr && VirtualProtect(base_ + used, page, PAGE_NOACCESS, &old) != 0;
#else
        void* p =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        const bool fenced = base_ != nullptr && mprotect(base_ + used, page, PROT_NONE) == 0;
#endif
        if (!fenced) {
            ADD_FAILURE() << "cannot map " << mapped_ << " bytes with a fence";
            std::abort();
        }
        data_ = base_ + used - size;
        Randomize(rng, data_, size);
    }
    ~FencedBytes() {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, mapped_);
#endif
    }
    FencedBytes(const FencedBytes&) = delete;
    FencedBytes& operator=(const FencedBytes&) = delete;

    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    static size_t PageSize() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }

    size_t size_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

int32_t Draw(std::mt19937& rng, int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// Counts for a driver: the boundaries of the first blocks first, then block
// boundaries and one either side, and random counts, mostly short.
int32_t DriverCount(std::mt19937& rng, int trial, int32_t block) {
    const int32_t chosen[] = {1, block - 1, block, block + 1, 2 * block - 1, 2 * block + 1, 3};
    if (trial < static_cast<int>(std::size(chosen))) {
        return std::max(1, chosen[trial]);
    }
    if (Draw(rng, 0, 2) == 0) {
        return std::max(1, block * Draw(rng, 1, 8) + Draw(rng, -1, 1));
    }
    return Draw(rng, 1, Draw(rng, 0, 3) == 0 ? 1000 : 70);
}

// Whole blocks for a direct call.
int32_t BlockCount(std::mt19937& rng, int32_t block) {
    return block * Draw(rng, 1, Draw(rng, 0, 3) == 0 ? 1000 / block + 1 : 4);
}

// Two results, guard bytes and all, with what produced them; false (and a
// failure) when they differ.
bool Same(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
          const std::string& what) {
    const auto diff = std::mismatch(expected.begin(), expected.end(), actual.begin());
    if (diff.first == expected.end()) {
        return true;
    }
    ADD_FAILURE() << what << ": first difference at byte "
                  << static_cast<long>(diff.first - expected.begin()) - static_cast<long>(kGuard)
                  << " of the output";
    return false;
}

// A filter call's columns: positions position + j * step of row samples
// from base on, within 31 bits.
struct Columns {
    int32_t base, position, step, count;
    int32_t LastSample(bool chroma) const {
        const int32_t x =
            base + static_cast<int32_t>((position + static_cast<int64_t>(count - 1) * step) >> 12);
        return chroma ? x >> 1 : x;
    }
    std::string Describe() const {
        std::ostringstream out;
        out << "base " << base << " position " << position << " step " << step << " count "
            << count;
        return out.str();
    }
};

Columns DrawColumns(std::mt19937& rng, int32_t count, int32_t minStep, int32_t maxStep) {
    Columns c{Draw(rng, 0, 9), Draw(rng, 0, 4 * 4096), Draw(rng, minStep, maxStep), count};
    if (Draw(rng, 0, 7) == 0) {
        c.position = Draw(rng, 0, 3) * 4096;  // whole columns, fraction 0
    }
    return c;
}

// Samples a call must be able to read: through the driver up to lastIndex;
// directly the last column's sample, its neighbour and the read-ahead.
struct RowShape {
    int32_t samples;
    int32_t lastIndex;
};

RowShape ShapeFor(std::mt19937& rng, const Columns& c, bool chroma, bool direct,
                  int32_t readAhead) {
    const int32_t last = c.LastSample(chroma);
    if (direct) {
        return {last + std::max(readAhead, 1) + 1, -1};
    }
    const int32_t lastIndex = last + 1 + (Draw(rng, 0, 2) == 0 ? 0 : Draw(rng, 0, 20));
    return {lastIndex + 1, lastIndex};
}

// The checkasm loop for one entry: trials alternately call the kernel
// directly on whole blocks and its driver on any count. trial(direct, count,
// expected, actual) runs the C kernel into `expected` and the one under test
// into `actual` (both start from the same random bytes, guards around them)
// and says what it ran.
template <class Fn, class Trial>
void RunTrials(const RowKernel<Fn>& k, int32_t bytesPerItem, std::mt19937& rng, Trial trial) {
    for (int t = 0; t < kTrials; ++t) {
        const bool direct = t % 2 == 1;
        const int32_t count = direct ? BlockCount(rng, k.block) : DriverCount(rng, t / 2, k.block);
        std::vector<uint8_t> expected =
            RandomBytes(rng, 2 * kGuard + static_cast<size_t>(count) * bytesPerItem);
        std::vector<uint8_t> actual = expected;
        const std::string what =
            trial(direct, count, expected.data() + kGuard, actual.data() + kGuard);
        if (!Same(expected, actual, what + (direct ? ", direct" : ", through the driver"))) {
            return;  // one failure per entry
        }
    }
}

void CheckFilter(const FilterEntry& f, const ScaleRowKernels& table, std::mt19937& rng) {
    const RowKernel<FilterColumnsFn>& k = table.*f.entry;
    RunTrials(k, f.bytes, rng, [&](bool direct, int32_t count, uint8_t* expected, uint8_t* actual) {
        const Columns c = DrawColumns(rng, count, f.minStep, f.maxStep);
        const RowShape shape = ShapeFor(rng, c, f.chroma, direct, k.readAhead);
        const FencedBytes row(rng, static_cast<size_t>(shape.samples) * f.bytes);
        k.c(row.data(), c.base, c.position, c.step, count, expected);
        if (direct) {
            k.run(row.data(), c.base, c.position, c.step, count, actual);
        } else {
            f.driver(table, row.data(), c.base, c.position, c.step, count, shape.lastIndex, actual);
        }
        return std::string(f.name) + ": " + c.Describe() + " lastIndex " +
               std::to_string(shape.lastIndex);
    });
}

void CheckFilterBlend(const ScaleRowKernels& table, std::mt19937& rng) {
    const RowKernel<FilterBlendFn>& k = table.filterBlendPixels;
    RunTrials(k, 4, rng, [&](bool direct, int32_t count, uint8_t* expected, uint8_t* actual) {
        const Columns c = DrawColumns(rng, count, 0, kMaxStep);
        const int32_t fraction = Draw(rng, 0, 4095);
        const RowShape shape = ShapeFor(rng, c, false, direct, k.readAhead);
        const size_t rowBytes = static_cast<size_t>(shape.samples) * 4;
        const FencedBytes top(rng, rowBytes);
        const FencedBytes bottom(rng, rowBytes);
        k.c(top.data(), bottom.data(), c.base, c.position, c.step, count, fraction, expected);
        if (direct) {
            k.run(top.data(), bottom.data(), c.base, c.position, c.step, count, fraction, actual);
        } else {
            FilterBlendPixelsAny(table, top.data(), bottom.data(), c.base, c.position, c.step,
                                 count, shape.lastIndex, fraction, actual);
        }
        return "filterBlendPixels: " + c.Describe() + " lastIndex " +
               std::to_string(shape.lastIndex) + " fraction " + std::to_string(fraction);
    });
}

int32_t DrawFraction(std::mt19937& rng) {
    const int kind = Draw(rng, 0, 9);
    return kind == 0 ? 0 : kind == 1 ? 4095 : Draw(rng, 1, 4094);
}

void CheckBlend(const BlendEntry& b, const ScaleRowKernels& table, std::mt19937& rng) {
    const RowKernel<BlendRowsFn>& k = table.*b.entry;
    RunTrials(k, b.bytes, rng, [&](bool direct, int32_t count, uint8_t* expected, uint8_t* actual) {
        const int32_t fraction = DrawFraction(rng);
        const size_t bytes = static_cast<size_t>(count) * b.bytes;
        const FencedBytes top(rng, bytes);
        const FencedBytes bottom(rng, bytes);
        k.c(top.data(), bottom.data(), fraction, count, expected);
        if (direct) {
            k.run(top.data(), bottom.data(), fraction, count, actual);
        } else {
            b.driver(table, top.data(), bottom.data(), fraction, count, actual);
        }
        return std::string(b.name) + ": count " + std::to_string(count) + " fraction " +
               std::to_string(fraction);
    });
}

// The destination is both read and written: expected and actual start from
// the same pixels.
void CheckComposite(const ScaleRowKernels& table, std::mt19937& rng) {
    const RowKernel<CompositeFn>& k = table.composite;
    RunTrials(k, 4, rng, [&](bool direct, int32_t count, uint8_t* expected, uint8_t* actual) {
        FencedBytes source(rng, static_cast<size_t>(count) * 4);
        // Fully transparent and fully opaque pixels now and then.
        for (int32_t j = 0; j < count; ++j) {
            const int kind = Draw(rng, 0, 7);
            if (kind < 2) {
                source.data()[4 * static_cast<size_t>(j) + 3] = kind == 0 ? 0 : 255;
            }
        }
        k.c(source.data(), count, expected);
        if (direct) {
            k.run(source.data(), count, actual);
        } else {
            CompositeAny(table, source.data(), count, actual);
        }
        return "composite: count " + std::to_string(count);
    });
}

// The C kernel each entry of `table` falls back on is the C table's own.
template <class Fn>
void ExpectCKernel(const RowKernel<Fn>& entry, const RowKernel<Fn>& c, const char* name) {
    EXPECT_EQ(entry.c, c.run) << name;
    EXPECT_GE(entry.block, 1) << name;
    EXPECT_GE(entry.readAhead, 0) << name;
}

void ExpectCKernels(const ScaleRowKernels& table, const ScaleRowKernels& c) {
    for (const FilterEntry& f : kFilters) {
        ExpectCKernel(table.*f.entry, c.*f.entry, f.name);
    }
    for (const BlendEntry& b : kBlends) {
        ExpectCKernel(table.*b.entry, c.*b.entry, b.name);
    }
    ExpectCKernel(table.composite, c.composite, "composite");
    ExpectCKernel(table.filterBlendPixels, c.filterBlendPixels, "filterBlendPixels");
}

TEST(ScaleRowKernels, CTableHoldsTheCKernelsOnly) {
    const ScaleRowKernels* c = ScaleRowKernelsFor(ScaleKernelLevel::kC);
    ASSERT_NE(c, nullptr);
    ExpectCKernels(*c, *c);
    for (const FilterEntry& f : kFilters) {
        EXPECT_EQ((c->*f.entry).run, (c->*f.entry).c) << f.name;
        EXPECT_EQ((c->*f.entry).block, 1) << f.name;
    }
    for (const BlendEntry& b : kBlends) {
        EXPECT_EQ((c->*b.entry).run, (c->*b.entry).c) << b.name;
        EXPECT_EQ((c->*b.entry).block, 1) << b.name;
    }
    EXPECT_EQ(c->composite.run, c->composite.c);
    EXPECT_EQ(c->filterBlendPixels.run, c->filterBlendPixels.c);
}

TEST(ScaleRowKernels, MaskChoosesTheLevel) {
    const ScaleRowKernels* c = ScaleRowKernelsFor(ScaleKernelLevel::kC);
    {
        CpuMaskScope none(0);
        EXPECT_EQ(ryl::CpuFeatures(), 0u);
        EXPECT_EQ(&BestScaleRowKernels(), c);
        for (const Level& level : kLevels) {
            EXPECT_EQ(ScaleRowKernelsFor(level.level), nullptr) << level.name;
        }
    }
    // Each mask gives the highest level within it that this build has.
    const uint32_t allowed = ryl::CpuFeatures();
    const ScaleRowKernels* best = c;
    for (const Level& level : kLevels) {
        if ((allowed & level.flags) != level.flags) {
            continue;
        }
        CpuMaskScope only(level.flags);
        if (const ScaleRowKernels* table = ScaleRowKernelsFor(level.level)) {
            best = table;
        }
        EXPECT_EQ(&BestScaleRowKernels(), best) << level.name;
    }
    EXPECT_EQ(ryl::CpuFeatures(), allowed);
}

TEST(ScaleRowKernels, EveryEntryMatchesItsCKernel) {
    const uint32_t allowed = ryl::CpuFeatures();
    const ScaleRowKernels* c = ScaleRowKernelsFor(ScaleKernelLevel::kC);
    ASSERT_NE(c, nullptr);
    std::mt19937 rng(1414);
    int levelsRun = 0;
    for (const Level& level : kLevels) {
        if ((allowed & level.flags) != level.flags) {
            std::printf("%s: not run (CPU or mask)\n", level.name);
            continue;
        }
        CpuMaskScope only(level.flags);
        const ScaleRowKernels* table = ScaleRowKernelsFor(level.level);
        if (table == nullptr) {
            std::printf("%s: not built\n", level.name);
            continue;
        }
        SCOPED_TRACE(level.name);
        ASSERT_EQ(&BestScaleRowKernels(), table);
        ++levelsRun;
        ExpectCKernels(*table, *c);
        // Only what the level replaces; the rest is the C kernel itself.
        for (const FilterEntry& f : kFilters) {
            if ((table->*f.entry).run != (table->*f.entry).c) {
                CheckFilter(f, *table, rng);
            }
        }
        for (const BlendEntry& b : kBlends) {
            if ((table->*b.entry).run != (table->*b.entry).c) {
                CheckBlend(b, *table, rng);
            }
        }
        if (table->composite.run != table->composite.c) {
            CheckComposite(*table, rng);
        }
        if (table->filterBlendPixels.run != table->filterBlendPixels.c) {
            CheckFilterBlend(*table, rng);
        }
    }
    if (levelsRun == 0) {
        GTEST_SKIP() << "no SIMD level on this CPU, mask or build";
    }
}

}  // namespace
