#include "scaling.h"

#include <bit>
#include <cstring>
#include <limits>

namespace stavrel {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLargestImage = std::numeric_limits<std::uint32_t>::max();

// a * b, or false when the product does not fit in int64_t.
bool MultiplyChecked(std::int64_t a, std::int64_t b, std::int64_t& product)
{
    if (a == 0 || b == 0) {
        product = 0;
        return true;
    }
    const bool negative = (a < 0) != (b < 0);
    const std::uint64_t ua = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    const std::uint64_t ub = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    if (ua > static_cast<std::uint64_t>(kInt64Max) / ub)
        return false;
    const auto magnitude = static_cast<std::int64_t>(ua * ub);
    product = negative ? -magnitude : magnitude;
    return true;
}

std::int64_t MultiplyClamped(std::int64_t a, std::int64_t b)
{
    std::int64_t product;
    if (MultiplyChecked(a, b, product))
        return product;
    return ((a < 0) != (b < 0)) ? kInt64Min : kInt64Max;
}

std::int64_t Rows(const BITMAPINFOHEADER& header)
{
    const std::int64_t height = header.biHeight;
    return height < 0 ? -height : height;
}

bool SupportedDepth(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The bytes the rows of a frame span (DibStride * |biHeight|), or -1 when they
// cannot be touched safely: no buffer, rows that overrun the frame's own
// DibImageSize (only possible for a non-BI_RGB header), or an image no buffer
// can have. Frame sizes travel in 32-bit fields (biSizeImage, sample sizes),
// so an image of 4 GiB or more was never allocated as described; that also
// catches every product beyond 64 bits. This is the one guard against hostile
// headers; every row and pixel offset computed later is smaller than the
// span, so nothing past it is formed or touched.
std::int64_t ImageSpan(const BITMAPINFOHEADER& header, const void* bits)
{
    if (bits == nullptr)
        return -1;
    const std::int64_t stride = DibStride(header);
    const std::int64_t rows = Rows(header);
    if (stride <= 0 || rows == 0)
        return 0;
    std::int64_t span;
    if (!MultiplyChecked(stride, rows, span) || span > kLargestImage)
        return -1;
    if (span > DibImageSize(header))
        return -1;
    const auto size = static_cast<std::uint64_t>(span);
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) ||
        reinterpret_cast<std::uintptr_t>(bits) > std::numeric_limits<std::uintptr_t>::max() - size)
        return -1;
    return span;
}

// Whether the rectangle lies inside the frame's pixels and memory rows.
bool Inside(const BITMAPINFOHEADER& header, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    return x >= 0 && y >= 0 && std::int64_t{x} + w <= header.biWidth && std::int64_t{y} + h <= Rows(header);
}

// Unaligned loads and stores; the compiler turns them into single moves.
template <class T>
inline T Load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void Store(std::uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// The three bytes of a 24-bit pixel in the low bytes of a word, in memory order
// once the word is stored.
inline std::uint32_t Load24(const std::uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::uint32_t{Load<std::uint16_t>(p)} | std::uint32_t{p[2]} << 16;
    else
        return std::uint32_t{Load<std::uint16_t>(p)} << 16 | std::uint32_t{p[2]} << 8;
}

inline void Store24(std::uint8_t* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        Store(p, static_cast<std::uint16_t>(v));
        p[2] = static_cast<std::uint8_t>(v >> 16);
    } else {
        Store(p, static_cast<std::uint16_t>(v >> 16));
        p[2] = static_cast<std::uint8_t>(v >> 8);
    }
}

template <int Bytes>
inline void CopyPixel(std::uint8_t* d, const std::uint8_t* s)
{
    if constexpr (Bytes == 1)
        *d = *s;
    else if constexpr (Bytes == 2)
        Store(d, Load<std::uint16_t>(s));
    else if constexpr (Bytes == 3)
        Store24(d, Load24(s));
    else
        Store(d, Load<std::uint32_t>(s));
}

