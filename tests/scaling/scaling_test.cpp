// The scaling kernels against a plain per-pixel reference written from the
// mapping rules, the worked positions of the stretch modes, the fast paths
// against the general path, and guards: canary bytes around every destination
// and sources placed flush against inaccessible pages, so a stray write shows
// as a changed canary and a stray read as a crash.
#include "scaling.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using stavrel::BITMAPINFOHEADER;
using std::int32_t;
using std::int64_t;
using std::uint8_t;

// The depths the reference draws. Tests that loop over kDepths run each of them.
constexpr int kDepths[] = {8, 16, 24, 32};
// Fills the margins around every destination. A changed byte there means a write outside the
// image.
constexpr uint8_t kCanary = 0xA5;
// Differs from 0, so a test can tell a byte DrawFrame cleared from a byte nothing wrote.
constexpr uint8_t kStale = 0xCD;  // what a destination holds before a draw

// Builds a minimal header: one plane and the given size, depth and compression, with every other
// field zero. Stride and size then follow from these values alone.
BITMAPINFOHEADER Header(int32_t width, int32_t height, int bits, std::uint32_t compression = stavrel::BI_RGB)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bits);
    h.biCompression = compression;
    return h;
}

// Bytes the rows of a well-formed header span.
size_t Span(const BITMAPINFOHEADER& h)
{
    const int64_t stride = stavrel::DibStride(h);
    // Top-down images have a negative height, and its magnitude is the row count.
    const int64_t rows = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    // A zero or negative stride, which a width of 0 or less gives, spans nothing. Compression is
    // ignored: 3 pixels of 24 bits have a 12-byte stride, so 5 rows span 60 bytes.
    return stride > 0 ? static_cast<size_t>(stride * rows) : 0;
}

// A byte pattern in which neighbouring pixels and rows differ.
uint8_t PatternByte(size_t offset, unsigned seed)
{
    // Folds two high slices of an offset-and-seed product into one byte. Nearby offsets therefore
    // get differing bytes, and a different seed gives a different pattern.
    std::uint32_t v = static_cast<std::uint32_t>(offset) * 2654435761u + seed * 40503u;
    return static_cast<uint8_t>(v >> 24 ^ v >> 13);
}

// A buffer with canary bytes on both sides of its image.
class CanaryBuffer {
public:
    // Lays out a 64-byte canary margin, then size bytes of image, then a second margin. The image
    // starts as fill, which is kStale unless a value is given.
    explicit CanaryBuffer(size_t size, uint8_t fill = kStale) : size_(size), storage_(size + 2 * kMargin, kCanary)
    {
        std::fill(storage_.begin() + kMargin, storage_.end() - kMargin, fill);
    }
    // Points past the front margin at the image. Kernels under test receive this pointer.
    uint8_t* bits() { return storage_.data() + kMargin; }
    const uint8_t* bits() const { return storage_.data() + kMargin; }
    // Copies only the image, so comparisons leave out the margins, which CanariesIntact checks on
    // its own.
    std::vector<uint8_t> Image() const { return {bits(), bits() + size_}; }
    bool CanariesIntact() const
    {
        return std::all_of(storage_.begin(), storage_.begin() + kMargin, [](uint8_t b) { return b == kCanary; }) &&
               std::all_of(storage_.end() - kMargin, storage_.end(), [](uint8_t b) { return b == kCanary; });
    }

private:
    // A stray write that lands within 64 bytes of either end of the image changes a canary.
    static constexpr size_t kMargin = 64;
    size_t size_;
    std::vector<uint8_t> storage_;
};

// Read-write memory between two inaccessible pages. Data placed at the front
// or the back touches a page that faults on any access.
class GuardedRegion {
public:
    // Maps the capacity, rounded up to whole pages, plus one page on each side. It then makes the
    // two outer pages inaccessible, so the usable part touches a guard at both ends.
    explicit GuardedRegion(size_t capacity)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, a capacity of 1 gives 4096 usable bytes.
        usable_ = (capacity + page_ - 1) / page_ * page_;
        length_ = usable_ + 2 * page_;
        void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + usable_, page_, PROT_NONE);
    }
    // Unmaps both guards and the usable part in one call.
    ~GuardedRegion() { munmap(base_, length_); }
    // Copying is deleted because two owners would unmap the same pages twice.
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // Start of the usable part. A read one byte before it faults.
    uint8_t* Front() { return base_ + page_; }
    // Place for size bytes that end at the rear guard, so a read one byte past them faults.
    // Back(0) points at the guard itself.
    uint8_t* Back(size_t size) { return base_ + page_ + usable_ - size; }
    size_t capacity() const { return usable_; }

private:
    size_t page_ = 0;
    size_t usable_ = 0;
    size_t length_ = 0;
    uint8_t* base_ = nullptr;
};

// A source frame with patterned bytes (padding included), placed in a guarded
// region flush against its front or back guard.
class GuardedSource {
public:
    // Sizes the region for at least one byte, because Span is 0 for headers without valid rows.
    // The constructor then fills the whole span with the pattern.
    GuardedSource(const BITMAPINFOHEADER& header, bool atBack, unsigned seed = 1)
        : header_(header), region_(std::max<size_t>(Span(header), 1))
    {
        const size_t span = Span(header);
        bits_ = atBack ? region_.Back(span) : region_.Front();
        for (size_t i = 0; i < span; ++i)
            bits_[i] = PatternByte(i, seed);
        // Snapshot that Unchanged compares with, to catch any write into the source.
        copy_.assign(bits_, bits_ + span);
    }
    const BITMAPINFOHEADER& header() const { return header_; }
    const uint8_t* bits() const { return bits_; }
    uint8_t* mutableBits() { return bits_; }
    bool Unchanged() const { return std::equal(copy_.begin(), copy_.end(), bits_); }

private:
    // Kept so tests can pass the same header that sized and placed the bytes.
    BITMAPINFOHEADER header_;
    GuardedRegion region_;
    uint8_t* bits_ = nullptr;
    std::vector<uint8_t> copy_;
};

// ---------------------------------------------------------------------------
// The reference: every destination pixel computed on its own from the rules.

