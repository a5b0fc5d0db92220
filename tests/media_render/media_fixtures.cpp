/*
 * Makes test inputs on disk. JPEGs are encoded by libturbojpeg from a per-pixel colour function,
 * optionally with an EXIF segment spliced in. BMP and PNG files are saved through Qt's QImage, a
 * header-only WAV is assembled byte by byte, and anything else comes from running ffmpeg as a
 * child process. SolidJpeg and SplitJpeg pass EncodeJpeg's bytes to WriteBytes and return the
 * path, so a test can make and name a file in one expression. ScratchFolder makes a unique
 * directory under /tmp and deletes its whole tree when destroyed.
 */
#include "media_fixtures.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <QColor>
#include <QImage>
#include <turbojpeg.h>

#include "platform/system/process.h"

namespace media_test {

// Each channel may differ by up to tolerance. The uint8_t fields promote to int, so a difference
// can go negative before abs. With the default 24, (240, 10, 0) counts as near red.
bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string ToString(Rgb c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
  return text;
}

std::vector<uint8_t> EncodeJpeg(int width, int height, const std::function<Rgb(int, int)>& pixel,
                                const JpegOptions& options) {
  // Four bytes a pixel for CMYK, three for RGB. The buffer is row-major from the top with no
  // padding, which is what a pitch of 0 tells tjCompress2 to assume.
  const int bytes = options.cmyk ? 4 : 3;
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * bytes);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      uint8_t* p = raw.data() + (static_cast<size_t>(y) * width + x) * bytes;
      // Inverted CMYK as libjpeg-turbo stores it: (r, g, b, 255) is the colour with no black.
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      if (options.cmyk) p[3] = 255;
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int flags = options.progressive ? TJFLAG_PROGRESSIVE : 0;
  const int subsampling = options.grey ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj, raw.data(), width, 0, height, options.cmyk ? TJPF_CMYK : TJPF_RGB, &out, &size,
                  subsampling, options.quality, flags) != 0) {
    std::string error = tjGetErrorStr2(tj);
    tjDestroy(tj);
    throw std::runtime_error("jpeg: " + error);
  }
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (options.exifOrientation) {
    // APP1 "Exif" with a little-endian TIFF header and one IFD entry.
    const uint8_t o = static_cast<uint8_t>(options.exifOrientation);
    const std::vector<uint8_t> app1 = {0xFF, 0xE1, 0x00, 34,  'E', 'x', 'i', 'f', 0, 0,   'I', 'I', 42, 0, 8,  0,  0,
                                       0,    1,    0,    0x12, 0x01, 3, 0,   1,   0, 0,   0,   o,   0,  0, 0, 0, 0, 0, 0};
    // Inserted at offset 2, right after the start-of-image marker, so the EXIF segment comes
    // before every segment the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  }
  return jpeg;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string SolidJpeg(const std::string& path, int width, int height, Rgb colour, const JpegOptions& options) {
  WriteBytes(path, EncodeJpeg(width, height, [&](int, int) { return colour; }, options));
  return path;
}

std::string SplitJpeg(const std::string& path, int width, int height, Rgb left, Rgb right,
                      const JpegOptions& options) {
  WriteBytes(path, EncodeJpeg(width, height, [&](int x, int) { return x < width / 2 ? left : right; }, options));
  return path;
}

std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Walks the marker segments that follow the two-byte start-of-image marker. Each big-endian
  // segment length counts its own two bytes but not the marker, hence the step of 2 + length. A
  // byte other than 0xFF ends the walk.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // The frame headers 0xC0 to 0xC2 (baseline, extended, progressive) hold the precision at i +
    // 4, then the height and width, both big-endian. Only the first such header is rewritten.
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
    i += 2 + length;
  }
  return jpeg;
}

std::string SolidBmp(const std::string& path, int width, int height, Rgb colour, bool palette) {
  QImage image(width, height, palette ? QImage::Format_Indexed8 : QImage::Format_RGB888);
  if (palette) {
    // Every pixel takes index 1, the requested colour. Index 0 holds a different colour that no
    // pixel uses.
    image.setColorTable({qRgb(1, 2, 3), qRgb(colour.r, colour.g, colour.b)});
    image.fill(1);
  } else {
    image.fill(QColor(colour.r, colour.g, colour.b));
  }
  if (!image.save(QString::fromStdString(path), "BMP")) throw std::runtime_error("bmp not written");
  return path;
}

std::string SolidPng(const std::string& path, int width, int height, Rgb colour) {
  QImage image(width, height, QImage::Format_RGB888);
  image.fill(QColor(colour.r, colour.g, colour.b));
  if (!image.save(QString::fromStdString(path), "PNG")) throw std::runtime_error("png not written");
  return path;
}

std::string EmptyWav(const std::string& path) {
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  auto add = [&](const std::vector<uint8_t>& part) { wav.insert(wav.end(), part.begin(), part.end()); };
  // The RIFF size is the 44-byte file less the 8 bytes of "RIFF" and this field. The byte rate of
  // 44100 × 4 matches the block align of 4 written later, and the data chunk size is 0.
  add(le32(36));
  add({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  add(le32(16));
  add({1, 0, 2, 0});
  add(le32(44100));
  add(le32(44100 * 4));
  add({4, 0, 16, 0, 'd', 'a', 't', 'a'});
  add(le32(0));
  WriteBytes(path, wav);
  return path;
}

bool Ffmpeg(const std::vector<std::string>& arguments) {
  // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite existing files. argv
  // repeats the program name as its first element.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  auto process = platform::Process::Start("ffmpeg", argv, options);
  if (!process) return false;
  int code = -1;
  // A run that takes longer than 60 s is killed and counts as a failure.
  if (!process->Wait(60000, &code)) {
    process->Terminate();
    return false;
  }
  return code == 0;
}

ScratchFolder::ScratchFolder() {
  char pattern[] = "/tmp/quenlay-media-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace media_test