// The walk along a row. Destination pixel i shows source pixel
// j(i) = floor((i * sw + bias) / dw): bias 0 gives floor(i * sw / dw)
// (enlarging), bias dw - 1 gives ceil(i * sw / dw) (reducing). The error
// counter r is the remainder of that division, so i * sw + bias =
// j * dw + r with 0 <= r < dw, and moving k pixels on adds k * sw =
// qk * dw + rk: j grows by qk, plus one when r + rk reaches dw.
//
// One counter serves four destination pixels per step: the source positions
// of the three pixels inside a step are compared against fixed thresholds
// instead of being chained through the counter, so the loop-carried work is
// one compare and one add per four pixels. The steps are worked out once per
// row with a single division; the pixel loop has none.
struct RowWalk {
    std::int64_t threshold[5];     // dw - rk: r at or above it carries one more source pixel
    std::int64_t remainder[5];     // rk = k * sw mod dw: what r gains without a carry
    std::int64_t carried[5];       // rk - dw: what r gains with one
    std::ptrdiff_t step[5];        // qk * pixel bytes: how far the source moves without a carry
    std::ptrdiff_t carriedStep[5]; // (qk + 1) * pixel bytes: with one
    std::int64_t r = 0;            // the error counter
    std::ptrdiff_t from = 0;       // byte offset of source pixel j in the row

    RowWalk(std::int64_t sw, std::int64_t dw, std::int64_t bias, int bytes) : r(bias)
    {
        const std::int64_t q1 = sw / dw;
        const std::int64_t r1 = sw % dw;
        std::int64_t q = 0;
        std::int64_t rk = 0;
        for (int k = 0; k <= 4; ++k) {
            threshold[k] = dw - rk;
            remainder[k] = rk;
            carried[k] = rk - dw;
            step[k] = q * bytes;
            carriedStep[k] = (q + 1) * bytes;
            q += q1;
            rk += r1;
            if (rk >= dw) {
                rk -= dw;
                ++q;
            }
        }
    }

    // Source offset of the pixel k places on (k <= 4), the counter unchanged.
    std::ptrdiff_t Ahead(int k) const { return from + (r >= threshold[k] ? carriedStep[k] : step[k]); }

    // The carry is left to a branch: every row of a frame repeats the same
    // carry pattern, which the predictor learns, and a select measured slower.
    void Advance(int k)
    {
        const bool carry = r >= threshold[k];
        from += carry ? carriedStep[k] : step[k];
        r += carry ? carried[k] : remainder[k];
    }
};

// Moves destination pixels [begin, end) along the walk. With Words (24 bits)
// each pixel moves as a 32-bit word whose fourth byte lands on the next
// pixel; the caller keeps such a span short of the last source pixel and of
// the last destination pixel, so neither row is overrun.
template <int Bytes, bool Words>
inline void MovePixels(const std::uint8_t* s, std::uint8_t* d, std::int64_t begin, std::int64_t end, RowWalk& walk)
{
    auto move = [s, d](std::int64_t i, std::ptrdiff_t from) {
        if constexpr (Words)
            Store(d + Bytes * i, Load<std::uint32_t>(s + from));
        else
            CopyPixel<Bytes>(d + Bytes * i, s + from);
    };
    std::int64_t i = begin;
    for (; i + 4 <= end; i += 4) {
        move(i, walk.from);
        move(i + 1, walk.Ahead(1));
        move(i + 2, walk.Ahead(2));
        move(i + 3, walk.Ahead(3));
        walk.Advance(4);
    }
    for (; i < end; ++i) {
        move(i, walk.from);
        walk.Advance(1);
    }
}

// One row of the walk, 1 <= dw and every j(i) < sw.
template <int Bytes>
void WalkRow(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw, std::int64_t dw, std::int64_t bias)
{
    RowWalk walk(sw, dw, bias, Bytes);
    std::int64_t words = 0;
    if constexpr (Bytes == 3) {
        // Pixels showing source pixels before the last one: j(i) <= sw - 2,
        // that is i * sw < (sw - 1) * dw - bias.
        const std::int64_t limit = (sw - 1) * dw - bias;
        words = limit > 0 ? (limit + sw - 1) / sw : 0;
        if (words > dw - 1)
            words = dw - 1;
        MovePixels<3, true>(s, d, 0, words, walk);
    }
    MovePixels<Bytes, false>(s, d, words, dw, walk);
}