// Which source index destination index i shows: floor(i*s/d) when enlarging
// (or equal), ceil(i*s/d) when reducing.
int64_t MapIndex(int64_t i, int64_t s, int64_t d)
{
    // Worked: 7 to 3 rounds up and gives 0, (7+2)/3 = 3 and (14+2)/3 = 5. 3 to 7 rounds down and
    // gives 0, 0, 0, 1, 1, 2, 2.
    return d >= s ? i * s / d : (i * s + d - 1) / d;
}

struct Rect {
    int64_t x, y, w, h;
};

// Fills rectangle to pixel by pixel, taking the source row and column that MapIndex picks inside
// rectangle from, and writes through the destination stride. Empty rectangles draw nothing. No
// bounds are checked, so callers pass rectangles that lie inside both frames.
void ReferenceStretch(const BITMAPINFOHEADER& sh, const uint8_t* sb, Rect from, const BITMAPINFOHEADER& dh,
                      std::vector<uint8_t>& out, Rect to)
{
    if (from.w <= 0 || from.h <= 0 || to.w <= 0 || to.h <= 0)
        return;
    // Whole bytes per pixel. Callers pass only 8 to 32 bits, and the destination has the source's
    // depth.
    const int bytes = sh.biBitCount / 8;
    const int64_t ss = stavrel::DibStride(sh);
    const int64_t ds = stavrel::DibStride(dh);
    for (int64_t y = 0; y < to.h; ++y) {
        const int64_t row = from.y + MapIndex(y, from.h, to.h);
        for (int64_t x = 0; x < to.w; ++x) {
            const int64_t column = from.x + MapIndex(x, from.w, to.w);
            std::memcpy(&out[(to.y + y) * ds + (to.x + x) * bytes], sb + row * ss + column * bytes, bytes);
        }
    }
}

// The expected destination image of DrawFrame for a well-formed destination.
std::vector<uint8_t> ReferenceDraw(const BITMAPINFOHEADER& sh, const uint8_t* sb, const BITMAPINFOHEADER& dh,
                                   int32_t mode)
{
    // Starts from zeros, the cleared destination. Every byte this function leaves alone is a byte
    // DrawFrame must clear.
    std::vector<uint8_t> out(Span(dh), 0);
    const int64_t Sw = sh.biWidth, Sh = sh.biHeight, Dw = dh.biWidth, Dh = dh.biHeight;
    // Non-positive extents, mismatched depths and depths other than 8, 16, 24 and 32 leave only
    // the clear.
    if (Sw <= 0 || Sh <= 0 || Dw <= 0 || Dh <= 0)
        return out;
    const int bits = sh.biBitCount;
    if (dh.biBitCount != bits || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return out;
    const int bytes = bits / 8;
    if (mode == stavrel::RESIZEF_CROP) {
        const int64_t ss = stavrel::DibStride(sh), ds = stavrel::DibStride(dh);
        // Where the source's left edge lands. A wider destination puts it at half the spare width.
        // A narrower one puts it at minus half the excess, rounded up. 10 into 13 gives 1, and 13
        // into 10 gives -2, so destination column 0 shows source column 2.
        const int64_t left = (Dw - Sw) >= 0 ? (Dw - Sw) / 2 : -((Sw - Dw + 1) / 2);
        // The same rule for rows.
        const int64_t low = (Dh - Sh) >= 0 ? (Dh - Sh) / 2 : -((Sh - Dh + 1) / 2);
        for (int64_t y = 0; y < Dh; ++y)
            for (int64_t x = 0; x < Dw; ++x) {
                const int64_t sx = x - left, sy = y - low;
                // Pixels outside the source stay cleared. They form the border when the source is
                // smaller.
                if (sx >= 0 && sx < Sw && sy >= 0 && sy < Sh)
                    std::memcpy(&out[y * ds + x * bytes], sb + sy * ss + sx * bytes, bytes);
            }
        return out;
    }
    Rect from{0, 0, Sw, Sh};
    Rect to{0, 0, Dw, Dh};
    // Exact comparison of Dh/Sh with Dw/Sw.
    const int64_t lhs = Dh * Sw, rhs = Dw * Sh;
    // No letterbox fills the whole destination and cuts the source, centred, to the destination's
    // ratio.
    if (mode == stavrel::RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX && lhs != rhs) {
        if (lhs < rhs) {
            // Cuts rows: 640x480 into 720x480 keeps 640*480/720 = 426 rows, starting at row
            // (480-426)/2 = 27.
            const int64_t h = Sw * Dh / Dw;
            from = {0, (Sh - h) / 2, Sw, h};
        } else {
            // Cuts columns: 801x300 into 400x300 keeps 300*400/300 = 400 columns, starting at
            // column (801-400)/2 = 200.
            const int64_t w = Sh * Dw / Dh;
            from = {(Sw - w) / 2, 0, w, Sh};
        }
    } else if (mode == stavrel::RESIZEF_PRESERVEASPECTRATIO && lhs != rhs) {
        if (lhs < rhs) {
            // Bands left and right: 640x480 into 720x480 gives width 480*640/480 = 640 at x =
            // (720-640)/2 = 40.
            const int64_t w = Dh * Sw / Sh;
            to = {(Dw - w) / 2, 0, w, Dh};
        } else {
            // Bands above and below: 640x480 into 320x480 gives height 320*480/640 = 240 at y =
            // 120.
            const int64_t h = Dw * Sh / Sw;
            to = {0, (Dh - h) / 2, Dw, h};
        }
    }
    // Stretch, equal ratios and unknown modes map the full source onto the full destination. A
    // band or cut that rounds to 0 pixels draws nothing, because ReferenceStretch skips empty
    // rectangles.
    ReferenceStretch(sh, sb, from, dh, out, to);
    return out;
}

// First differing byte, as text for a failure message.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual)
{
    // Returns an empty string for equal images, so ASSERT_EQ against "" prints only the first
    // mismatch instead of two long byte vectors.
    if (expected.size() != actual.size())
        return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "byte " + std::to_string(i) + ": expected " + std::to_string(expected[i]) + ", got " +
                   std::to_string(actual[i]);
    return {};
}

// ---------------------------------------------------------------------------

TEST(DibLayout, StrideAndImageSize)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The image size these cases expect when the product exceeds 64 bits.
    constexpr int64_t kClamp = std::numeric_limits<int64_t>::max();
    // BI_RGB rows are padded to 4 bytes: 641 pixels of 24 bits take (15384+31)/32*4 = 1924 bytes,
    // and 480 rows take 923520. A negative width gives (-2400+31)/32 = -74 words, which is a
    // stride of -296.
    struct Case {
        int32_t width, height;
        int bits;
        std::uint32_t compression;
        int64_t stride, size;
    } cases[] = {
        {640, 480, 24, 0, 1920, 921600},
        {641, 480, 24, 0, 1924, 923520},
        {1, 1, 24, 0, 4, 4},
        {3, -5, 24, 0, 12, 60},  // top-down: |height| rows
        {1, 2, 8, 0, 4, 8},
        {5, 2, 16, 0, 12, 24},
        {7, 3, 32, 0, 28, 84},
        {33, 1, 1, 0, 8, 8},  // depths not drawn still have a layout
        {3, 1, 4, 0, 4, 4},
        {0, 10, 24, 0, 0, 0},
        {10, 0, 24, 0, 32, 0},
        {-100, 2, 24, 0, -296, -592},
        {3, 5, 24, 3, 12, 45},  // other compressions: bits * height * width / 8
        {3, -5, 24, 3, 12, -45},
        {3, 5, 12, 3, 8, 22},
        {kMax, 1, 32, 0, int64_t{kMax} * 4, int64_t{kMax} * 4},
        {kMax, kMax, 32, 0, int64_t{kMax} * 4, kClamp},
        {65536, 16384, 32, 0, 262144, int64_t{1} << 32},
        {kMax, kMin, 65535, 0, (int64_t{kMax} * 65535 + 31) / 32 * 4, kClamp},
        {kMax, kMax, 65535, 7, (int64_t{kMax} * 65535 + 31) / 32 * 4, kClamp},
        {kMax, kMin, 65535, 7, (int64_t{kMax} * 65535 + 31) / 32 * 4, std::numeric_limits<int64_t>::min()},
    };
    // Other compressions size the image as bits*height*width/8 and keep the height's sign, so 3 by
    // -5 at 24 bits gives -45. Sizes beyond 64 bits become the int64 maximum, or the minimum for
    // such a negative size.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        const auto h = Header(c.width, c.height, c.bits, c.compression);
        EXPECT_EQ(stavrel::DibStride(h), c.stride);
        EXPECT_EQ(stavrel::DibImageSize(h), c.size);
    }
}

