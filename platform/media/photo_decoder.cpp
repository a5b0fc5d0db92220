/*
 * Decodes a photo file into a bottom-up BGR Picture with stride-aligned rows. The file is read
 * whole and its format sniffed from its first bytes. JPEG goes to libturbojpeg, which may decode
 * at a reduced DCT scale while the result still covers the target frame, and which applies the
 * EXIF orientation. GIF, BMP and PNG are first walked structurally for their size and
 * completeness, then decoded by Qt's image reader without orientation. Each path returns false
 * with a reason on failure and, on success, can fill PhotoDecodeInfo.
 */
#include "platform/media/photo_decoder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <turbojpeg.h>

#include "platform/media/interfaces.h"

namespace dshow {

// Width, height and stride are set before ImageSize() is called for the allocation size. nothrow
// new makes a shortage come back as false instead of an exception.
bool Picture::Allocate(int w, int h) {
  width = w;
  height = h;
  stride = StrideFor(w);
  // A little slack past the image: vector code may read a few bytes beyond
  // the last pixel of the last row.
  bits.reset(new (std::nothrow) uint8_t[ImageSize() + 64]);
  return bits != nullptr;
}

namespace {

enum class Format { kUnknown, kJpeg, kGif, kBmp, kPng };

// Only the leading signature bytes pick the format; the file name plays no part. Anything
// unmatched is kUnknown, which DecodeWithQt refuses.
Format Sniff(const uint8_t* d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::kJpeg;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return Format::kGif;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return Format::kBmp;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(d, kPngSignature, 8) == 0) return Format::kPng;
  return Format::kUnknown;
}

// Le16 and Le32 read little-endian values as GIF and BMP store them, and Be32 reads big-endian
// values as PNG stores them. The EXIF reader picks between them by the TIFF byte order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

const char kTruncated[] = "the file is truncated or corrupt";

bool Fail(std::string* reason, std::string text) {
  *reason = std::move(text);
  return false;
}

std::string TooLarge(int64_t w, int64_t h, int64_t limit) {
  return "the picture is too large (" + std::to_string(w) + "x" + std::to_string(h) + "; the limit is " +
         std::to_string(limit) + " pixels)";
}

// The whole file, refusing what is not a regular, non-empty file of sane size.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* reason) {
  // O_CLOEXEC keeps the descriptor from passing into any child process started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Fail(reason, "the file does not exist");
    return Fail(reason, std::string("the file cannot be opened (") + std::strerror(errno) + ")");
  }
  // Closes the descriptor on every return below, including the failure returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Fail(reason, std::string("the file cannot be read (") + std::strerror(errno) + ")");
  if (S_ISDIR(info.st_mode)) return Fail(reason, "it is a folder, not a file");
  // Pipes, devices and other non-regular files are refused before their size is read, so they are
  // never read at all.
  if (!S_ISREG(info.st_mode)) return Fail(reason, "it is not a regular file");
  if (info.st_size == 0) return Fail(reason, "the file is empty");
  if (info.st_size > kMaxPhotoFileBytes) {
    return Fail(reason, "the file is too large (" + std::to_string(info.st_size) + " bytes; the limit is " +
                            std::to_string(kMaxPhotoFileBytes >> 20) + " MB)");
  }
  // A size within the limit can still fail to allocate; the exception becomes an "out of memory"
  // reason.
  try {
    data->resize(static_cast<size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return Fail(reason, "out of memory");
  }
  size_t done = 0;
  while (done < data->size()) {
    ssize_t got = ::read(fd, data->data() + done, data->size() - done);
    // A read interrupted by a signal is retried, not treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(reason, std::string("the file cannot be read (") + std::strerror(errno) + ")");
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  data->resize(done);  // a file that shrank while being read is judged on what was there
  if (done == 0) return Fail(reason, "the file is empty");
  return true;
}

// Whether a picture of w x h (as shown) covers the frame in the stretch mode,
// that is, whether drawing it would only reduce.
bool Covers(int64_t w, int64_t h, const PhotoTarget& t) {
  // With aspect preserved, one dimension reaching the frame is enough; otherwise both must. For
  // example, 1920x800 in a 1920x1080 frame covers when aspect is preserved, but not in the other
  // modes.
  if (t.stretchMode == RESIZEF_PRESERVEASPECTRATIO) return w >= t.frameWidth || h >= t.frameHeight;
  return w >= t.frameWidth && h >= t.frameHeight;
}

// Writes a stored (top-down) picture into `out` upright per the EXIF
// orientation, bottom-up, converting 4-byte inverted CMYK to BGR when
// sourceBytes is 4.
void EmitOriented(const uint8_t* src, int w, int h, size_t srcStride, int sourceBytes, int orientation,
                  Picture* out) {
  // Orientations 5 to 8 transpose the picture, so the shown width is the stored height and the
  // shown height is the stored width.
  const bool swap = orientation >= 5 && orientation <= 8;
  const int ow = swap ? h : w;
  const int oh = swap ? w : h;
  // Shown pixel (x, y) comes from stored pixel (sx, sy) with
  // sx = ax*x + bx*y + cx and sy = ay*x + by*y + cy.
  long ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
  // Orientation 6 gives sx = y and sy = h - 1 - x. For a stored 4x3 picture, the shown picture is
  // 3x4, and shown pixel (0, 0) comes from stored pixel (0, 2).
  switch (orientation) {
    case 2: ax = -1; cx = w - 1; break;
    case 3: ax = -1; cx = w - 1; by = -1; cy = h - 1; break;
    case 4: by = -1; cy = h - 1; break;
    case 5: ax = 0; bx = 1; ay = 1; by = 0; break;
    case 6: ax = 0; bx = 1; ay = -1; by = 0; cy = h - 1; break;
    case 7: ax = 0; bx = -1; cx = w - 1; ay = -1; by = 0; cy = h - 1; break;
    case 8: ax = 0; bx = -1; cx = w - 1; ay = 1; by = 0; break;
    default: break;
  }
  // One step right in the shown row moves ax pixels and ay rows in the source. For orientation 1
  // with 3-byte pixels this is 3, so each row can be copied with a single memcpy.
  const long stepBytes = ax * sourceBytes + ay * static_cast<long>(srcStride);
  for (int y = 0; y < oh; ++y) {
    const long sx = bx * y + cx;
    const long sy = by * y + cy;
    const uint8_t* s = src + sy * static_cast<long>(srcStride) + sx * sourceBytes;
    // Shown row y goes to row oh - 1 - y, which gives the bottom-up layout.
    uint8_t* d = out->bits.get() + static_cast<size_t>(oh - 1 - y) * out->stride;
    if (sourceBytes == 3) {
      if (stepBytes == 3) {
        std::memcpy(d, s, static_cast<size_t>(ow) * 3);
      } else {
        for (int x = 0; x < ow; ++x, s += stepBytes, d += 3) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      }
    } else {
      for (int x = 0; x < ow; ++x, s += stepBytes, d += 3) {
        // The inverted values are multiplied by the inverted K and divided by 255 with rounding.
        // For example, a first byte of 200 with K of 128 gives red (25600 + 127) / 255 = 100.
        const unsigned k = s[3];
        d[0] = static_cast<uint8_t>((s[2] * k + 127) / 255);  // yellow -> blue
        d[1] = static_cast<uint8_t>((s[1] * k + 127) / 255);  // magenta -> green
        d[2] = static_cast<uint8_t>((s[0] * k + 127) / 255);  // cyan -> red
      }
    }
  }
}

// The bytes between the last pixel and the stride are zeroed in every row so the padding never
// holds leftover memory. If the stride were 16 for a width of 5, one byte per row would be zeroed.
void ClearRowPadding(Picture* p) {
  const int used = p->width * 3;
  if (p->stride == used) return;
  for (int r = 0; r < p->height; ++r) {
    std::memset(p->bits.get() + static_cast<size_t>(r) * p->stride + used, 0, p->stride - used);
  }
}

struct TjHandle {
  // tjInitDecompress can return null; DecodeJpeg checks this before use, and the destructor skips
  // it.
  tjhandle h = tjInitDecompress();
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// The sample precision and process of the stream's frame header: 8-bit
// photos are all this decoder takes; 12-bit (medical, some scanners) and
// lossless streams are refused by name rather than as "corrupt".
bool CheckJpegFrame(std::span<const uint8_t> d, std::string* reason) {
  // Starts after the two-byte SOI and walks the marker segments by their lengths until the frame
  // header.
  size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) return true;  // the decoder will say what is wrong
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // A scan or end of image before any frame header leaves nothing to check here.
    if (marker == 0xDA || marker == 0xD9) return true;
    const size_t length = static_cast<size_t>(d[pos + 2]) << 8 | d[pos + 3];
    // The frame header markers run from C0 to CF; C4, C8 and CC in that range are other segments.
    // The precision is the first byte after the length.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && pos + 4 < d.size()) {
      const int precision = d[pos + 4];
      // C3, C7, CB and CF are the lossless processes, refused whatever their precision.
      if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF) {
        return Fail(reason, "it is a lossless JPEG, which is not supported (only 8-bit photos are)");
      }
      if (precision != 8) {
        return Fail(reason, "it is a " + std::to_string(precision) +
                                "-bit JPEG, which is not supported (only 8-bit photos are)");
      }
      return true;
    }
    // A length under 2 would not move past the segment, so the walk stops and leaves the verdict
    // to the decoder.
    if (length < 2) return true;
    pos += 2 + length;
  }
  return true;
}