// 24 bits doubling: one 32-bit load and two overlapping 32-bit stores per
// source pixel; the last pixel is read and finished with three bytes.
void Double24(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw)
{
    for (std::int64_t x = 0; x < sw - 1; ++x) {
        const auto v = Load<std::uint32_t>(s + 3 * x);
        Store(d + 6 * x, v);
        Store(d + 6 * x + 3, v);
    }
    const std::uint32_t last = Load24(s + 3 * (sw - 1));
    Store(d + 6 * (sw - 1), last);
    Store24(d + 6 * (sw - 1) + 3, last);
}

// 32 bits doubling: each pixel pair is one 64-bit store.
void Double32(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw)
{
    for (std::int64_t x = 0; x < sw; ++x) {
        const std::uint64_t v = Load<std::uint32_t>(s + 4 * x);
        Store(d + 8 * x, v | v << 32);
    }
}

template <int Bits>
RowKernel PickKernel(ExtentRatio xClass)
{
    switch (xClass) {
    case ExtentRatio::Same:
        return &CopyRow<Bits>;
    case ExtentRatio::Double:
        if constexpr (Bits == 8 || Bits == 16)
            return &DoubleRow<Bits>;
        else
            return &EnlargeRow<Bits>;
    case ExtentRatio::Quadruple:
        if constexpr (Bits == 8)
            return &QuadrupleRow<Bits>;
        else
            return &EnlargeRow<Bits>;
    case ExtentRatio::Enlarge:
        return &EnlargeRow<Bits>;
    case ExtentRatio::Reduce:
    case ExtentRatio::Quarter:
    case ExtentRatio::Half:
        break;
    }
    return &ReduceRow<Bits>;
}

RowKernel PickKernel(int bits, ExtentRatio xClass)
{
    switch (bits) {
    case 8:
        return PickKernel<8>(xClass);
    case 16:
        return PickKernel<16>(xClass);
    case 24:
        return PickKernel<24>(xClass);
    default:
        return PickKernel<32>(xClass);
    }
}

}  // namespace

std::int64_t DibStride(const BITMAPINFOHEADER& header)
{
    return (std::int64_t{header.biWidth} * header.biBitCount + 31) / 32 * 4;
}

std::int64_t DibImageSize(const BITMAPINFOHEADER& header)
{
    if (header.biCompression == BI_RGB)
        return MultiplyClamped(DibStride(header), Rows(header));
    std::int64_t bits;
    if (!MultiplyChecked(std::int64_t{header.biBitCount} * header.biHeight, header.biWidth, bits))
        return MultiplyClamped(std::int64_t{header.biBitCount} * header.biHeight, header.biWidth);
    return bits / 8;
}

ExtentRatio ClassifyExtent(std::int32_t s, std::int32_t d)
{
    const std::int64_t S = s;
    const std::int64_t D = d;
    if (D == S)
        return ExtentRatio::Same;
    if (D > S) {
        if (D == 2 * S)
            return ExtentRatio::Double;
        if (D == 4 * S)
            return ExtentRatio::Quadruple;
        return ExtentRatio::Enlarge;
    }
    if (S == 2 * D)
        return ExtentRatio::Half;
    if (S == 4 * D)
        return ExtentRatio::Quarter;
    return ExtentRatio::Reduce;
}

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void CopyRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    const std::int32_t count = sw < dw ? sw : dw;
    if (count > 0)
        std::memcpy(destination, source, static_cast<std::size_t>(count) * (Bits / 8));
}

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void EnlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    if (sw <= 0 || dw <= 0)
        return;
    if (std::int64_t{dw} == 2 * std::int64_t{sw}) {
        if constexpr (Bits == 24) {
            Double24(source, destination, sw);
            return;
        } else if constexpr (Bits == 32) {
            Double32(source, destination, sw);
            return;
        }
    }
    WalkRow<Bits / 8>(source, destination, sw, dw, 0);
}

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void ReduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    // With fewer source than destination pixels the reducing walk would run
    // past the source row; that ratio belongs to EnlargeRow.
    if (sw <= 0 || dw <= 0 || sw < dw)
        return;
    WalkRow<Bits / 8>(source, destination, sw, dw, std::int64_t{dw} - 1);
}

template <int Bits>
    requires(Bits == 8 || Bits == 16)
void DoubleRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    if (sw <= 0 || std::int64_t{dw} != 2 * std::int64_t{sw})
        return;
    for (std::int32_t x = 0; x < sw; ++x) {
        if constexpr (Bits == 8)
            Store(destination + 2 * x, static_cast<std::uint16_t>(source[x] * 0x0101u));
        else
            Store(destination + 4 * x, Load<std::uint16_t>(source + 2 * x) * 0x00010001u);
    }
}

template <int Bits>
    requires(Bits == 8)
void QuadrupleRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    if (sw <= 0 || std::int64_t{dw} != 4 * std::int64_t{sw})
        return;
    for (std::int32_t x = 0; x < sw; ++x)
        Store(destination + 4 * x, source[x] * 0x01010101u);
}

template void CopyRow<8>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void CopyRow<16>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void CopyRow<24>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void CopyRow<32>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void EnlargeRow<8>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void EnlargeRow<16>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void EnlargeRow<24>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void EnlargeRow<32>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void ReduceRow<8>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void ReduceRow<16>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void ReduceRow<24>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void ReduceRow<32>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void DoubleRow<8>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void DoubleRow<16>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);
template void QuadrupleRow<8>(const std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t);

void EnlargeRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t sh,
                 std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride, std::ptrdiff_t destinationStride,
                 RowKernel kernel, int bits)
{
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || kernel == nullptr || bits <= 0)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(dw) * static_cast<std::size_t>(bits / 8);
    std::int64_t e = std::int64_t{dh} - 1;
    const std::uint8_t* lastDrawn = nullptr;
    // Offsets rather than advancing pointers: the walk may step past the last
    // row without forming an address outside the buffer.
    std::ptrdiff_t from = 0;
    std::ptrdiff_t to = 0;
    for (std::int32_t i = 0; i < dh; ++i, to += destinationStride) {
        std::uint8_t* row = destination + to;
        if (lastDrawn == nullptr) {
            kernel(source + from, row, sw, dw);
            lastDrawn = row;
        } else {
            std::memcpy(row, lastDrawn, rowBytes);
        }
        e -= sh;
        if (e < 0) {
            e += dh;
            from += sourceStride;
            lastDrawn = nullptr;
        }
    }
}

void ReduceRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t sh,
                std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride, std::ptrdiff_t destinationStride,
                RowKernel kernel, int bits)
{
    // With fewer source than destination rows the walk would run past the
    // source; that ratio belongs to EnlargeRows.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || sh < dh || kernel == nullptr || bits <= 0)
        return;
    // Stepping the source "until the counter goes negative" takes q = sh / dh
    // or q + 1 rows; it is taken as one step of q rows and one conditional
    // row, so a tall source costs no loop per skipped row.
    const std::int64_t q = sh / dh;
    const std::int64_t qdh = q * dh;
    const std::ptrdiff_t qStride = q * sourceStride;
    std::int64_t e = std::int64_t{sh} - 1;
    std::ptrdiff_t from = 0;
    std::ptrdiff_t to = 0;
    for (std::int32_t i = 0; i < dh; ++i, to += destinationStride) {
        kernel(source + from, destination + to, sw, dw);
        from += qStride;
        e -= qdh;
        if (e >= 0) {
            from += sourceStride;
            e -= dh;
        }
        e += sh;
    }
}

namespace {

// The fast paths handle exactly dw = 2 sw and dh = 2 sh, nothing else.
bool DoublesBoth(std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh)
{
    return sw > 0 && sh > 0 && std::int64_t{dw} == 2 * std::int64_t{sw} && std::int64_t{dh} == 2 * std::int64_t{sh};
}

}  // namespace