TEST(ClassifyExtent, AllClasses)
{
    using stavrel::ExtentRatio;
    // Only exact multiples get their own class: 3 to 12 is Quadruple but 3 to 7 is Enlarge, and 16
    // to 4 is Quarter but 3 to 1 is Reduce.
    struct Case {
        int32_t s, d;
        ExtentRatio expected;
    } cases[] = {
        {5, 5, ExtentRatio::Same},         {320, 640, ExtentRatio::Double},  {3, 12, ExtentRatio::Quadruple},
        {640, 720, ExtentRatio::Enlarge},  {3, 7, ExtentRatio::Enlarge},     {1, 3, ExtentRatio::Enlarge},
        {1, 2, ExtentRatio::Double},       {1, 4, ExtentRatio::Quadruple},   {7, 3, ExtentRatio::Reduce},
        {640, 320, ExtentRatio::Half},     {16, 4, ExtentRatio::Quarter},    {4000, 960, ExtentRatio::Reduce},
        {2, 1, ExtentRatio::Half},         {4, 1, ExtentRatio::Quarter},     {3, 1, ExtentRatio::Reduce},
        // Doubling that does not fit in 32 bits is no doubling.
        {0x40000000, 0x7fffffff, ExtentRatio::Enlarge},
        {0x7fffffff, 0x3fffffff, ExtentRatio::Reduce},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stavrel::ClassifyExtent(c.s, c.d), c.expected) << c.s << " -> " << c.d;
    // Pins two enumerator values, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(ExtentRatio::Same), 1);
    EXPECT_EQ(static_cast<int>(ExtentRatio::Half), 7);
}

// Every row kernel against the mapping rule over all widths 1..48 in both
// directions, the source row flush against a guard page on either side and
// canaries around the destination row.
template <int Bits>
void CheckRowKernels()
{
    constexpr int kBytes = Bits / 8;
    constexpr int kMaxWidth = 48;
    // One region serves every width. It is sized for the widest row, and each pass rewrites the
    // source bytes it needs.
    GuardedRegion region(kMaxWidth * kBytes);
    for (int32_t sw = 1; sw <= kMaxWidth; ++sw) {
        for (int32_t dw = 1; dw <= kMaxWidth; ++dw) {
            // Equal widths go to CopyRow, wider destinations to EnlargeRow and narrower ones to
            // ReduceRow, so each kernel is checked only on the ratios it serves.
            const stavrel::RowKernel kernel = sw == dw ? &stavrel::CopyRow<Bits>
                                              : sw < dw ? &stavrel::EnlargeRow<Bits>
                                                        : &stavrel::ReduceRow<Bits>;
            for (bool atBack : {false, true}) {
                // Front puts the first source byte right after a guard, and Back puts the last
                // byte right before one. A kernel reading outside the row therefore faults in one
                // of the two passes.
                uint8_t* source = atBack ? region.Back(sw * kBytes) : region.Front();
                for (int i = 0; i < sw * kBytes; ++i)
                    source[i] = PatternByte(i, sw);
                CanaryBuffer destination(dw * kBytes);
                kernel(source, destination.bits(), sw, dw);

                // The expected row is built pixel by pixel from MapIndex, apart from any kernel.
                std::vector<uint8_t> expected(dw * kBytes);
                for (int64_t i = 0; i < dw; ++i)
                    std::memcpy(&expected[i * kBytes], source + MapIndex(i, sw, dw) * kBytes, kBytes);
                // ASSERT stops at the first failing width pair, so the output holds one message.
                ASSERT_EQ(FirstDifference(expected, destination.Image()), "")
                    << Bits << " bits, " << sw << " -> " << dw;
                ASSERT_TRUE(destination.CanariesIntact()) << Bits << " bits, " << sw << " -> " << dw;
            }
        }
    }
}

