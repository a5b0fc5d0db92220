// Fuzz target: the photo loader with whatever bytes a file may hold, then
// the drawing of the decoded picture into a frame, as the render engine
// does with every photo. The first two bytes choose the frame and the
// stretch mode (the DCT scale depends on both); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_targets.h"
#include "platform/media/photo_decoder.h"
#include "stavrel/scaling.h"

namespace {

struct FrameSize {
  int width, height;
};
// The group sizes a movie uses (the chosen sizes and their high-quality ones).
constexpr FrameSize kFrames[] = {{320, 240}, {640, 480}, {320, 480}, {480, 320}, {176, 144},
                                 {720, 480}, {960, 720}, {16, 16},   {2, 2}};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "photo loader: %s\n", what);
  std::abort();
}

}  // namespace

int FuzzPhotoLoader(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const FrameSize frame = kFrames[data[0] % std::size(kFrames)];
  const int stretchMode = data[1] % 4;
  data += 2;
  size -= 2;

  dshow::Picture picture;
  std::string reason;
  const dshow::PhotoTarget target{frame.width, frame.height, stretchMode};
  if (!dshow::DecodePhotoData(data, size, target, &picture, &reason)) {
    if (reason.empty()) Broken("a refusal without a reason");
    return 0;
  }
  // What the rest of the render engine relies on.
  if (picture.width <= 0 || picture.height <= 0) Broken("an empty picture");
  if (static_cast<int64_t>(picture.width) * picture.height > dshow::kMaxDecodedPixels) Broken("over the limit");
  if (picture.stride != dshow::Picture::StrideFor(picture.width)) Broken("a wrong stride");
  for (int row = 0; row < picture.height; ++row) {  // every byte written: uninitialised memory shows here
    const uint8_t* bytes = picture.bits.get() + static_cast<size_t>(row) * picture.stride;
    for (int i = picture.width * 3; i < picture.stride; ++i) {
      if (bytes[i] != 0) Broken("row padding not cleared");
    }
  }

  stavrel::BITMAPINFOHEADER source{};
  source.biSize = sizeof source;
  source.biWidth = picture.width;
  source.biHeight = picture.height;
  source.biPlanes = 1;
  source.biBitCount = 24;
  stavrel::BITMAPINFOHEADER destination = source;
  destination.biWidth = frame.width;
  destination.biHeight = frame.height;
  const size_t frameBytes = static_cast<size_t>(stavrel::DibImageSize(destination));
  auto* out = static_cast<uint8_t*>(std::malloc(frameBytes));
  stavrel::DrawFrame(source, picture.bits.get(), destination, out, stretchMode);
  std::free(out);
  return 0;
}

#ifdef QUENLAY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzPhotoLoader(data, size); }
#endif