void DoubleBoth8(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t sh,
                 std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride, std::ptrdiff_t destinationStride)
{
    if (!DoublesBoth(sw, sh, dw, dh))
        return;
    for (std::int32_t r = 0; r < sh; ++r) {
        const std::uint8_t* s = source + std::ptrdiff_t{r} * sourceStride;
        std::uint8_t* d0 = destination + 2 * std::ptrdiff_t{r} * destinationStride;
        std::uint8_t* d1 = d0 + destinationStride;
        const auto address = reinterpret_cast<std::uintptr_t>(d0);
        std::int32_t x = 0;
        if (address & 1) {
            for (; x < sw; ++x) {
                const auto pair = static_cast<std::uint16_t>(s[x] * 0x0101u);
                Store(d0 + 2 * x, pair);
                Store(d1 + 2 * x, pair);
            }
            continue;
        }
        if (address & 2) {
            const auto pair = static_cast<std::uint16_t>(s[0] * 0x0101u);
            Store(d0, pair);
            Store(d1, pair);
            x = 1;
        }
        for (; x + 1 < sw; x += 2) {
            const std::uint32_t p0 = s[x];
            const std::uint32_t p1 = s[x + 1];
            std::uint32_t group;
            if constexpr (std::endian::native == std::endian::little)
                group = p0 * 0x0101u | p1 * 0x01010000u;
            else
                group = p0 * 0x01010000u | p1 * 0x0101u;
            Store(d0 + 2 * x, group);
            Store(d1 + 2 * x, group);
        }
        if (x < sw) {
            const auto pair = static_cast<std::uint16_t>(s[x] * 0x0101u);
            Store(d0 + 2 * x, pair);
            Store(d1 + 2 * x, pair);
        }
    }
}

void DoubleBoth16(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t sh,
                  std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride, std::ptrdiff_t destinationStride)
{
    if (!DoublesBoth(sw, sh, dw, dh))
        return;
    for (std::int32_t r = 0; r < sh; ++r) {
        const std::uint8_t* s = source + std::ptrdiff_t{r} * sourceStride;
        std::uint8_t* d0 = destination + 2 * std::ptrdiff_t{r} * destinationStride;
        std::uint8_t* d1 = d0 + destinationStride;
        for (std::int32_t x = 0; x < sw; ++x) {
            const std::uint32_t pair = Load<std::uint16_t>(s + 2 * x) * 0x00010001u;
            Store(d0 + 4 * x, pair);
            Store(d1 + 4 * x, pair);
        }
    }
}