TEST(RowKernels, MatchMappingRuleForEveryWidth)
{
    CheckRowKernels<8>();
    CheckRowKernels<16>();
    CheckRowKernels<24>();
    CheckRowKernels<32>();
}

// The worked mappings, checked through both the row kernels (columns) and the
// row drivers (rows) by drawing 1-pixel-high and 1-pixel-wide frames.
TEST(RowKernels, WorkedMappings)
{
    struct Case {
        int32_t s, d;
        std::vector<int> expected;
    } cases[] = {
        {3, 7, {0, 0, 0, 1, 1, 2, 2}},
        {7, 3, {0, 3, 5}},
        {5, 2, {0, 3}},
        {8, 4, {0, 2, 4, 6}},
        {10, 5, {0, 2, 4, 6, 8}},
        {2, 4, {0, 0, 1, 1}},
        {2, 8, {0, 0, 0, 0, 1, 1, 1, 1}},
        {16, 4, {0, 4, 8, 12}},
    };
    for (const Case& c : cases) {
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(std::to_string(c.s) + " -> " + std::to_string(c.d) + (vertical ? " rows" : " columns"));
            // 32-bit pixels holding their own index + 1.
            const auto sh = vertical ? Header(1, c.s, 32) : Header(c.s, 1, 32);
            const auto dh = vertical ? Header(1, c.d, 32) : Header(c.d, 1, 32);
            std::vector<std::uint32_t> source(c.s);
            // Index plus one, so 0 never occurs and subtracting 1 from a shown pixel gives its
            // source index. For example, 5 to 2 must show 0 and (5+1)/2 = 3.
            for (int i = 0; i < c.s; ++i)
                source[i] = static_cast<std::uint32_t>(i + 1);
            // A pixel left unwritten shows as a value outside 0 to s-1.
            std::vector<std::uint32_t> destination(c.d, 0xdeadbeef);
            stavrel::DrawFrame(sh, reinterpret_cast<const uint8_t*>(source.data()), dh,
                               reinterpret_cast<uint8_t*>(destination.data()), stavrel::RESIZEF_STRETCH);
            std::vector<int> shown;
            for (std::uint32_t v : destination)
                shown.push_back(static_cast<int>(v) - 1);
            EXPECT_EQ(shown, c.expected);
        }
    }
}

// DrawFrame against the reference over a table of small sizes (odd and even,
// 1 upward), every depth, every mode and an unknown mode.
TEST(DrawFrame, MatchesReferenceOverSizeTable)
{
    // Odd and even sizes from 1 upward, so enlarging, reducing, equal, doubled, halved and
    // quartered extents all occur in both directions.
    const int32_t extents[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16};
    // 0 to 3 are the modes the reference handles. 7 matches none of them, and the reference treats
    // it as stretch.
    const int32_t modes[] = {0, 1, 2, 3, 7};
    size_t draws = 0;
    for (int bits : kDepths) {
        for (int32_t sw : extents)
            for (int32_t sh : extents) {
                const auto sourceHeader = Header(sw, sh, bits);
                // The source sits flush with the back guard when width plus height is even and
                // with the front guard otherwise. The seed differs for each size.
                GuardedSource source(sourceHeader, (sw + sh) % 2 == 0, sw * 31 + sh);
                for (int32_t dw : extents)
                    for (int32_t dh : extents)
                        for (int32_t mode : modes) {
                            const auto dHeader = Header(dw, dh, bits);
                            // The destination starts as kStale, so the comparison also proves that
                            // DrawFrame cleared every byte the picture does not cover.
                            CanaryBuffer destination(Span(dHeader));
                            stavrel::DrawFrame(sourceHeader, source.bits(), dHeader, destination.bits(), mode);
                            const auto expected = ReferenceDraw(sourceHeader, source.bits(), dHeader, mode);
                            ASSERT_EQ(FirstDifference(expected, destination.Image()), "")
                                << bits << " bits, " << sw << "x" << sh << " -> " << dw << "x" << dh << " mode "
                                << mode;
                            ASSERT_TRUE(destination.CanariesIntact());
                            ++draws;
                        }
                ASSERT_TRUE(source.Unchanged());
            }
    }
    // Confirms that the loops ran at all, so the test cannot pass by drawing nothing.
    EXPECT_GT(draws, 0u);
}

// Frame sizes of real use, long rows included, against the reference.
TEST(DrawFrame, MatchesReferenceOnVideoSizes)
{
    // Rows up to 1200 pixels, odd sizes such as 321x241 into 643x479, and both aspect modes on
    // portrait and wide frames.
    struct Case {
        int32_t sw, sh, dw, dh, mode;
    } cases[] = {
        {320, 240, 640, 480, 0},   {640, 480, 720, 480, 0},   {640, 480, 640, 480, 0},
        {400, 300, 160, 120, 0},   {321, 241, 643, 479, 0},   {1200, 1600, 640, 480, 2},
        {1200, 1600, 640, 480, 3}, {640, 480, 720, 480, 2},   {640, 480, 720, 480, 3},
        {640, 480, 320, 480, 2},   {100, 80, 400, 320, 0},    {641, 481, 320, 240, 1},
    };
    for (int bits : kDepths)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(c.sw) + "x" + std::to_string(c.sh) +
                         " -> " + std::to_string(c.dw) + "x" + std::to_string(c.dh) + " mode " +
                         std::to_string(c.mode));
            // Back placement: a read past the last source row faults.
            GuardedSource source(Header(c.sw, c.sh, bits), true);
            const auto dHeader = Header(c.dw, c.dh, bits);
            CanaryBuffer destination(Span(dHeader));
            stavrel::DrawFrame(source.header(), source.bits(), dHeader, destination.bits(), c.mode);
            EXPECT_EQ(FirstDifference(ReferenceDraw(source.header(), source.bits(), dHeader, c.mode),
                                      destination.Image()),
                      "");
            EXPECT_TRUE(destination.CanariesIntact());
            EXPECT_TRUE(source.Unchanged());
        }
}

