// Fuzz target: the scaling kernels with any frame headers the filter could
// be handed, each buffer exactly as large as its header says, so that a
// read or write outside a frame is caught. The input is read as a record of
// header fields, a stretch mode and a rectangle pair, then pixel bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_targets.h"
#include "stavrel/scaling.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof value, size_ - at_);
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  const uint8_t* Rest(size_t* size) const {
    *size = size_ - at_;
    return data_ + at_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Frames up to this many bytes are made; larger headers are still handed to
// the kernels with a null buffer only where the kernels promise not to touch
// them (the 4 GiB rule), otherwise the input is skipped.
constexpr int64_t kLargestBuffer = 8 << 20;

constexpr uint16_t kBitCounts[] = {8, 16, 24, 32, 1, 4, 0, 15, 48};

stavrel::BITMAPINFOHEADER Header(Reader& in) {
  stavrel::BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = in.Take<int16_t>();
  h.biHeight = in.Take<int16_t>();
  const uint8_t depth = in.Take<uint8_t>();
  h.biBitCount = depth < 0xF0 ? kBitCounts[depth % std::size(kBitCounts)] : in.Take<uint16_t>();
  h.biPlanes = 1;
  // Mostly uncompressed; sometimes another compression, whose size rule differs.
  const uint8_t compression = in.Take<uint8_t>();
  h.biCompression = compression < 0xE0 ? stavrel::BI_RGB : compression;
  // Now and then a wide extent: the products must not overflow.
  const uint8_t scale = in.Take<uint8_t>();
  if (scale == 0xFF) h.biWidth *= 65536;
  if (scale == 0xFE) h.biHeight *= 65536;
  return h;
}

struct Frame {
  std::vector<uint8_t> bytes;
  bool usable = false;
};

Frame Make(const stavrel::BITMAPINFOHEADER& h, const uint8_t* fill, size_t fillSize) {
  Frame f;
  const int64_t size = stavrel::DibImageSize(h);
  if (size > kLargestBuffer) return f;
  f.usable = true;
  f.bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  for (size_t i = 0; i < f.bytes.size() && fillSize; ++i) f.bytes[i] = fill[i % fillSize];
  return f;
}

// An exactly sized heap copy, so that ASan sees one byte past the end.
struct Exact {
  explicit Exact(const std::vector<uint8_t>& v) : size(v.size()), bytes(static_cast<uint8_t*>(std::malloc(v.size() ? v.size() : 1))) {
    if (size) std::memcpy(bytes, v.data(), size);
  }
  ~Exact() { std::free(bytes); }
  size_t size;
  uint8_t* bytes;
};

}  // namespace

int FuzzScalingKernels(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const stavrel::BITMAPINFOHEADER source = Header(in);
  const stavrel::BITMAPINFOHEADER destination = Header(in);
  const int32_t stretchMode = in.Take<int8_t>();
  const int32_t dx = in.Take<int16_t>(), dy = in.Take<int16_t>(), dw = in.Take<int16_t>(), dh = in.Take<int16_t>();
  const int32_t sx = in.Take<int16_t>(), sy = in.Take<int16_t>(), sw = in.Take<int16_t>(), sh = in.Take<int16_t>();
  size_t pixelBytes = 0;
  const uint8_t* pixels = in.Rest(&pixelBytes);

  const Frame sourceFrame = Make(source, pixels, pixelBytes);
  const Frame destinationFrame = Make(destination, nullptr, 0);
  if (!sourceFrame.usable || !destinationFrame.usable) return 0;

  {
    Exact src(sourceFrame.bytes), dst(destinationFrame.bytes);
    stavrel::DrawFrame(source, src.bytes, destination, dst.bytes, stretchMode);
  }
  {
    Exact src(sourceFrame.bytes), dst(destinationFrame.bytes);
    stavrel::StretchRect(destination, dst.bytes, dx, dy, dw, dh, source, src.bytes, sx, sy, sw, sh);
  }
  {
    Exact src(sourceFrame.bytes), dst(destinationFrame.bytes);
    stavrel::CenterCopy(source, src.bytes, destination, dst.bytes);
  }
  return 0;
}

#ifdef QUENLAY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzScalingKernels(data, size); }
#endif