bool DecodeJpeg(std::span<const uint8_t> data, const PhotoTarget& target, Picture* picture,
                std::string* reason, PhotoDecodeInfo* info) {
  if (!CheckJpegFrame(data, reason)) return false;
  TjHandle tj;
  if (!tj.h) return Fail(reason, "out of memory");
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w, &h, &subsampling,
                          &colorspace) != 0) {
    return Fail(reason, std::string(kTruncated) + " (" + tjGetErrorStr2(tj.h) + ")");
  }
  if (w <= 0 || h <= 0) return Fail(reason, std::string(kTruncated) + " (no picture size)");
  // The source pixel count is checked against the limit before anything is allocated; the product
  // is taken in 64 bits.
  if (static_cast<int64_t>(w) * h > kMaxPhotoPixels) return Fail(reason, TooLarge(w, h, kMaxPhotoPixels));

  const int orientation = JpegExifOrientation(data.data(), data.size());
  const bool swap = orientation >= 5 && orientation <= 8;

  // The smallest DCT scale whose picture still covers the frame.
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  tjscalingfactor chosen{1, 1};
  // Among factors no larger than 1, the smallest whose scaled picture, oriented as shown, still
  // covers the frame wins. chosen starts at 1/1, so crop mode, a frame without size, or no
  // covering factor all decode at full size. For example, 4000x3000 into 1920x1080, both
  // dimensions required: 1/2 gives 2000x1500 and covers, while 3/8 gives 1500x1125 and does not.
  if (target.stretchMode != RESIZEF_CROP && target.frameWidth > 0 && target.frameHeight > 0) {
    for (int i = 0; i < count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num > f.denom) continue;
      const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
      if (!Covers(swap ? sh : sw, swap ? sw : sh, target)) continue;
      // The fractions are compared by cross-multiplying in 64 bits, so no floating point is
      // involved.
      if (static_cast<int64_t>(f.num) * chosen.denom < static_cast<int64_t>(chosen.num) * f.denom) chosen = f;
    }
  }
  const int sw = TJSCALED(w, chosen), sh = TJSCALED(h, chosen);
  // The decoded size is checked separately, after scaling, against its own limit.
  if (static_cast<int64_t>(sw) * sh > kMaxDecodedPixels) return Fail(reason, TooLarge(sw, sh, kMaxDecodedPixels));

  // Both CMYK and YCCK streams are decoded as CMYK pixels; EmitOriented converts those to BGR.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int flags = TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (!picture->Allocate(swap ? sh : sw, swap ? sw : sh)) return Fail(reason, "out of memory");
  auto decodeFailed = [&] { return Fail(reason, std::string(kTruncated) + " (" + tjGetErrorStr2(tj.h) + ")"); };
  // An upright non-CMYK picture decodes straight into the Picture's rows, bottom-up at its stride.
  // Every other case decodes top-down into a tight temporary buffer that EmitOriented rearranges.
  if (!cmyk && orientation == 1) {
    // Straight into the frame layout.
    if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), picture->bits.get(), sw,
                      picture->stride, sh, TJPF_BGR, flags | TJFLAG_BOTTOMUP) != 0) {
      return decodeFailed();
    }
  } else {
    const int bytes = cmyk ? 4 : 3;
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[static_cast<size_t>(sw) * sh * bytes]);
    if (!stored) return Fail(reason, "out of memory");
    if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), stored.get(), sw, sw * bytes,
                      sh, cmyk ? TJPF_CMYK : TJPF_BGR, flags) != 0) {
      return decodeFailed();
    }
    EmitOriented(stored.get(), sw, sh, static_cast<size_t>(sw) * bytes, bytes, orientation, picture);
  }
  ClearRowPadding(picture);
  if (info) {
    info->decoder = "libturbojpeg";
    info->sourceWidth = w;
    info->sourceHeight = h;
    info->scaleNum = chosen.num;
    info->scaleDenom = chosen.denom;
    info->orientation = orientation;
  }
  return true;
}

