// The pixel engine of the resizing filter: draws one uncompressed RGB frame
// into another frame of another size by pixel replication (enlarging) and
// pixel decimation (reducing), driven by integer error counters.
//
// A frame is a pair (BITMAPINFOHEADER, byte pointer to its pixels). Rows are
// addressed in memory order: row r starts at bits + r * DibStride(header), and
// every rectangle, offset and centring below counts rows that way (for a
// positive biHeight memory row 0 is the bottom row of the picture). Pixels are
// opaque units of 1, 2, 3 or 4 bytes; both frames of a call have the same bit
// depth and nothing ever converts between depths.
//
// Nothing here has state, allocates, or takes a lock; every routine may run on
// any thread at once as long as the destination buffers differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace stavrel {

// The bitmap header of an uncompressed frame, in the platform's exact 40-byte
// layout (it is embedded at offset 48 of a VIDEOINFOHEADER).
struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;       // pixels
    std::int32_t biHeight;      // rows; positive means bottom-up
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;   // 8, 16, 24 or 32 are drawn; anything else draws nothing
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(std::is_standard_layout_v<BITMAPINFOHEADER>);
static_assert(std::is_trivially_copyable_v<BITMAPINFOHEADER>);

inline constexpr std::uint32_t BI_RGB = 0;

// Bytes one row occupies: the row's bits rounded up to whole 32-bit words.
// Computed in 64 bits, so it never overflows; it is 0 or negative for a width
// of 0 or below.
std::int64_t DibStride(const BITMAPINFOHEADER& header);

// Bytes of the image: DibStride * |biHeight| for BI_RGB, otherwise
// biBitCount * biHeight * biWidth / 8 (truncating). The exact value, clamped
// to the int64_t range; it may be 0 or negative for a degenerate header and
// may exceed 32 bits, so a caller storing it into biSizeImage checks first.
std::int64_t DibImageSize(const BITMAPINFOHEADER& header);

// The editing services' stretch modes. Any other value draws as stretch.
inline constexpr std::int32_t RESIZEF_STRETCH = 0;
inline constexpr std::int32_t RESIZEF_CROP = 1;
inline constexpr std::int32_t RESIZEF_PRESERVEASPECTRATIO = 2;
inline constexpr std::int32_t RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX = 3;

// How a destination extent D relates to the matching source extent S.
enum class ExtentRatio : int {
    Same = 1,       // D = S
    Double = 2,     // D = 2S
    Quadruple = 3,  // D = 4S
    Enlarge = 4,    // D > S otherwise
    Reduce = 5,     // D < S otherwise
    Quarter = 6,    // S = 4D
    Half = 7,       // S = 2D
};

ExtentRatio ClassifyExtent(std::int32_t s, std::int32_t d);

// Draws the source into the destination according to stretchMode over a
// cleared image: every byte of the destination image (DibStride * |biHeight|
// bytes, row padding included) that the picture does not cover ends up zero,
// which is black for RGB frames and fills every border. Draws nothing more
// when an extent is zero or negative, the bit depths differ or are not 8, 16,
// 24 or 32. The buffers must hold DibImageSize bytes of their headers. A frame
// whose rows do not fit in its DibImageSize (a non-BI_RGB header), or whose
// image is 4 GiB or more (too large for the 32-bit image-size field, so no
// buffer was made for it), is not touched: such a destination is left
// unwritten and such a source is not read.
void DrawFrame(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
               const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits,
               std::int32_t stretchMode);

// Scales the source rectangle (sx, sy, sw x sh) onto the destination rectangle
// (dx, dy, dw x dh), positions in pixels and memory rows. Writes only the
// destination rectangle's pixels. Draws nothing when the bit counts differ or
// are unsupported, an extent is not positive, or a rectangle does not lie
// inside its frame, and touches no frame DrawFrame would refuse.
void StretchRect(const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits,
                 std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
                 const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
                 std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh);

// The RESIZEF_CROP drawing: the source at scale 1, centred on the destination
// and cut where it is larger. Writes only the covered pixels (the border is
// what the caller cleared). Draws nothing when the bit counts differ or are
// unsupported, or an extent is not positive, and touches no frame DrawFrame
// would refuse.
void CenterCopy(const BITMAPINFOHEADER& sourceHeader, const std::uint8_t* sourceBits,
                const BITMAPINFOHEADER& destinationHeader, std::uint8_t* destinationBits);

// Row kernels: sw source pixels in at `source`, dw destination pixels out at
// `destination`, a pixel being Bits/8 bytes. They read only the sw source
// pixels and write only the dw destination pixels.
//   CopyRow       dw = sw: a byte copy.
//   EnlargeRow    destination pixel i shows source pixel floor(i * sw / dw); for
//                 sw <= dw (at 24 and 32 bits also doubling and quadrupling).
//   ReduceRow     sw >= dw: destination pixel i shows source pixel ceil(i * sw / dw);
//                 with sw < dw it draws nothing.
//   DoubleRow     dw = 2 sw, each source pixel written twice in one store.
//   QuadrupleRow  dw = 4 sw, each source pixel written four times in one store.
//                 Both draw nothing for any other dw.
// DoubleRow and QuadrupleRow give exactly what EnlargeRow gives; they exist for
// speed.
using RowKernel = void (*)(const std::uint8_t* source, std::uint8_t* destination,
                           std::int32_t sw, std::int32_t dw);

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void CopyRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
             std::int32_t dw);

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void EnlargeRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                std::int32_t dw);

template <int Bits>
    requires(Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)
void ReduceRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
               std::int32_t dw);

template <int Bits>
    requires(Bits == 8 || Bits == 16)
void DoubleRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
               std::int32_t dw);

template <int Bits>
    requires(Bits == 8)
void QuadrupleRow(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                  std::int32_t dw);

// Row drivers; `kernel` draws one row of sw -> dw pixels of `bits` bits.
// EnlargeRows (dh >= sh): destination row i shows source row floor(i * sh / dh);
// a repeated row is a byte copy of the row already drawn.
// ReduceRows (dh <= sh): destination row i shows source row ceil(i * sh / dh);
// skipped source rows are never read; with sh < dh it draws nothing.
void EnlargeRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                 std::int32_t sh, std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride,
                 std::ptrdiff_t destinationStride, RowKernel kernel, int bits);
void ReduceRows(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                std::int32_t sh, std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride,
                std::ptrdiff_t destinationStride, RowKernel kernel, int bits);

// Doubling in both directions (dw = 2 sw, dh = 2 sh) at 8 and 16 bits: every
// source pixel becomes a 2 x 2 block, both destination rows written in one
// pass. The same bytes as DoubleRow driven by EnlargeRows. Other extents draw
// nothing.
void DoubleBoth8(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                 std::int32_t sh, std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride,
                 std::ptrdiff_t destinationStride);
void DoubleBoth16(const std::uint8_t* source, std::uint8_t* destination, std::int32_t sw,
                  std::int32_t sh, std::int32_t dw, std::int32_t dh, std::ptrdiff_t sourceStride,
                  std::ptrdiff_t destinationStride);

}  // namespace stavrel