// Where each mode puts the picture, with the figures worked out by hand.
// Source pixels are 32-bit and hold (row + 1) << 16 | (column + 1), so every
// destination pixel tells which source pixel it shows, and 0 is the border.
TEST(DrawFrame, WorkedPositions)
{
    struct Case {
        const char* name;
        int32_t sw, sh, dw, dh, mode;
        // to is where the picture lands in the destination, and from is the part of the source it
        // shows. Worked: 1200x1600 into 640x480 preserved has width 480*1200/1600 = 360 at x =
        // (640-360)/2 = 140.
        Rect to, from;
    } cases[] = {
        {"preserve, bands left and right", 640, 480, 720, 480, 2, {40, 0, 640, 480}, {0, 0, 640, 480}},
        {"preserve, bands above and below", 640, 480, 320, 480, 2, {0, 120, 320, 240}, {0, 0, 640, 480}},
        {"preserve, portrait", 1200, 1600, 640, 480, 2, {140, 0, 360, 480}, {0, 0, 1200, 1600}},
        {"preserve, equal ratios", 640, 480, 320, 240, 2, {0, 0, 320, 240}, {0, 0, 640, 480}},
        {"no letterbox, cut top and bottom", 640, 480, 720, 480, 3, {0, 0, 720, 480}, {0, 27, 640, 426}},
        {"no letterbox, portrait", 1200, 1600, 640, 480, 3, {0, 0, 640, 480}, {0, 350, 1200, 900}},
        {"no letterbox, square into wide", 480, 480, 640, 360, 3, {0, 0, 640, 360}, {0, 105, 480, 270}},
        {"no letterbox, cut left and right", 800, 300, 400, 300, 3, {0, 0, 400, 300}, {200, 0, 400, 300}},
        {"no letterbox, odd cut", 801, 300, 400, 300, 3, {0, 0, 400, 300}, {200, 0, 400, 300}},
        {"no letterbox, equal ratios", 640, 480, 320, 240, 3, {0, 0, 320, 240}, {0, 0, 640, 480}},
        {"crop, larger source", 640, 480, 320, 240, 1, {0, 0, 320, 240}, {160, 120, 320, 240}},
        {"crop, smaller source", 320, 240, 640, 480, 1, {160, 120, 320, 240}, {0, 0, 320, 240}},
        {"crop, destination 3 wider", 10, 4, 13, 4, 1, {1, 0, 10, 4}, {0, 0, 10, 4}},
        {"crop, source 3 wider", 13, 4, 10, 4, 1, {0, 0, 10, 4}, {2, 0, 10, 4}},
        {"crop, destination 3 higher", 4, 10, 4, 13, 1, {0, 1, 4, 10}, {0, 0, 4, 10}},
        {"crop, source 3 higher", 4, 13, 4, 10, 1, {0, 0, 4, 10}, {0, 2, 4, 10}},
        {"preserve, odd band", 10, 10, 13, 10, 2, {1, 0, 10, 10}, {0, 0, 10, 10}},
        {"unknown mode draws as stretch", 5, 3, 7, 4, 7, {0, 0, 7, 4}, {0, 0, 5, 3}},
        {"negative mode draws as stretch", 5, 3, 7, 4, -1, {0, 0, 7, 4}, {0, 0, 5, 3}},
        {"equal sizes copy", 6, 5, 6, 5, 0, {0, 0, 6, 5}, {0, 0, 6, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sh = Header(c.sw, c.sh, 32);
        const auto dh = Header(c.dw, c.dh, 32);
        // 32-bit pixels have no row padding, so index y * width + x addresses pixel (x, y) in both
        // buffers.
        std::vector<std::uint32_t> source(size_t(c.sw) * c.sh);
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x)
                source[size_t(y) * c.sw + x] = std::uint32_t(y + 1) << 16 | std::uint32_t(x + 1);
        std::vector<std::uint32_t> destination(size_t(c.dw) * c.dh, 0xdeadbeef);
        stavrel::DrawFrame(sh, reinterpret_cast<const uint8_t*>(source.data()), dh,
                           reinterpret_cast<uint8_t*>(destination.data()), c.mode);
        // At most five mismatches are reported per case, so one wrong offset does not flood the
        // output.
        int failures = 0;
        for (int32_t y = 0; y < c.dh && failures < 5; ++y)
            for (int32_t x = 0; x < c.dw && failures < 5; ++x) {
                const std::uint32_t v = destination[size_t(y) * c.dw + x];
                std::uint32_t expected = 0;
                // Inside to, the expected pixel comes from the mapping. Outside it, the pixel
                // stays 0, the cleared border.
                if (x >= c.to.x && x < c.to.x + c.to.w && y >= c.to.y && y < c.to.y + c.to.h) {
                    const int64_t row = c.from.y + MapIndex(y - c.to.y, c.from.h, c.to.h);
                    const int64_t column = c.from.x + MapIndex(x - c.to.x, c.from.w, c.to.w);
                    expected = std::uint32_t(row + 1) << 16 | std::uint32_t(column + 1);
                }
                if (v != expected) {
                    ++failures;
                    ADD_FAILURE() << "at column " << x << ", row " << y << ": shows column " << int(v & 0xffff) - 1
                                  << ", row " << int(v >> 16) - 1 << "; expected column "
                                  << int(expected & 0xffff) - 1 << ", row " << int(expected >> 16) - 1;
                }
            }
    }
}

// Cases that must leave exactly the cleared destination, for every depth the
// header claims; nothing else written, the source neither changed nor read
// past its image.
TEST(DrawFrame, DrawsNothingButTheClear)
{
    struct Case {
        const char* name;
        BITMAPINFOHEADER source, destination;
        int32_t mode;
    } cases[] = {
        {"different depths", Header(8, 6, 24), Header(8, 6, 32), 0},
        {"different depths, crop", Header(8, 6, 16), Header(8, 6, 8), 1},
        {"1 bit", Header(40, 6, 1), Header(80, 12, 1), 0},
        {"4 bits", Header(9, 6, 4), Header(18, 12, 4), 0},
        {"4 bits, crop", Header(9, 6, 4), Header(18, 12, 4), 1},
        {"0 bits", Header(9, 6, 0), Header(18, 12, 0), 0},
        {"12 bits", Header(9, 6, 12), Header(18, 12, 12), 2},
        {"destination height 0", Header(8, 6, 24), Header(8, 0, 24), 0},
        {"destination height negative", Header(8, 6, 24), Header(8, -6, 24), 0},
        {"destination height negative, crop", Header(8, 6, 24), Header(8, -6, 24), 1},
        {"destination width 0", Header(8, 6, 24), Header(0, 6, 24), 0},
        {"destination width negative", Header(8, 6, 24), Header(-8, 6, 24), 3},
        {"source width 0", Header(0, 6, 24), Header(8, 6, 24), 0},
        {"source width negative", Header(-5, 6, 32), Header(8, 6, 32), 2},
        {"source height negative", Header(5, -6, 32), Header(8, 6, 32), 1},
        {"band height 0, no letterbox", Header(1, 1000, 24), Header(640, 480, 24), 3},
        {"band width 0, preserve", Header(1, 1000, 24), Header(640, 480, 24), 2},
        {"band height 0, preserve", Header(1000, 1, 24), Header(480, 640, 24), 2},
        {"source rows overrun its size", Header(5, 6, 24, 3), Header(8, 6, 24), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources sit flush with the back guard, so reading even one byte past a header's rows
        // faults.
        GuardedSource source(c.source, true);
        // Span is 0 for non-positive destination widths, so those cases check only that no canary
        // changed.
        const size_t span = Span(c.destination);
        CanaryBuffer destination(span);
        // Some cases are refused on geometry. 5x6 at 24 bits with compression 3 has 16-byte rows,
        // 96 bytes in all, against a size of 24*6*5/8 = 90. 1x1000 into 640x480 preserved gives a
        // band width of 480*1/1000 = 0.
        stavrel::DrawFrame(c.source, source.bits(), c.destination, destination.bits(), c.mode);
        // All zeros: the whole span is cleared, row padding included, and no pixel is drawn.
        EXPECT_EQ(FirstDifference(std::vector<uint8_t>(span, 0), destination.Image()), "");
        EXPECT_TRUE(destination.CanariesIntact());
        EXPECT_TRUE(source.Unchanged());
    }
}

// Headers whose image cannot exist, or whose rows run past the size the
// header itself gives: the destination buffer is not touched at all, and a
// source is not read.
TEST(DrawFrame, ImpossibleHeadersTouchNothing)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const BITMAPINFOHEADER hostile[] = {
        Header(kMax, kMax, 32),          // 2^64 bytes
        Header(kMax, kMin, 32),          // 2^64 bytes, top-down
        Header(kMax, kMax, 65535),       // an unknown depth, far beyond 2^64
        Header(kMax, 1 << 20, 65535),    // 2^64 bytes again
        Header(65536, 16384, 32),        // 4 GiB: too large for any image-size field
        Header(kMax, 1 << 18, 8),        // 2^49 bytes: beyond the address range
        Header(3, 4, 24, 3),             // rows of 12 bytes, image size 9 * 4
        Header(3, -4, 24, 3),            // negative image size
    };
    for (const BITMAPINFOHEADER& h : hostile) {
        SCOPED_TRACE(std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight) + "x" +
                     std::to_string(h.biBitCount));
        for (int32_t mode : {0, 1, 2, 3}) {
            // A valid 8x6 source with the depth of the header under test, so only the destination
            // header is out of range.
            GuardedSource source(Header(8, 6, h.biBitCount), true);
            CanaryBuffer destination(256);
            stavrel::DrawFrame(source.header(), source.bits(), h, destination.bits(), mode);
            // Still kStale: these destinations are not even cleared, unlike the invalid headers of
            // the previous test.
            EXPECT_EQ(destination.Image(), std::vector<uint8_t>(256, kStale));
            EXPECT_TRUE(destination.CanariesIntact());

            // As a source: the destination is cleared and nothing is drawn.
            // The guarded region is empty, so any read of it faults.
            GuardedRegion empty(1);
            const auto dHeader = Header(8, 6, h.biBitCount);
            const size_t span = Span(dHeader);
            CanaryBuffer cleared(span);
            // dHeader is valid, so the destination is cleared while the source header stops the
            // draw.
            stavrel::DrawFrame(h, empty.Back(0), dHeader, cleared.bits(), mode);
            EXPECT_EQ(cleared.Image(), std::vector<uint8_t>(span, 0));
            EXPECT_TRUE(cleared.CanariesIntact());
        }
    }

    // No buffer at all.
    const auto h = Header(8, 6, 24);
    GuardedSource source(h, true);
    // A null destination must return without writing anything. With a null source, the destination
    // is still cleared.
    stavrel::DrawFrame(h, source.bits(), h, nullptr, 0);
    CanaryBuffer destination(Span(h));
    stavrel::DrawFrame(h, nullptr, h, destination.bits(), 0);
    EXPECT_EQ(destination.Image(), std::vector<uint8_t>(Span(h), 0));
}