// GIF: the block structure up to the end of the first picture.
bool CheckGif(std::span<const uint8_t> data, int64_t* w, int64_t* h, std::string* reason) {
  // The size comes from the logical screen descriptor at bytes 6 and 8, not from the first image
  // descriptor.
  const uint8_t* d = data.data();
  const size_t n = data.size();
  if (n < 13) return Fail(reason, kTruncated);
  *w = Le16(d + 6);
  *h = Le16(d + 8);
  size_t pos = 13;
  // A global color table of 2^(n+1) entries of 3 bytes follows the header. For example, low bits
  // of 7 give 768 bytes.
  if (d[10] & 0x80) pos += 3u << ((d[10] & 7) + 1);
  // Each sub-block is a length byte followed by that many bytes, and a zero length ends the run;
  // running past the data fails.
  auto skipSubBlocks = [&]() {
    for (;;) {
      if (pos >= n) return false;
      const uint8_t length = d[pos++];
      if (length == 0) return true;
      pos += length;
    }
  };
  for (;;) {
    if (pos >= n) return Fail(reason, kTruncated);
    const uint8_t block = d[pos++];
    // The byte after the introducer is the extension label, skipped before the data sub-blocks.
    if (block == 0x21) {  // extension: label, then data blocks
      ++pos;
      if (!skipSubBlocks()) return Fail(reason, kTruncated);
    } else if (block == 0x2C) {  // the first picture
      // The image descriptor is 9 bytes after the separator, with its packed flags last; a local
      // color table follows when the flags say so.
      if (pos + 9 > n) return Fail(reason, kTruncated);
      const uint8_t packed = d[pos + 8];
      pos += 9;
      if (packed & 0x80) pos += 3u << ((packed & 7) + 1);
      ++pos;  // LZW minimum code size
      // Only the first picture's data must be complete; later frames of an animation are not
      // checked.
      if (pos > n || !skipSubBlocks()) return Fail(reason, kTruncated);
      return true;
    } else if (block == 0x3B) {
      return Fail(reason, "the file holds no picture");
    } else {
      return Fail(reason, std::string(kTruncated) + " (unknown GIF block)");
    }
  }
}

