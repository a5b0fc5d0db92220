// Small photos and sounds for the media tests, made in code (libturbojpeg,
// Qt) or by the `ffmpeg` program, in a scratch folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace media_test {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};

// Close enough for a lossy photo of a flat colour.
bool Near(Rgb a, Rgb b, int tolerance = 24);
std::string ToString(Rgb c);

struct JpegOptions {
  int quality = 92;
  bool progressive = false;
  bool grey = false;
  bool cmyk = false;        // YCCK with the Adobe marker
  int exifOrientation = 0;  // 0: no EXIF segment
};

std::vector<uint8_t> EncodeJpeg(int width, int height, const std::function<Rgb(int x, int y)>& pixel,
                                const JpegOptions& options = {});
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// A JPEG of one colour at `path`.
std::string SolidJpeg(const std::string& path, int width, int height, Rgb colour, const JpegOptions& options = {});
// A JPEG whose left half is `left` and right half `right`.
std::string SplitJpeg(const std::string& path, int width, int height, Rgb left, Rgb right,
                      const JpegOptions& options = {});
// Replaces the size in a JPEG's frame header (the stream stays as it was).
std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, int width, int height);
// A BMP written by Qt: 8-bit palette when `palette`, else 24-bit.
std::string SolidBmp(const std::string& path, int width, int height, Rgb colour, bool palette);
std::string SolidPng(const std::string& path, int width, int height, Rgb colour);
// A WAV file with a header and no samples.
std::string EmptyWav(const std::string& path);

// Runs `ffmpeg -v error -y ARGS...` with a time limit; true when it exited 0.
bool Ffmpeg(const std::vector<std::string>& arguments);

// A scratch folder removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace media_test
