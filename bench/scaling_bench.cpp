// DrawFrame against libswscale's nearest-neighbour scaler (SWS_POINT) doing
// the same scaling in RGB24, and against memcpy of the destination image (the
// bandwidth limit), on the same frames. bench/run-scaling.sh prints the ratios.
#include "scaling.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using stavrel::BITMAPINFOHEADER;

// Source and destination sizes with the stavrel resize mode to draw them with.
struct Case {
    const char* name;
    int sw, sh, dw, dh, mode;
};

// "reduce" keeps 4:3, so its whole source maps onto its whole destination. "preserve" and
// "noletterbox" put a 3:4 portrait into a 4:3 frame, so they draw sub-rectangles.
constexpr Case kCases[] = {
    {"double", 320, 240, 640, 480, stavrel::RESIZEF_STRETCH},
    {"enlarge", 640, 480, 720, 480, stavrel::RESIZEF_STRETCH},
    {"reduce", 4000, 3000, 960, 720, stavrel::RESIZEF_STRETCH},
    {"preserve", 1200, 1600, 640, 480, stavrel::RESIZEF_PRESERVEASPECTRATIO},
    {"noletterbox", 1200, 1600, 640, 480, stavrel::RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX},
    {"copy", 640, 480, 640, 480, stavrel::RESIZEF_STRETCH},
};

// 24 bits per pixel with a positive height, so the bitmap is bottom-up. biSizeImage comes from
// DibImageSize, so it includes row padding.
BITMAPINFOHEADER Header(int width, int height)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = static_cast<std::uint32_t>(stavrel::DibImageSize(h));
    return h;
}

// One case's frames, filled so every page is mapped before timing.
struct Frames {
    // The destination starts as 1s and spare holds 2s, so each memcpy writes bytes that differ
    // from the old contents.
    explicit Frames(const Case& c)
        : source(Header(c.sw, c.sh)), destination(Header(c.dw, c.dh)),
          sourceBits(static_cast<size_t>(stavrel::DibImageSize(source))),
          destinationBits(static_cast<size_t>(stavrel::DibImageSize(destination)), 1),
          spare(destinationBits.size(), 2)
    {
        // Each source byte is bits 24 to 31 of i times the multiplier. This makes a scattered
        // pattern in which neighbouring pixels differ.
        for (size_t i = 0; i < sourceBits.size(); ++i)
            sourceBits[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    }
    BITMAPINFOHEADER source, destination;
    std::vector<std::uint8_t> sourceBits, destinationBits, spare;
};

// The rectangles each mode draws (the same figures DrawFrame computes).
struct Rects {
    int sx, sy, sw, sh, dx, dy, dw, dh;
};

// Compares dh·sw with dw·sh in 64 bits, which compares the aspect ratios without division or
// overflow. Equal ratios, and RESIZEF_STRETCH in every case, keep the full rectangles. For
// 1200×1600 into 640×480: preserve draws dw = 480·1200/1600 = 360 at dx = 140, and no-letterbox
// takes sh = 1200·480/640 = 900 from sy = 350.
Rects RectsFor(const Case& c)
{
    Rects r{0, 0, c.sw, c.sh, 0, 0, c.dw, c.dh};
    const std::int64_t lhs = std::int64_t{c.dh} * c.sw, rhs = std::int64_t{c.dw} * c.sh;
    if (lhs == rhs)
        return r;
    if (c.mode == stavrel::RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX) {
        if (lhs < rhs) {
            r.sh = static_cast<int>(std::int64_t{c.sw} * c.dh / c.dw);
            r.sy = (c.sh - r.sh) / 2;
        } else {
            r.sw = static_cast<int>(std::int64_t{c.sh} * c.dw / c.dh);
            r.sx = (c.sw - r.sw) / 2;
        }
    } else if (c.mode == stavrel::RESIZEF_PRESERVEASPECTRATIO) {
        if (lhs < rhs) {
            r.dw = static_cast<int>(std::int64_t{c.dh} * c.sw / c.sh);
            r.dx = (c.dw - r.dw) / 2;
        } else {
            r.dh = static_cast<int>(std::int64_t{c.dw} * c.sh / c.sw);
            r.dy = (c.dh - r.dh) / 2;
        }
    }
    return r;
}

void DrawFrameBench(benchmark::State& state, Case c)
{
    Frames f(c);
    for (auto _ : state) {
        stavrel::DrawFrame(f.source, f.sourceBits.data(), f.destination, f.destinationBits.data(), c.mode);
        // DoNotOptimize and ClobberMemory stop the compiler from dropping the writes to the
        // destination as unused.
        benchmark::DoNotOptimize(f.destinationBits.data());
        benchmark::ClobberMemory();
    }
    // All three benchmarks count the destination's size per iteration, so their byte rates can be
    // compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.destinationBits.size()));
}

// The same rectangles through sws_scale, RGB24 to RGB24. The bands a
// preserve-aspect drawing leaves are not cleared here, which favours swscale.
void SwsPointBench(benchmark::State& state, Case c)
{
    Frames f(c);
    const Rects r = RectsFor(c);
    // The context is sized for the sub-rectangles. Source and destination use the same byte order,
    // so a point copy moves whole pixels unchanged.
    SwsContext* context = sws_getContext(r.sw, r.sh, AV_PIX_FMT_BGR24, r.dw, r.dh, AV_PIX_FMT_BGR24, SWS_POINT,
                                         nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const int sourceStride = static_cast<int>(stavrel::DibStride(f.source));
    const int destinationStride = static_cast<int>(stavrel::DibStride(f.destination));
    // Only plane 0 is used; it points at the rectangle's top-left pixel, and its stride is the
    // whole DIB row.
    const std::uint8_t* source[4] = {f.sourceBits.data() + std::ptrdiff_t{r.sy} * sourceStride + r.sx * 3};
    std::uint8_t* destination[4] = {f.destinationBits.data() + std::ptrdiff_t{r.dy} * destinationStride + r.dx * 3};
    const int sourceStrides[4] = {sourceStride};
    const int destinationStrides[4] = {destinationStride};
    for (auto _ : state) {
        // The whole source rectangle goes through as one slice, starting at row 0.
        sws_scale(context, source, sourceStrides, 0, r.sh, destination, destinationStrides);
        benchmark::DoNotOptimize(f.destinationBits.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.destinationBits.size()));
    sws_freeContext(context);
}

void MemcpyBench(benchmark::State& state, Case c)
{
    Frames f(c);
    for (auto _ : state) {
        std::memcpy(f.destinationBits.data(), f.spare.data(), f.destinationBits.size());
        benchmark::DoNotOptimize(f.destinationBits.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.destinationBits.size()));
}

// With repetitions, the fastest run is the figure least disturbed by other
// work on the machine; it is reported beside the mean and median.
double Fastest(const std::vector<double>& runs)
{
    // Assumes runs is not empty; the statistic is computed over a benchmark's repetitions.
    return *std::min_element(runs.begin(), runs.end());
}

// The benchmarks are registered during static initialisation, before BENCHMARK_MAIN's main runs:
// three per case, named like "DrawFrame/double".
const bool registered = [] {
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("DrawFrame/") + c.name).c_str(), DrawFrameBench, c)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((std::string("SwsPoint/") + c.name).c_str(), SwsPointBench, c)
            ->ComputeStatistics("min", Fastest);
        benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(), MemcpyBench, c)
            ->ComputeStatistics("min", Fastest);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