// A non-BI_RGB header whose rows fit in its size is drawn like any other.
TEST(DrawFrame, OtherCompressionWithinItsSizeIsDrawn)
{
    // Compression 3 with 4x3 pixels of 32 bits: the rows take 16*3 = 48 bytes, and the size
    // formula gives 32*3*4/8 = 48, so they fit exactly.
    const auto sh = Header(4, 3, 32, 3);
    const auto dh = Header(8, 6, 32, 3);
    GuardedSource source(sh, true);
    CanaryBuffer destination(Span(dh));
    // Expected as a plain stretch. Span ignores compression, so the reference steps rows the same
    // way.
    stavrel::DrawFrame(sh, source.bits(), dh, destination.bits(), 0);
    EXPECT_EQ(FirstDifference(ReferenceDraw(sh, source.bits(), dh, 0), destination.Image()), "");
    EXPECT_TRUE(destination.CanariesIntact());
}

// StretchRect writes only its destination rectangle, and refuses rectangles
// that leave their frames.
TEST(StretchRect, WritesOnlyItsRectangle)
{
    for (int bits : kDepths) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const auto sh = Header(9, 7, bits);
        // The destination is 13x11 and the source 9x7, so {12,10,1,1} is the last destination
        // pixel and {8,6,6,5} reaches column 14.
        const auto dh = Header(13, 11, bits);
        GuardedSource source(sh, true);
        struct Case {
            Rect to, from;
            bool drawn;
        } cases[] = {
            {{3, 2, 6, 5}, {1, 1, 3, 5}, true},
            {{0, 0, 13, 11}, {0, 0, 9, 7}, true},
            {{7, 6, 6, 5}, {4, 3, 5, 4}, true},
            {{12, 10, 1, 1}, {8, 6, 1, 1}, true},
            {{8, 6, 6, 5}, {0, 0, 3, 3}, false},   // one column past the right edge
            {{0, 7, 5, 5}, {0, 0, 3, 3}, false},   // one row past the top
            {{-1, 0, 5, 5}, {0, 0, 3, 3}, false},
            {{0, -1, 5, 5}, {0, 0, 3, 3}, false},
            {{0, 0, 5, 5}, {7, 0, 3, 3}, false},   // source rectangle past its edge
            {{0, 0, 5, 5}, {0, 5, 3, 3}, false},
            {{0, 0, 5, 5}, {-2, 0, 3, 3}, false},
            {{0, 0, 0, 5}, {0, 0, 3, 3}, false},
            {{0, 0, 5, 5}, {0, 0, 3, -3}, false},
        };
        // A fresh kStale destination for each case. StretchRect does not clear, so everything
        // outside the drawn rectangle stays kStale, and a refused case leaves every byte kStale.
        for (const Case& c : cases) {
            CanaryBuffer destination(Span(dh));
            // The destination frame and its rectangle come first, then the source frame and its
            // rectangle, each as x, y, width, height.
            stavrel::StretchRect(dh, destination.bits(), int32_t(c.to.x), int32_t(c.to.y), int32_t(c.to.w),
                                 int32_t(c.to.h), sh, source.bits(), int32_t(c.from.x), int32_t(c.from.y),
                                 int32_t(c.from.w), int32_t(c.from.h));
            std::vector<uint8_t> expected(Span(dh), kStale);
            if (c.drawn)
                ReferenceStretch(sh, source.bits(), c.from, dh, expected, c.to);
            EXPECT_EQ(FirstDifference(expected, destination.Image()), "")
                << "to " << c.to.x << "," << c.to.y << " " << c.to.w << "x" << c.to.h;
            EXPECT_TRUE(destination.CanariesIntact());
        }
    }
}