namespace {

struct Rect {
    std::int32_t x, y, w, h;
};

// Both frames share a depth that is drawn, and both images can be touched.
bool Drawable(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
              const BITMAPINFOHEADER& destinationHeader, const std::uint8_t* destinationBits)
{
    const int bits = sourceHeader.biBitCount;
    return destinationHeader.biBitCount == bits && SupportedDepth(bits) &&
           ImageSpan(sourceHeader, sourceBits) > 0 && ImageSpan(destinationHeader, destinationBits) > 0;
}

std::uint8_t* PixelAt(std::uint8_t* bits, std::ptrdiff_t stride, int bytes, std::int32_t x, std::int32_t y)
{
    return bits + y * stride + std::ptrdiff_t{x} * bytes;
}

const std::uint8_t* PixelAt(const std::uint8_t* bits, std::ptrdiff_t stride, int bytes, std::int32_t x,
                            std::int32_t y)
{
    return bits + y * stride + std::ptrdiff_t{x} * bytes;
}

// Scales `from` onto `to`, both checked to lie inside drawable frames.
void ScaleRect(const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, Rect to,
               const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits, Rect from)
{
    const int bits = sourceHeader.biBitCount;
    const int bytes = bits / 8;
    const auto sourceStride = static_cast<std::ptrdiff_t>(DibStride(sourceHeader));
    const auto destinationStride = static_cast<std::ptrdiff_t>(DibStride(destinationHeader));
    const std::uint8_t* source = PixelAt(sourceBits, sourceStride, bytes, from.x, from.y);
    std::uint8_t* destination = PixelAt(destinationBits, destinationStride, bytes, to.x, to.y);

    const ExtentRatio yClass = ClassifyExtent(from.h, to.h);
    const ExtentRatio xClass = ClassifyExtent(from.w, to.w);
    if (xClass == ExtentRatio::Double && yClass == ExtentRatio::Double) {
        if (bits == 8) {
            DoubleBoth8(source, destination, from.w, from.h, to.w, to.h, sourceStride, destinationStride);
            return;
        }
        if (bits == 16) {
            DoubleBoth16(source, destination, from.w, from.h, to.w, to.h, sourceStride, destinationStride);
            return;
        }
    }
    const RowKernel kernel = PickKernel(bits, xClass);
    switch (yClass) {
    case ExtentRatio::Same:
    case ExtentRatio::Double:
    case ExtentRatio::Quadruple:
    case ExtentRatio::Enlarge:
        EnlargeRows(source, destination, from.w, from.h, to.w, to.h, sourceStride, destinationStride, kernel, bits);
        break;
    case ExtentRatio::Reduce:
    case ExtentRatio::Quarter:
    case ExtentRatio::Half:
        ReduceRows(source, destination, from.w, from.h, to.w, to.h, sourceStride, destinationStride, kernel, bits);
        break;
    }
}

// The source at scale 1 centred on the destination (positive extents):
// where it lands and which part of it is kept. Halving rounds toward minus
// infinity, so an odd border or cut puts the extra pixel on the right and the
// extra row on the higher memory rows.
void CenterRects(const BITMAPINFOHEADER& sourceHeader, const BITMAPINFOHEADER& destinationHeader, Rect& from,
                 Rect& to)
{
    const std::int64_t sw = sourceHeader.biWidth, sh = sourceHeader.biHeight;
    const std::int64_t dw = destinationHeader.biWidth, dh = destinationHeader.biHeight;
    const std::int64_t xOffset = (dw - sw) >> 1;
    const std::int64_t yOffset = (dh - sh) >> 1;
    const auto columns = static_cast<std::int32_t>(xOffset >= 0 ? sw : dw);
    const auto rows = static_cast<std::int32_t>(yOffset >= 0 ? sh : dh);
    from = {static_cast<std::int32_t>(xOffset >= 0 ? 0 : -xOffset),
            static_cast<std::int32_t>(yOffset >= 0 ? 0 : -yOffset), columns, rows};
    to = {static_cast<std::int32_t>(xOffset >= 0 ? xOffset : 0), static_cast<std::int32_t>(yOffset >= 0 ? yOffset : 0),
          columns, rows};
}

void CopyRect(const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, Rect to,
              const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits, Rect from)
{
    const int bytes = sourceHeader.biBitCount / 8;
    const auto sourceStride = static_cast<std::ptrdiff_t>(DibStride(sourceHeader));
    const auto destinationStride = static_cast<std::ptrdiff_t>(DibStride(destinationHeader));
    const std::uint8_t* source = PixelAt(sourceBits, sourceStride, bytes, from.x, from.y);
    std::uint8_t* destination = PixelAt(destinationBits, destinationStride, bytes, to.x, to.y);
    const auto rowBytes = static_cast<std::size_t>(to.w) * static_cast<std::size_t>(bytes);
    for (std::int32_t r = 0; r < to.h; ++r)
        std::memcpy(destination + r * destinationStride, source + r * sourceStride, rowBytes);
}

// The rectangles of a scaling stretch mode (positive extents). A band that
// truncates to 0 comes back with a zero extent.
void ScaleRects(const BITMAPINFOHEADER& sourceHeader, const BITMAPINFOHEADER& destinationHeader,
                std::int32_t stretchMode, Rect& from, Rect& to)
{
    const std::int32_t sw = sourceHeader.biWidth, sh = sourceHeader.biHeight;
    const std::int32_t dw = destinationHeader.biWidth, dh = destinationHeader.biHeight;
    from = {0, 0, sw, sh};
    to = {0, 0, dw, dh};
    if (stretchMode != RESIZEF_PRESERVEASPECTRATIO && stretchMode != RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX)
        return;
    const double heightRatio = static_cast<double>(dh) / sh;
    const double widthRatio = static_cast<double>(dw) / sw;
    if (heightRatio == widthRatio)
        return;
    // A ratio that compares smaller in double precision is smaller in exact
    // arithmetic too, so every band and cut below lies inside its frame.
    if (stretchMode == RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX) {
        if (heightRatio < widthRatio) {
            const auto h = static_cast<std::int32_t>(std::int64_t{sw} * dh / dw);
            from = {0, (sh - h) / 2, sw, h};
        } else {
            const auto w = static_cast<std::int32_t>(std::int64_t{sh} * dw / dh);
            from = {(sw - w) / 2, 0, w, sh};
        }
    } else {
        if (heightRatio < widthRatio) {
            const auto w = static_cast<std::int32_t>(std::int64_t{dh} * sw / sh);
            to = {(dw - w) / 2, 0, w, dh};
        } else {
            const auto h = static_cast<std::int32_t>(std::int64_t{dw} * sh / sw);
            to = {0, (dh - h) / 2, dw, h};
        }
    }
}

// Zeroes every byte of the image outside `covered` (row padding included):
// the bytes before its first pixel, the gap from the end of each of its rows
// to the start of the next, and the bytes after its last pixel.
void ClearAround(const BITMAPINFOHEADER& header, std::uint8_t* bits, std::int64_t span, Rect covered)
{
    const auto stride = static_cast<std::ptrdiff_t>(DibStride(header));
    const int bytes = header.biBitCount / 8;
    const std::ptrdiff_t first = covered.y * stride + std::ptrdiff_t{covered.x} * bytes;
    const std::ptrdiff_t width = std::ptrdiff_t{covered.w} * bytes;
    const std::ptrdiff_t last =
        (covered.y + std::ptrdiff_t{covered.h} - 1) * stride + std::ptrdiff_t{covered.x} * bytes + width;
    std::memset(bits, 0, static_cast<std::size_t>(first));
    if (stride > width) {
        for (std::ptrdiff_t gap = first + width; gap < last; gap += stride)
            std::memset(bits + gap, 0, static_cast<std::size_t>(stride - width));
    }
    std::memset(bits + last, 0, static_cast<std::size_t>(span - last));
}

}  // namespace

