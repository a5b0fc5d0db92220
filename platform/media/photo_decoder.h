// Photo decoding for the render engine: one file in, one upright picture in
// the frame layout out (24-bit, bytes B G R, rows bottom-up, each row rounded
// up to a multiple of 4 bytes), or a reason why not.
//
// The decoder is chosen by the file's contents, not its name:
//   JPEG  libturbojpeg, at the smallest DCT scale (down to 1/8) whose
//         picture still covers the frame in the source's stretch mode; every
//         libjpeg warning (a truncated or corrupt stream) is an error;
//         grey, CMYK/YCCK (Adobe-inverted) and progressive streams; upright
//         per the EXIF orientation of its APP1 segment.
//   GIF   Qt's reader, first frame only, after a walk of the block structure
//         that refuses a stream ending before the first picture's last block.
//   BMP   Qt's reader, after checking the header (bit depth 1, 4, 8, 16, 24
//         or 32; uncompressed, bit fields or RLE) and that the pixel data (or
//         the RLE stream up to its end marker) lies inside the file.
//   PNG   Qt's reader, after a walk of the chunks up to IEND.
// Anything else is refused.
//
// Limits, checked from the header before anything is allocated: a file over
// kMaxPhotoFileBytes, a header claiming more than kMaxPhotoPixels, or a
// decoded picture (after DCT scaling) over kMaxDecodedPixels are refused.
//
// Stateless and thread-safe: any number of threads may decode at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dshow {

inline constexpr int64_t kMaxPhotoFileBytes = 256ll << 20;
inline constexpr int64_t kMaxPhotoPixels = 200'000'000;
inline constexpr int64_t kMaxDecodedPixels = 50'000'000;

// A picture in the frame layout. Bytes past 3 x width in a row are zero.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row: 3 x width rounded up to a multiple of 4
  std::unique_ptr<uint8_t[]> bits;  // stride x height bytes; row 0 is the bottom row

  static int StrideFor(int width) { return (width * 3 + 3) & ~3; }
  size_t ImageSize() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
  // Allocates (uninitialised) for the size; false when out of memory.
  bool Allocate(int width, int height);
};

// The frame a photo is drawn into and how.
struct PhotoTarget {
  int frameWidth = 0;
  int frameHeight = 0;
  int stretchMode = 0;  // RESIZEF_*: what "covering the frame" means
};

// What a decode did, for statistics and tests.
struct PhotoDecodeInfo {
  const char* decoder = "";  // "libturbojpeg", "Qt"
  int sourceWidth = 0;       // as stored, before scaling and orientation
  int sourceHeight = 0;
  int scaleNum = 1;          // the DCT scale used
  int scaleDenom = 1;
  int orientation = 1;       // EXIF orientation applied (1: none)
};

// path: UTF-8 (raw bytes of the file name). On failure returns false and sets
// *reason to a short English text without the file name ("the file is
// truncated or corrupt (Premature end of JPEG file)").
bool DecodePhoto(const std::string& path, const PhotoTarget& target, Picture* picture,
                 std::string* reason, PhotoDecodeInfo* info = nullptr);

// The same for the bytes of a file already read (at most kMaxPhotoFileBytes).
bool DecodePhotoData(const uint8_t* data, size_t size, const PhotoTarget& target, Picture* picture,
                     std::string* reason, PhotoDecodeInfo* info = nullptr);

// The EXIF orientation (1 to 8) stated in a JPEG stream's APP1 segment; 1
// when there is none or it cannot be read.
int JpegExifOrientation(const uint8_t* data, size_t size);

}  // namespace dshow