// ---------------------------------------------------------------------------
// Fast paths against the general path.

TEST(FastPaths, DoubleAndQuadrupleRowsEqualEnlargeRow)
{
    constexpr int32_t kMaxWidth = 70;
    // 4 bytes of room for the offset plus 8 bytes per source pixel. That exceeds the widest
    // output, 280 bytes, from 70 pixels doubled at 16 bits or quadrupled at 8 bits.
    constexpr size_t kRowBytes = 4 + 8 * kMaxWidth;  // any row at any offset, with bytes to spare
    for (int32_t sw = 1; sw <= kMaxWidth; ++sw)
        for (int offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(std::to_string(sw) + " pixels at offset " + std::to_string(offset));
            // Two bytes per pixel, enough for the 16-bit pair. The 8-bit kernels read the first
            // half.
            std::vector<uint8_t> source(size_t(sw) * 2);
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = PatternByte(i, 7);
            struct Pair {
                stavrel::RowKernel fast, general;
                int bytes, factor;
            } pairs[] = {
                {&stavrel::DoubleRow<8>, &stavrel::EnlargeRow<8>, 1, 2},
                {&stavrel::DoubleRow<16>, &stavrel::EnlargeRow<16>, 2, 2},
                {&stavrel::QuadrupleRow<8>, &stavrel::EnlargeRow<8>, 1, 4},
            };
            for (const Pair& p : pairs) {
                const int32_t dw = sw * p.factor;
                CanaryBuffer fast(kRowBytes), general(kRowBytes);
                p.fast(source.data(), fast.bits() + offset, sw, dw);
                p.general(source.data(), general.bits() + offset, sw, dw);
                // Compares whole buffers, untouched bytes included, so a fast kernel that writes
                // more or fewer bytes than EnlargeRow shows a difference.
                EXPECT_EQ(FirstDifference(general.Image(), fast.Image()), "");
                EXPECT_TRUE(fast.CanariesIntact());
            }
        }
}

// DoubleBoth8 and DoubleBoth16 against DoubleRow driven by EnlargeRows, over
// many widths and heights, with the picture at every column alignment inside
// a wider frame.
TEST(FastPaths, DoubleBothEqualsGeneralPath)
{
    for (int bits : {8, 16}) {
        const int bytes = bits / 8;
        // The general path: EnlargeRows driving DoubleRow of the same depth.
        const stavrel::RowKernel row = bits == 8 ? &stavrel::DoubleRow<8> : &stavrel::DoubleRow<16>;
        const auto both = bits == 8 ? &stavrel::DoubleBoth8 : &stavrel::DoubleBoth16;
        for (int32_t sw = 1; sw <= 37; ++sw)
            for (int32_t sh : {1, 2, 3, 5})
                for (int32_t column = 0; column < 4; ++column) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(sw) + "x" + std::to_string(sh) +
                                 " at column " + std::to_string(column));
                    const auto sHeader = Header(sw, sh, bits);
                    // The frame is 4 pixels wider than the doubled picture, so the picture can
                    // start at columns 0 to 3 and still fit in each row.
                    const auto dHeader = Header(2 * sw + 4, 2 * sh, bits);
                    // Even widths sit at the back guard, odd widths at the front.
                    GuardedSource source(sHeader, sw % 2 == 0);
                    const auto ss = stavrel::DibStride(sHeader), ds = stavrel::DibStride(dHeader);
                    CanaryBuffer fast(Span(dHeader)), general(Span(dHeader));
                    // Both calls step rows by the frames' strides, padding included, not by the
                    // picture width.
                    both(source.bits(), fast.bits() + column * bytes, sw, sh, 2 * sw, 2 * sh, ss, ds);
                    stavrel::EnlargeRows(source.bits(), general.bits() + column * bytes, sw, sh, 2 * sw, 2 * sh, ss,
                                         ds, row, bits);
                    ASSERT_EQ(FirstDifference(general.Image(), fast.Image()), "");
                    ASSERT_TRUE(fast.CanariesIntact());
                    // And both are the reference picture.
                    std::vector<uint8_t> expected(Span(dHeader), kStale);
                    // The reference puts the doubled picture at the same column as the two paths
                    // under test.
                    ReferenceStretch(sHeader, source.bits(), {0, 0, sw, sh}, dHeader, expected,
                                     {column, 0, 2 * sw, 2 * sh});
                    ASSERT_EQ(FirstDifference(expected, fast.Image()), "");
                }
    }
}

