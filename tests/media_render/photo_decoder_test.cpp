// Photo decoding: the decoder per format, the reduced DCT scale that still
// covers the frame, EXIF orientation, colour models, and every way a photo
// can be unusable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "media_fixtures.h"
#include "platform/media/interfaces.h"
#include "platform/media/photo_decoder.h"

namespace {

using namespace dshow;
using namespace media_test;

// Picture rows are stored bottom-up in BGR order, 3 bytes a pixel and stride bytes a row. Row y
// from the top is therefore stored row height − 1 − y: in a 60-row picture, y = 0 is stored row
// 59.
Rgb At(const Picture& p, int x, int y) {  // y from the top
  const uint8_t* px = p.bits.get() + static_cast<size_t>(p.height - 1 - y) * p.stride + static_cast<size_t>(x) * 3;
  return Rgb{px[2], px[1], px[0]};
}

class PhotoDecoderTest : public testing::Test {
 protected:
  ScratchFolder folder_;
};

// One photo that must decode: how to make it, the frame it is meant for, its expected upright
// size, the decoder named in PhotoDecodeInfo, and the DCT scale as a fraction.
struct Good {
  const char* what;
  std::function<std::string(const ScratchFolder&)> make;
  PhotoTarget target;
  int width, height;       // decoded, upright
  const char* decoder;
  int scaleNum, scaleDenom;
  // Expected colours at (x, y) from the top left.
  std::vector<std::tuple<int, int, Rgb>> pixels;
};

TEST_F(PhotoDecoderTest, DecodesEachKindUprightAtTheScaleThatCoversTheFrame) {
  // Every photo drawn into this target is at most 64 pixels on a side, so each is expected at
  // scale 1 and never enlarged.
  const PhotoTarget small{80, 60, RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX};
  // The same 640 × 480 frame in the three fitting modes, so the scale each mode needs can be
  // compared.
  const PhotoTarget vga3{640, 480, RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX};
  const PhotoTarget vga2{640, 480, RESIZEF_PRESERVEASPECTRATIO};
  const PhotoTarget crop{640, 480, RESIZEF_CROP};
  static constexpr Rgb grey{128, 128, 128};
  // Expected scales are the smallest eighth that covers what the mode needs. For 1600 × 1200 into
  // 640 × 480 without letterbox, 1/2 gives 800 × 600 and covers both sides. Turned to 1200 × 1600
  // (a portrait, or EXIF 6), only the width must reach 640, so 5/8 gives 750 × 1000 where 1/2
  // would give only 600. With letterbox, only the height must reach 480: 3/8 gives 450 × 600,
  // while 1/4 would give 400. Crop stays at scale 1.
  const Good cases[] = {
      {"small JPEG: never enlarged by decoding", [](auto& f) { return SolidJpeg(f / "red.jpg", 64, 48, kRed); },
       small, 64, 48, "libturbojpeg", 1, 1, {{0, 0, kRed}, {63, 47, kRed}}},
      {"2x2", [](auto& f) { return SolidJpeg(f / "tiny.jpg", 2, 2, kBlue); }, small, 2, 2, "libturbojpeg", 1, 1,
       {{1, 1, kBlue}}},
      {"landscape, no letterbox: both sides cover", [](auto& f) { return SolidJpeg(f / "l.jpg", 1600, 1200, kGreen); },
       vga3, 800, 600, "libturbojpeg", 1, 2, {{400, 300, kGreen}}},
      {"portrait, no letterbox: the width must cover",
       [](auto& f) { return SolidJpeg(f / "p.jpg", 1200, 1600, kGreen); }, vga3, 750, 1000, "libturbojpeg", 5, 8,
       {{0, 0, kGreen}}},
      {"portrait, letterbox: the height covers", [](auto& f) { return SolidJpeg(f / "p2.jpg", 1200, 1600, kGreen); },
       vga2, 450, 600, "libturbojpeg", 3, 8, {{0, 0, kGreen}}},
      {"crop draws at scale 1", [](auto& f) { return SolidJpeg(f / "c.jpg", 1600, 1200, kGreen); }, crop, 1600,
       1200, "libturbojpeg", 1, 1, {{0, 0, kGreen}}},
      {"progressive", [](auto& f) { return SolidJpeg(f / "prog.jpg", 1600, 1200, kBlue, {.progressive = true}); },
       vga3, 800, 600, "libturbojpeg", 1, 2, {{10, 10, kBlue}}},
      {"grey", [](auto& f) { return SolidJpeg(f / "grey.jpg", 40, 30, grey, {.grey = true}); }, small, 40, 30,
       "libturbojpeg", 1, 1, {{5, 5, grey}}},
      {"CMYK (Adobe-inverted YCCK)", [](auto& f) { return SolidJpeg(f / "cmyk.jpg", 40, 30, kRed, {.cmyk = true}); },
       small, 40, 30, "libturbojpeg", 1, 1, {{5, 5, kRed}}},
      {"EXIF 6: turned a quarter clockwise",
       [](auto& f) { return SplitJpeg(f / "o6.jpg", 64, 32, kRed, kBlue, {.exifOrientation = 6}); }, small, 32, 64,
       "libturbojpeg", 1, 1, {{16, 5, kRed}, {16, 58, kBlue}}},
      {"EXIF 8: turned a quarter anticlockwise",
       [](auto& f) { return SplitJpeg(f / "o8.jpg", 64, 32, kRed, kBlue, {.exifOrientation = 8}); }, small, 32, 64,
       "libturbojpeg", 1, 1, {{16, 5, kBlue}, {16, 58, kRed}}},
      {"EXIF 3: upside down",
       [](auto& f) { return SplitJpeg(f / "o3.jpg", 64, 32, kRed, kBlue, {.exifOrientation = 3}); }, small, 64, 32,
       "libturbojpeg", 1, 1, {{5, 16, kBlue}, {58, 16, kRed}}},
      {"EXIF 6 on a large photo: the scale is chosen for the turned picture",
       [](auto& f) { return SplitJpeg(f / "o6big.jpg", 1600, 1200, kRed, kBlue, {.exifOrientation = 6}); }, vga3,
       750, 1000, "libturbojpeg", 5, 8, {{375, 100, kRed}, {375, 900, kBlue}}},
      {"palette GIF",
       [](auto& f) {
         // ffmpeg's palettegen and paletteuse make a GIF with a palette. The Ffmpeg result is
         // ignored, so a failure here shows up as a decode failure.
         Ffmpeg({"-filter_complex", "color=c=red:s=40x30:d=1,split[x][y];[x]palettegen[p];[y][p]paletteuse",
                 "-frames:v", "1", f / "red.gif"});
         return f / "red.gif";
       },
       small, 40, 30, "Qt", 1, 1, {{20, 15, kRed}}},
      {"animated GIF: the first frame",
       [](auto& f) {
         // Red, then blue, each 0.5 s at 2 frames a second, gives four frames; the decoder must
         // show the first, which is red.
         Ffmpeg({"-filter_complex",
                 "color=c=red:s=40x30:r=2:d=1[a];color=c=blue:s=40x30:r=2:d=1[b];[a][b]concat=n=2:v=1,"
                 "split[x][y];[x]palettegen[p];[y][p]paletteuse",
                 "-frames:v", "4", f / "anim.gif"});
         return f / "anim.gif";
       },
       small, 40, 30, "Qt", 1, 1, {{20, 15, kRed}}},
      {"palette BMP", [](auto& f) { return SolidBmp(f / "p.bmp", 40, 30, kGreen, true); }, small, 40, 30, "Qt", 1, 1,
       {{0, 0, kGreen}, {39, 29, kGreen}}},
      {"24-bit BMP", [](auto& f) { return SolidBmp(f / "t.bmp", 41, 30, kBlue, false); }, small, 41, 30, "Qt", 1, 1,
       {{40, 29, kBlue}}},
      {"PNG under a .jpg name", [](auto& f) { return SolidPng(f / "png.jpg", 40, 30, kRed); }, small, 40, 30, "Qt",
       1, 1, {{3, 3, kRed}}},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes its file into the fixture's scratch folder, which is removed with the
    // fixture.
    const std::string path = c.make(folder_);
    Picture picture;
    std::string reason;
    PhotoDecodeInfo info;
    ASSERT_TRUE(DecodePhoto(path, c.target, &picture, &reason, &info)) << reason;
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // Rows are padded to a multiple of 4 bytes: width 41 gives 123 bytes and a stride of 124.
    EXPECT_EQ(picture.stride, (c.width * 3 + 3) & ~3);
    EXPECT_STREQ(info.decoder, c.decoder);
    // Cross-multiplied so that 4/8 and 1/2 count as the same scale.
    EXPECT_EQ(info.scaleNum * c.scaleDenom, c.scaleNum * info.scaleDenom) << info.scaleNum << "/" << info.scaleDenom;
    for (const auto& [x, y, colour] : c.pixels) {
      EXPECT_TRUE(Near(At(picture, x, y), colour)) << x << "," << y << ": " << ToString(At(picture, x, y));
    }
    // Row padding is zero.
    for (int r = 0; r < picture.height && picture.stride > picture.width * 3; ++r) {
      EXPECT_EQ(picture.bits[static_cast<size_t>(r) * picture.stride + picture.width * 3], 0);
    }
  }
}

// One photo that must be refused, with text that the reason must contain.
struct Bad {
  const char* what;
  std::function<std::string(const ScratchFolder&)> make;
  PhotoTarget target;
  const char* reason;
};

// The stream with its frame header's marker and sample precision changed.
std::vector<uint8_t> WithJpegFrame(std::vector<uint8_t> jpeg, uint8_t marker, uint8_t precision) {
  // Walks the segments the same way WithJpegSize does, but changes only a baseline frame header
  // (0xC0): its marker and the precision byte at i + 4.
  for (size_t i = 2; i + 4 < jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    if (jpeg[i + 1] == 0xC0) {
      jpeg[i + 1] = marker;
      jpeg[i + 4] = precision;
      break;
    }
    i += 2 + (static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return jpeg;
}

TEST_F(PhotoDecoderTest, RefusesWhatCannotBeShownWithTheReason) {
  const PhotoTarget frame{640, 480, RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX};
  // Keeps the leading fraction keep of the file, truncated: 0.6 of 1000 bytes leaves 600.
  auto cut = [](const std::string& path, double keep) {
    auto bytes = ReadBytes(path);
    bytes.resize(static_cast<size_t>(bytes.size() * keep));
    WriteBytes(path, bytes);
    return path;
  };
  const Bad cases[] = {
      {"a truncated JPEG", [&](auto& f) { return cut(SplitJpeg(f / "cut.jpg", 1600, 1200, kRed, kBlue), 0.6); },
       frame, "truncated or corrupt"},
      {"a truncated progressive JPEG",
       [&](auto& f) { return cut(SplitJpeg(f / "cutp.jpg", 800, 600, kRed, kBlue, {.progressive = true}), 0.7); },
       frame, "truncated or corrupt"},
      {"zero bytes", [](auto& f) { WriteBytes(f / "zero.jpg", {}); return f / "zero.jpg"; }, frame, "empty"},
      {"not a picture", [](auto& f) { WriteBytes(f / "text.jpg", {'h', 'e', 'l', 'l', 'o'}); return f / "text.jpg"; },
       frame, "not a picture in a supported format"},
      {"a folder named x.jpg", [](auto& f) { ::mkdir((f / "x.jpg").c_str(), 0755); return f / "x.jpg"; }, frame,
       "folder"},
      {"a missing file", [](auto& f) { return f / "missing.jpg"; }, frame, "does not exist"},
      {"absurd dimensions in the header",
       [](auto& f) {
         // The header claims 60000 × 60000 over a 16 × 16 stream, so only the header can account
         // for the refusal.
         WriteBytes(f / "huge.jpg", WithJpegSize(EncodeJpeg(16, 16, [](int, int) { return kRed; }), 60000, 60000));
         return f / "huge.jpg";
       },
       frame, "too large (60000x60000"},
      // The frame header of a 12-bit or lossless stream: refused by name,
      // not taken for a broken 8-bit photo.
      {"a 12-bit JPEG",
       [](auto& f) {
         // Marker 0xC1 with precision 12 is the frame header of a 12-bit stream; the 0xC3 below
         // marks a lossless one.
         WriteBytes(f / "12.jpg", WithJpegFrame(EncodeJpeg(16, 16, [](int, int) { return kRed; }), 0xC1, 12));
         return f / "12.jpg";
       },
       frame, "it is a 12-bit JPEG, which is not supported"},
      {"a lossless JPEG",
       [](auto& f) {
         WriteBytes(f / "ll.jpg", WithJpegFrame(EncodeJpeg(16, 16, [](int, int) { return kRed; }), 0xC3, 8));
         return f / "ll.jpg";
       },
       frame, "it is a lossless JPEG, which is not supported"},
      {"more than the decoded limit at the scale the mode needs",
       [](auto& f) {
         // Crop decodes at scale 1 (see the crop case above), so no reduced scale can bring 12000
         // × 8000 under the limit.
         WriteBytes(f / "big.jpg", WithJpegSize(EncodeJpeg(16, 16, [](int, int) { return kRed; }), 12000, 8000));
         return f / "big.jpg";
       },
       PhotoTarget{640, 480, RESIZEF_CROP}, "too large (12000x8000"},
      {"an unsupported bit depth",
       [](auto& f) {
         SolidBmp(f / "b2.bmp", 8, 8, kRed, false);
         auto bytes = ReadBytes(f / "b2.bmp");
         // Offset 28 is the 14-byte file header plus 14 bytes into the info header.
         bytes[28] = 2;  // biBitCount
         WriteBytes(f / "b2.bmp", bytes);
         return f / "b2.bmp";
       },
       frame, "unsupported bit depth (2 bits per pixel)"},
      {"a truncated BMP", [&](auto& f) { return cut(SolidBmp(f / "cut.bmp", 40, 30, kRed, false), 0.5); }, frame,
       "truncated or corrupt"},
      {"a truncated GIF",
       [&](auto& f) {
         Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", f / "cut.gif"});
         return cut(f / "cut.gif", 0.6);
       },
       frame, "truncated or corrupt"},
      {"a truncated PNG", [&](auto& f) { return cut(SolidPng(f / "cut.png", 40, 30, kRed), 0.8); }, frame,
       "truncated or corrupt"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.make(folder_);
    Picture picture;
    std::string reason;
    EXPECT_FALSE(DecodePhoto(path, c.target, &picture, &reason));
    // The reason need only contain the expected text, so "too large (60000x60000" matches whatever
    // follows the size.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(JpegExifOrientation, ReadsBothByteOrdersAndIgnoresWhatIsNotThere) {
  // The EXIF segment that EncodeJpeg writes is little-endian.
  auto jpeg = EncodeJpeg(8, 8, [](int, int) { return kRed; }, {.exifOrientation = 7});
  EXPECT_EQ(JpegExifOrientation(jpeg.data(), jpeg.size()), 7);
  auto plain = EncodeJpeg(8, 8, [](int, int) { return kRed; });
  // A JPEG with no EXIF segment reads as orientation 1.
  EXPECT_EQ(JpegExifOrientation(plain.data(), plain.size()), 1);
  // The same segment in big-endian order.
  const std::vector<uint8_t> motorola = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42,
                                         0,    0,    0,    8,    0,    1,  0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,
                                         0,    0,    0,    0,    0xFF, 0xD9};
  EXPECT_EQ(JpegExifOrientation(motorola.data(), motorola.size()), 6);
  // A segment that claims more than the file holds.
  std::vector<uint8_t> broken(motorola.begin(), motorola.begin() + 20);
  EXPECT_EQ(JpegExifOrientation(broken.data(), broken.size()), 1);
}

}  // namespace
