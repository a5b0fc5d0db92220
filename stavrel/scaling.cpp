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
    if (static_cast<std::uint64_t>(span) > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) ||
        reinterpret_cast<std::uintptr_t>(bits) > std::numeric_limits<std::uintptr_t>::max() - static_cast<std::uint64_t>(span))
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

// Every mask below is all ones when a counter went negative, else zero; the
// counters stay branch-free so that irregular ratios cost no mispredictions.
inline std::int64_t NegativeMask(std::int64_t v)
{
    return v >> 63;
}

// The error-counter enlarging loop for any pixel size and any ratio.
template <int Bytes>
void EnlargeGeneric(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw, std::int64_t dw)
{
    std::int64_t e = dw - 1;
    std::ptrdiff_t from = 0;
    for (std::int64_t i = 0; i < dw; ++i) {
        CopyPixel<Bytes>(d + i * Bytes, s + from);
        e -= sw;
        const std::int64_t wrapped = NegativeMask(e);
        e += dw & wrapped;
        from += Bytes & wrapped;
    }
}

// 24 bits, 1 <= sw <= dw. Pixels are moved as overlapping 32-bit words: the
// fourth byte written lands on the next destination pixel, which is written
// right after. Only the last destination pixel is stored as three bytes, and
// only pixels before the last source pixel are loaded as four, so neither row
// is overrun.
void Enlarge24(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw, std::int64_t dw)
{
    const std::uint32_t lastPixel = Load24(s + 3 * (sw - 1));
    if (dw == 2 * sw) {
        for (std::int64_t x = 0; x < sw - 1; ++x) {
            const auto v = Load<std::uint32_t>(s + 3 * x);
            Store(d + 6 * x, v);
            Store(d + 6 * x + 3, v);
        }
        Store(d + 6 * (sw - 1), lastPixel);
        Store24(d + 6 * (sw - 1) + 3, lastPixel);
        return;
    }
    // Destination pixels [0, head) show source pixels before the last one.
    const std::int64_t head = ((sw - 1) * dw + sw - 1) / sw;
    std::int64_t e = dw - 1;
    std::ptrdiff_t from = 0;
    for (std::int64_t i = 0; i < head; ++i) {
        Store(d + 3 * i, Load<std::uint32_t>(s + from));
        e -= sw;
        const std::int64_t wrapped = NegativeMask(e);
        e += dw & wrapped;
        from += 3 & wrapped;
    }
    for (std::int64_t i = head; i < dw - 1; ++i)
        Store(d + 3 * i, lastPixel);
    Store24(d + 3 * (dw - 1), lastPixel);
}

// 32 bits doubling: each pixel pair is one 64-bit store.
void Double32(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw)
{
    for (std::int64_t x = 0; x < sw; ++x) {
        const std::uint64_t v = Load<std::uint32_t>(s + 4 * x);
        Store(d + 8 * x, v | v << 32);
    }
}

// The reducing loop, sw >= dw >= 1. Stepping the source "until the counter
// goes negative" takes q = sw / dw or q + 1 steps per destination pixel; it is
// done as one step of q (pre-multiplied) plus one conditional step, so there
// is neither an inner loop nor a division per pixel.
template <int Bytes>
void ReduceCounted(const std::uint8_t* s, std::uint8_t* d, std::int64_t sw, std::int64_t dw)
{
    const std::int64_t q = sw / dw;
    const std::int64_t qdw = q * dw;
    const std::ptrdiff_t qStep = q * Bytes;
    std::int64_t e = sw - 1;
    std::ptrdiff_t from = 0;
    // At 24 bits every pixel but the last moves as an overlapping 32-bit word:
    // source pixel indices strictly increase, so all but the last pixel read
    // come before the last source pixel.
    const std::int64_t wordPixels = Bytes == 3 ? dw - 1 : 0;
    std::int64_t i = 0;
    for (; i < wordPixels; ++i) {
        Store(d + 3 * i, Load<std::uint32_t>(s + from));
        e -= qdw;
        const std::int64_t stayed = ~NegativeMask(e);
        e -= dw & stayed;
        e += sw;
        from += qStep + (Bytes & stayed);
    }
    for (; i < dw; ++i) {
        CopyPixel<Bytes>(d + Bytes * i, s + from);
        e -= qdw;
        const std::int64_t stayed = ~NegativeMask(e);
        e -= dw & stayed;
        e += sw;
        from += qStep + (Bytes & stayed);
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
    if constexpr (Bits == 24) {
        if (sw <= dw) {
            Enlarge24(source, destination, sw, dw);
            return;
        }
    } else if constexpr (Bits == 32) {
        if (std::int64_t{dw} == 2 * std::int64_t{sw}) {
            Double32(source, destination, sw);
            return;
        }
    }
    EnlargeGeneric<Bits / 8>(source, destination, sw, dw);
}

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void ReduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t dw)
{
    // With fewer source than destination pixels the reducing walk would run
    // past the source row; that ratio belongs to EnlargeRow.
    if (sw <= 0 || dw <= 0 || sw < dw)
        return;
    ReduceCounted<Bits / 8>(source, destination, sw, dw);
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
    std::int64_t e = std::int64_t{sh} - 1;
    std::ptrdiff_t from = 0;
    std::ptrdiff_t to = 0;
    for (std::int32_t i = 0; i < dh; ++i, to += destinationStride) {
        kernel(source + from, destination + to, sw, dw);
        do {
            from += sourceStride;
            e -= dh;
        } while (e >= 0);
        e += sh;
    }
}