// BMP: header, bit depth, compression, and the pixel data inside the file.
bool CheckBmp(std::span<const uint8_t> data, int64_t* w, int64_t* h, std::string* reason) {
  const uint8_t* d = data.data();
  const size_t n = data.size();
  if (n < 26) return Fail(reason, kTruncated);
  // Byte 10 holds the pixel data offset, and byte 14 the header size. A 12-byte core header has
  // 16-bit dimensions; a header of 40 bytes or more has signed 32-bit ones.
  const uint64_t offset = Le32(d + 10);
  const uint32_t headerSize = Le32(d + 14);
  int bits = 0;
  uint32_t compression = 0;
  if (headerSize == 12) {
    *w = Le16(d + 18);
    *h = Le16(d + 20);
    bits = Le16(d + 24);
  } else if (headerSize >= 40) {
    if (n < 14 + 40) return Fail(reason, kTruncated);
    *w = static_cast<int32_t>(Le32(d + 18));
    *h = static_cast<int32_t>(Le32(d + 22));
    bits = Le16(d + 28);
    compression = Le32(d + 30);
  } else {
    return Fail(reason, std::string(kTruncated) + " (unknown BMP header)");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Fail(reason, "unsupported bit depth (" + std::to_string(bits) + " bits per pixel)");
  }
  const bool rle8 = compression == 1, rle4 = compression == 2;
  // Accepts compression 0 (none), 3 and 6 (bit fields), RLE8 only at 8 bits, and RLE4 only at 4
  // bits.
  if (!(compression == 0 || compression == 3 || compression == 6 || (rle8 && bits == 8) || (rle4 && bits == 4))) {
    return Fail(reason, "unsupported BMP compression (" + std::to_string(compression) + ")");
  }
  // A negative height marks top-down rows; only its magnitude matters for these checks and is
  // returned.
  const int64_t rows = *h < 0 ? -*h : *h;
  if (*w <= 0 || rows == 0) return Fail(reason, std::string(kTruncated) + " (no picture size)");
  *h = rows;
  if (*w * rows > kMaxPhotoPixels) return Fail(reason, TooLarge(*w, rows, kMaxPhotoPixels));
  if (!rle8 && !rle4) {
    // Each row is padded to 4 bytes. For example, width 3 at 24 bits is 72 bits, which rounds up
    // to 3 words, or 12 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(*w) * bits + 31) / 32) * 4;
    if (offset + stride * static_cast<uint64_t>(rows) > n) return Fail(reason, kTruncated);
    return true;
  }
  // RLE: the stream must reach its end-of-picture marker inside the file.
  size_t pos = offset;
  // RLE data comes in byte pairs. A zero count escapes: 0 ends a line, 1 ends the picture, 2 is a
  // delta with two more bytes, and any other value is that many literal pixels padded to an even
  // byte count. For example, 5 pixels in RLE4 take 3 bytes, padded to 4.
  while (pos + 2 <= n) {
    const uint8_t count = d[pos], value = d[pos + 1];
    pos += 2;
    if (count != 0) continue;  // a run
    if (value == 1) return true;
    if (value == 0) continue;  // end of line
    if (value == 2) {          // delta
      pos += 2;
      continue;
    }
    const size_t bytes = rle8 ? value : (value + 1u) / 2;  // absolute pixels
    pos += (bytes + 1) & ~static_cast<size_t>(1);
  }
  return Fail(reason, kTruncated);
}