void StretchRect(const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, std::int32_t dx,
                 std::int32_t dy, std::int32_t dw, std::int32_t dh, const BITMAPINFOHEADER& sourceHeader,
                 const std::uint8_t* sourceBits, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh)
{
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    if (!Inside(destinationHeader, dx, dy, dw, dh) || !Inside(sourceHeader, sx, sy, sw, sh))
        return;
    if (!Drawable(sourceHeader, sourceBits, destinationHeader, destinationBits))
        return;
    ScaleRect(destinationHeader, destinationBits, {dx, dy, dw, dh}, sourceHeader, sourceBits, {sx, sy, sw, sh});
}

void CenterCopy(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
                const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits)
{
    if (sourceHeader.biWidth <= 0 || sourceHeader.biHeight <= 0 || destinationHeader.biWidth <= 0 ||
        destinationHeader.biHeight <= 0)
        return;
    if (!Drawable(sourceHeader, sourceBits, destinationHeader, destinationBits))
        return;
    Rect from, to;
    CenterRects(sourceHeader, destinationHeader, from, to);
    CopyRect(destinationHeader, destinationBits, to, sourceHeader, sourceBits, from);
}

void DrawFrame(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
               const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, std::int32_t stretchMode)
{
    const std::int64_t span = ImageSpan(destinationHeader, destinationBits);
    if (span < 0)
        return;

    // The image is the cleared frame with the picture drawn over it. Only the
    // bytes the picture leaves uncovered are cleared, so no byte is written
    // twice; when nothing is drawn that is the whole image.
    const bool draws = sourceHeader.biWidth > 0 && sourceHeader.biHeight > 0 && destinationHeader.biWidth > 0 &&
                       destinationHeader.biHeight > 0 &&
                       Drawable(sourceHeader, sourceBits, destinationHeader, destinationBits);
    Rect from{}, to{};
    if (draws) {
        if (stretchMode == RESIZEF_CROP)
            CenterRects(sourceHeader, destinationHeader, from, to);
        else
            ScaleRects(sourceHeader, destinationHeader, stretchMode, from, to);
    }
    if (from.w <= 0 || from.h <= 0 || to.w <= 0 || to.h <= 0) {
        if (span > 0)
            std::memset(destinationBits, 0, static_cast<std::size_t>(span));
        return;
    }
    ClearAround(destinationHeader, destinationBits, span, to);
    if (stretchMode == RESIZEF_CROP)
        CopyRect(destinationHeader, destinationBits, to, sourceHeader, sourceBits, from);
    else
        ScaleRect(destinationHeader, destinationBits, to, sourceHeader, sourceBits, from);
}

}  // namespace stavrel