void DoubleBoth8(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw, std::int32_t sh,
                 std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride, std::ptrdiff_t destinationStride)
{
    if (sw <= 0 || sh <= 0 || std::int64_t{dw} != 2 * std::int64_t{sw} || std::int64_t{dh} != 2 * std::int64_t{sh})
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
    if (sw <= 0 || sh <= 0 || std::int64_t{dw} != 2 * std::int64_t{sw} || std::int64_t{dh} != 2 * std::int64_t{sh})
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

void StretchRect(const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, std::int32_t dx,
                 std::int32_t dy, std::int32_t dw, std::int32_t dh, const BITMAPINFOHEADER& sourceHeader,
                 const std::uint8_t* sourceBits, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh)
{
    const int bits = sourceHeader.biBitCount;
    if (destinationHeader.biBitCount != bits || !SupportedDepth(bits))
        return;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    if (!Inside(destinationHeader, dx, dy, dw, dh) || !Inside(sourceHeader, sx, sy, sw, sh))
        return;
    if (ImageSpan(destinationHeader, destinationBits) <= 0 || ImageSpan(sourceHeader, sourceBits) <= 0)
        return;

    const int bytes = bits / 8;
    const auto sourceStride = static_cast<std::ptrdiff_t>(DibStride(sourceHeader));
    const auto destinationStride = static_cast<std::ptrdiff_t>(DibStride(destinationHeader));
    const std::uint8_t* source = sourceBits + sy * sourceStride + std::ptrdiff_t{sx} * bytes;
    std::uint8_t* destination = destinationBits + dy * destinationStride + std::ptrdiff_t{dx} * bytes;

    const ExtentRatio yClass = ClassifyExtent(sh, dh);
    const ExtentRatio xClass = ClassifyExtent(sw, dw);
    if (xClass == ExtentRatio::Double && yClass == ExtentRatio::Double) {
        if (bits == 8) {
            DoubleBoth8(source, destination, sw, sh, dw, dh, sourceStride, destinationStride);
            return;
        }
        if (bits == 16) {
            DoubleBoth16(source, destination, sw, sh, dw, dh, sourceStride, destinationStride);
            return;
        }
    }
    const RowKernel kernel = PickKernel(bits, xClass);
    switch (yClass) {
    case ExtentRatio::Same:
    case ExtentRatio::Double:
    case ExtentRatio::Quadruple:
    case ExtentRatio::Enlarge:
        EnlargeRows(source, destination, sw, sh, dw, dh, sourceStride, destinationStride, kernel, bits);
        break;
    case ExtentRatio::Reduce:
    case ExtentRatio::Quarter:
    case ExtentRatio::Half:
        ReduceRows(source, destination, sw, sh, dw, dh, sourceStride, destinationStride, kernel, bits);
        break;
    }
}

void CenterCopy(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
                const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits)
{
    const int bits = sourceHeader.biBitCount;
    if (destinationHeader.biBitCount != bits || !SupportedDepth(bits))
        return;
    const std::int64_t sw = sourceHeader.biWidth;
    const std::int64_t sh = sourceHeader.biHeight;
    const std::int64_t dw = destinationHeader.biWidth;
    const std::int64_t dh = destinationHeader.biHeight;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    if (ImageSpan(destinationHeader, destinationBits) <= 0 || ImageSpan(sourceHeader, sourceBits) <= 0)
        return;

    // Halving rounds toward minus infinity, so an odd border or cut puts the
    // extra pixel on the right and the extra row on the higher memory rows.
    const std::int64_t xOffset = (dw - sw) >> 1;
    const std::int64_t yOffset = (dh - sh) >> 1;
    const std::int64_t toColumn = xOffset >= 0 ? xOffset : 0;
    const std::int64_t fromColumn = xOffset >= 0 ? 0 : -xOffset;
    const std::int64_t columns = xOffset >= 0 ? sw : dw;
    const std::int64_t toRow = yOffset >= 0 ? yOffset : 0;
    const std::int64_t fromRow = yOffset >= 0 ? 0 : -yOffset;
    const std::int64_t rows = yOffset >= 0 ? sh : dh;

    const int bytes = bits / 8;
    const auto sourceStride = static_cast<std::ptrdiff_t>(DibStride(sourceHeader));
    const auto destinationStride = static_cast<std::ptrdiff_t>(DibStride(destinationHeader));
    const std::uint8_t* source = sourceBits + fromRow * sourceStride + fromColumn * bytes;
    std::uint8_t* destination = destinationBits + toRow * destinationStride + toColumn * bytes;
    const auto rowBytes = static_cast<std::size_t>(columns * bytes);
    for (std::int64_t r = 0; r < rows; ++r)
        std::memcpy(destination + r * destinationStride, source + r * sourceStride, rowBytes);
}

void DrawFrame(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
               const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits, std::int32_t stretchMode)
{
    const std::int64_t span = ImageSpan(destinationHeader, destinationBits);
    if (span < 0)
        return;
    if (span > 0)
        std::memset(destinationBits, 0, static_cast<std::size_t>(span));

    const std::int32_t sw = sourceHeader.biWidth;
    const std::int32_t sh = sourceHeader.biHeight;
    const std::int32_t dw = destinationHeader.biWidth;
    const std::int32_t dh = destinationHeader.biHeight;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;

    if (stretchMode == RESIZEF_CROP) {
        CenterCopy(sourceHeader, sourceBits, destinationHeader, destinationBits);
        return;
    }
    if (stretchMode == RESIZEF_PRESERVEASPECTRATIO || stretchMode == RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX) {
        const double heightRatio = static_cast<double>(dh) / sh;
        const double widthRatio = static_cast<double>(dw) / sw;
        // A ratio that compares smaller in double precision is smaller in
        // exact arithmetic too, so every band or cut below lies inside its
        // frame; a band that truncates to 0 draws nothing.
        if (heightRatio != widthRatio) {
            if (stretchMode == RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX) {
                if (heightRatio < widthRatio) {
                    const auto h = static_cast<std::int32_t>(std::int64_t{sw} * dh / dw);
                    StretchRect(destinationHeader, destinationBits, 0, 0, dw, dh, sourceHeader, sourceBits, 0,
                                (sh - h) / 2, sw, h);
                } else {
                    const auto w = static_cast<std::int32_t>(std::int64_t{sh} * dw / dh);
                    StretchRect(destinationHeader, destinationBits, 0, 0, dw, dh, sourceHeader, sourceBits,
                                (sw - w) / 2, 0, w, sh);
                }
            } else {
                if (heightRatio < widthRatio) {
                    const auto w = static_cast<std::int32_t>(std::int64_t{dh} * sw / sh);
                    StretchRect(destinationHeader, destinationBits, (dw - w) / 2, 0, w, dh, sourceHeader,
                                sourceBits, 0, 0, sw, sh);
                } else {
                    const auto h = static_cast<std::int32_t>(std::int64_t{dw} * sh / sw);
                    StretchRect(destinationHeader, destinationBits, 0, (dh - h) / 2, dw, h, sourceHeader,
                                sourceBits, 0, 0, sw, sh);
                }
            }
            return;
        }
    }
    StretchRect(destinationHeader, destinationBits, 0, 0, dw, dh, sourceHeader, sourceBits, 0, 0, sw, sh);
}

}  // namespace stavrel