// PNG: the chunks up to IEND, and the size from IHDR.
bool CheckPng(std::span<const uint8_t> data, int64_t* w, int64_t* h, std::string* reason) {
  const uint8_t* d = data.data();
  const size_t n = data.size();
  size_t pos = 8;
  bool header = false;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + length. The
  // CRC is not checked; IHDR's data starts with the width and height.
  while (pos + 12 <= n) {
    const uint64_t length = Be32(d + pos);
    // A chunk running past the data ends the walk, which is reported as truncated.
    if (pos + 12 + length > n) break;
    if (std::memcmp(d + pos + 4, "IHDR", 4) == 0 && length >= 8) {
      *w = Be32(d + pos + 8);
      *h = Be32(d + pos + 12);
      header = true;
    }
    if (std::memcmp(d + pos + 4, "IEND", 4) == 0) {
      if (!header) return Fail(reason, std::string(kTruncated) + " (no PNG header)");
      return true;
    }
    pos += 12 + length;
  }
  return Fail(reason, kTruncated);
}

bool DecodeWithQt(std::span<const uint8_t> data, Format format, Picture* picture, std::string* reason,
                  PhotoDecodeInfo* info) {
  int64_t w = 0, h = 0;
  // The name is passed to QImageReader as the format, so Qt decodes the sniffed format instead of
  // guessing.
  const char* name = "";
  switch (format) {
    case Format::kGif:
      if (!CheckGif(data, &w, &h, reason)) return false;
      name = "gif";
      break;
    case Format::kBmp:
      if (!CheckBmp(data, &w, &h, reason)) return false;
      name = "bmp";
      break;
    case Format::kPng:
      if (!CheckPng(data, &w, &h, reason)) return false;
      name = "png";
      break;
    default:
      return Fail(reason, "it is not a picture in a supported format (JPEG, GIF, BMP, PNG)");
  }
  if (w <= 0 || h <= 0) return Fail(reason, std::string(kTruncated) + " (no picture size)");
  // The checks above have already confirmed that the picture is complete; this limit is applied
  // before Qt allocates anything.
  if (w * h > kMaxDecodedPixels) return Fail(reason, TooLarge(w, h, kMaxDecodedPixels));

  // fromRawData wraps the caller's bytes without a copy, so `data` must outlive the reader, which
  // it does within this function.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                             static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, name);
  // Qt's own orientation handling is turned off, so only the stored pixels are used for these
  // formats.
  reader.setAutoTransform(false);
  // The limit is in megabytes: up to 4 bytes per pixel, shifted down by 20 bits, plus one to round
  // up.
  reader.setAllocationLimit(static_cast<int>((kMaxDecodedPixels * 4 >> 20) + 1));
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return Fail(reason, std::string(kTruncated) + " (" + reader.errorString().toStdString() + ")");
  }
  // BGR888 makes each Qt row the same 3-byte layout as the Picture, so each row is copied whole
  // into its bottom-up position.
  image = image.convertToFormat(QImage::Format_BGR888);
  if (image.isNull()) return Fail(reason, "out of memory");
  if (!picture->Allocate(image.width(), image.height())) return Fail(reason, "out of memory");
  const size_t rowBytes = static_cast<size_t>(image.width()) * 3;
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(picture->bits.get() + static_cast<size_t>(image.height() - 1 - y) * picture->stride,
                image.constScanLine(y), rowBytes);
  }
  ClearRowPadding(picture);
  if (info) {
    info->decoder = "Qt";
    info->sourceWidth = image.width();
    info->sourceHeight = image.height();
  }
  return true;
}

}  // namespace