// Doubling in both directions through DrawFrame: every source pixel becomes a
// 2 x 2 block, whichever path the depth takes.
TEST(FastPaths, DoublingGivesTwoByTwoBlocks)
{
    for (int bits : kDepths) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const int bytes = bits / 8;
        GuardedSource source(Header(320, 240, bits), true);
        const auto dHeader = Header(640, 480, bits);
        CanaryBuffer destination(Span(dHeader));
        stavrel::DrawFrame(source.header(), source.bits(), dHeader, destination.bits(), 0);
        const auto ss = stavrel::DibStride(source.header()), ds = stavrel::DibStride(dHeader);
        int failures = 0;
        // Each destination pixel (x, y) must equal source pixel (x/2, y/2). Checking stops at the
        // first mismatch.
        for (int y = 0; y < 480 && failures == 0; ++y)
            for (int x = 0; x < 640 && failures == 0; ++x)
                if (std::memcmp(destination.bits() + y * ds + x * bytes, source.bits() + (y / 2) * ss + (x / 2) * bytes,
                                bytes) != 0) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << x << "," << y;
                }
        EXPECT_TRUE(destination.CanariesIntact());
    }
}

// The row drivers walk the source rows by the rules and never read a row past
// the last one they draw from: the source ends at a guard page.
TEST(RowDrivers, MatchMappingRuleForEveryHeight)
{
    for (int32_t sh = 1; sh <= 24; ++sh)
        for (int32_t dh = 1; dh <= 24; ++dh) {
            SCOPED_TRACE(std::to_string(sh) + " -> " + std::to_string(dh) + " rows");
            const auto sHeader = Header(3, sh, 24);
            const auto dHeader = Header(5, dh, 24);
            // The source ends at the rear guard, so reading past row sh-1, the last row in memory,
            // faults. The seed is sh.
            GuardedSource source(sHeader, true, sh);
            CanaryBuffer destination(Span(dHeader));
            const auto ss = stavrel::DibStride(sHeader), ds = stavrel::DibStride(dHeader);
            // EnlargeRows takes equal and growing heights, and ReduceRows takes shrinking ones.
            // Columns always go from 3 to 5, so EnlargeRow<24> is the row kernel in both.
            if (sh <= dh)
                stavrel::EnlargeRows(source.bits(), destination.bits(), 3, sh, 5, dh, ss, ds,
                                     &stavrel::EnlargeRow<24>, 24);
            else
                stavrel::ReduceRows(source.bits(), destination.bits(), 3, sh, 5, dh, ss, ds,
                                    &stavrel::EnlargeRow<24>, 24);
            std::vector<uint8_t> expected(Span(dHeader), kStale);
            ReferenceStretch(sHeader, source.bits(), {0, 0, 3, sh}, dHeader, expected, {0, 0, 5, dh});
            ASSERT_EQ(FirstDifference(expected, destination.Image()), "");
            ASSERT_TRUE(destination.CanariesIntact());
        }
}

// Kernels and drivers asked for a ratio they do not serve draw nothing rather
// than run past a row.
TEST(RowKernels, RatiosOutsideTheirDomainDrawNothing)
{
    GuardedRegion region(64);
    // Ends at the rear guard. No case below reads more than 8 bytes of source row.
    const uint8_t* source = region.Back(8);
    struct Case {
        const char* name;
        stavrel::RowKernel kernel;
        int32_t sw, dw;
    } cases[] = {
        {"reduce enlarging", &stavrel::ReduceRow<8>, 4, 8},
        {"double by three", &stavrel::DoubleRow<8>, 4, 12},
        {"double into less", &stavrel::DoubleRow<16>, 4, 6},
        {"quadruple by two", &stavrel::QuadrupleRow<8>, 4, 8},
        {"zero width", &stavrel::EnlargeRow<24>, 0, 8},
        {"negative width", &stavrel::ReduceRow<32>, 2, -1},
    };
    // Each refused call must leave all 64 bytes kStale: a reduction asked to enlarge, doubling
    // asked for three times or for less, quadrupling asked for twice, and empty or negative
    // widths.
    for (const Case& c : cases) {
        CanaryBuffer destination(64);
        c.kernel(source, destination.bits(), c.sw, c.dw);
        EXPECT_EQ(destination.Image(), std::vector<uint8_t>(64, kStale)) << c.name;
    }
    // A copy between rows of different widths moves only what both hold.
    for (auto [sw, dw] : {std::pair{4, 8}, std::pair{8, 4}}) {
        // The source row ends at the guard, so a read past its pixels faults.
        const uint8_t* from = region.Back(size_t(sw) * 3);
        CanaryBuffer row(size_t(dw) * 3);
        stavrel::CopyRow<24>(from, row.bits(), sw, dw);
        std::vector<uint8_t> expected(size_t(dw) * 3, kStale);
        std::copy_n(from, 12, expected.begin());
        EXPECT_EQ(row.Image(), expected) << sw << " -> " << dw;
        EXPECT_TRUE(row.CanariesIntact());
    }

    CanaryBuffer destination(256);
    // ReduceRows asked to go from 2 rows to 8, DoubleBoth8 asked for 3 rows from 2, and
    // DoubleBoth16 asked for 5 columns from 2. None of them may write.
    stavrel::ReduceRows(region.Back(16), destination.bits(), 1, 2, 1, 8, 8, 8, &stavrel::CopyRow<8>, 8);
    stavrel::DoubleBoth8(region.Back(16), destination.bits(), 4, 2, 8, 3, 8, 8);
    stavrel::DoubleBoth16(region.Back(16), destination.bits(), 2, 2, 5, 4, 8, 8);
    EXPECT_EQ(destination.Image(), std::vector<uint8_t>(256, kStale));
}

}  // namespace