// Walks JPEG segments from after SOI up to the first scan. In the first APP1 segment that starts
// with the Exif signature, it reads IFD0 of the TIFF block in that block's byte order and returns
// the Orientation tag when its value is 1 to 8. An absent, malformed or out-of-range tag gives 1,
// meaning upright.
int JpegExifOrientation(const uint8_t* d, size_t n) {
  size_t pos = 2;  // after SOI
  while (pos + 4 <= n) {
    if (d[pos] != 0xFF) return 1;
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // picture data: no APP1 before it
    const size_t length = static_cast<size_t>(d[pos + 2]) << 8 | d[pos + 3];
    // A segment that does not fit in the data stops the search, so every read below stays inside
    // the segment.
    if (length < 2 || pos + 2 + length > n) return 1;
    const uint8_t* s = d + pos + 4;
    const size_t size = length - 2;
    // At least 14 bytes are needed: the 6-byte signature plus the 8-byte TIFF header that holds
    // the byte order and the IFD offset.
    if (marker == 0xE1 && size >= 14 && std::memcmp(s, "Exif\0\0", 6) == 0) {
      const uint8_t* tiff = s + 6;
      const size_t tiffSize = size - 6;
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
      auto u16 = [&](size_t at) -> unsigned {
        return little ? Le16(tiff + at) : static_cast<unsigned>(tiff[at] << 8 | tiff[at + 1]);
      };
      auto u32 = [&](size_t at) -> uint32_t { return little ? Le32(tiff + at) : Be32(tiff + at); };
      const uint32_t ifd = u32(4);
      // The IFD offset must leave room for its 2-byte entry count, and each 12-byte entry is
      // bounds-checked before it is read.
      if (ifd + 2 > tiffSize) return 1;
      const unsigned entries = u16(ifd);
      for (unsigned i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + static_cast<size_t>(i) * 12;
        if (entry + 12 > tiffSize) return 1;
        // A SHORT value sits in the first two bytes of the entry's 4-byte value field, at offset
        // 8.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {  // Orientation, SHORT
          const unsigned value = u16(entry + 8);
          return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
      }
      return 1;
    }
    pos += 2 + length;
  }
  return 1;
}

bool DecodePhoto(const std::string& path, const PhotoTarget& target, Picture* picture, std::string* reason,
                 PhotoDecodeInfo* info) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data, reason)) return false;
  // The whole file is in memory before decoding, so every format check below works on one
  // contiguous span.
  return DecodePhotoData(data.data(), data.size(), target, picture, reason, info);
}

bool DecodePhotoData(const uint8_t* bytes, size_t size, const PhotoTarget& target, Picture* picture,
                     std::string* reason, PhotoDecodeInfo* info) {
  // The empty and size checks repeat ReadWholeFile's checks for callers that pass bytes already in
  // memory.
  if (size == 0) return Fail(reason, "the file is empty");
  if (size > static_cast<size_t>(kMaxPhotoFileBytes)) return Fail(reason, "the file is too large");
  const std::span<const uint8_t> data(bytes, size);
  const Format format = Sniff(data.data(), data.size());
  if (format == Format::kJpeg) return DecodeJpeg(data, target, picture, reason, info);
  return DecodeWithQt(data, format, picture, reason, info);
}

}  // namespace dshow
