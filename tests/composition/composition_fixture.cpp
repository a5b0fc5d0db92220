/*
 * Sets up the COM environment each composition test needs and gives helpers that make inputs and
 * inspect outputs. SetUp initialises COM, registers the filter, media and compressor classes, the
 * Stavrel filter and a preferred video compressor. It then fills the program state with a 2 s,
 * 320x240 job whose output and intermediate paths sit in a freshly created scratch "out/" folder.
 * MakePhotos and MakeMusic write JPEGs and a tone into the scratch folder and record their paths
 * in the state. FrameAt, Probe and Pixel read a finished file back through ffmpeg or ffprobe, each
 * run through a shell pipe limited to 60 s.
 */
#include "composition_fixture.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "render_harness.h"

namespace composition_test {

namespace fs = std::filesystem;

void CompositionFixture::SetUp() {
  // A fatal assertion here ends SetUp, and gtest then skips the test body.
  ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
  dshow::RegisterFilterClasses();
  dshow::RegisterMediaClasses();
  dshow::RegisterBuiltinCompressors();
  ASSERT_TRUE(media_test::RegisterStavrel());
  // As XviD.exe registers it: the preferred compressor, so no prompt.
  dshow::RegisterCompressor(dshow::CLSID_VideoCompressorCategory,
                            {"XviD MPEG-4 Codec", dshow::CLSID_VideoCompressor, "libxvid", "XVID"});

  state.options.photoSeconds = 2;
  state.options.sizeIndex = 0;
  state.options.frameWidth = 320;
  state.options.frameHeight = 240;
  state.options.highQuality = 0;
  state.options.motionEffect = 3;
  // The trailing slash is needed because the two paths below are made by plain string
  // concatenation.
  state.outputFolder = scratch / "out/";
  fs::create_directories(state.outputFolder);
  state.outputPath = state.outputFolder + "Output.mp4";
  state.intermediatePath = state.outputFolder + "TempData.avi";
  state.programFolder = QUENLAY_BIN_DIR "/";
}

void CompositionFixture::TearDown() {
  // Unused libraries are freed while COM is still initialised.
  com::CoFreeUnusedLibraries();
  com::CoUninitialize();
}

void CompositionFixture::MakePhotos(const std::vector<Rgb>& colours, int width, int height) {
  for (size_t i = 0; i < colours.size(); ++i) {
    char name[32];
    // "%03zu" gives photo000.jpg, photo001.jpg, …, so the names sort in the order of the colours.
    std::snprintf(name, sizeof name, "photo%03zu.jpg", i);
    state.photoPaths.push_back(media_test::SolidJpeg(scratch / name, width, height, colours[i]));
  }
}

std::string CompositionFixture::MakeMusic(double seconds, const std::string& name) {
  const std::string path = scratch / name;
  EXPECT_TRUE(media_test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" +
                                                          std::to_string(seconds),
                                  "-ac", "2", path}));
  state.musicPaths = {path};
  return path;
}

namespace {

// Runs a command with a time limit and returns its standard output.
std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(("timeout 60 " + command).c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::vector<uint8_t> CompositionFixture::FrameAt(const std::string& movie, double seconds, int width, int height) {
  const std::string out =
      Capture("ffmpeg -v error -ss " + std::to_string(seconds) + " -i " + Quoted(movie) +
              " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  std::vector<uint8_t> frame(out.begin(), out.end());
  EXPECT_EQ(frame.size(), static_cast<size_t>(width) * height * 3) << "frame at " << seconds << " s";
  return frame;
}

Rgb CompositionFixture::Pixel(const std::vector<uint8_t>& frame, int width, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  // Gives a default colour instead of reading past the end, for example when FrameAt got a short
  // or empty output.
  if (at + 2 >= frame.size()) return {};
  return {frame[at], frame[at + 1], frame[at + 2]};
}

std::string CompositionFixture::Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  std::string out = Capture("ffprobe -v error -select_streams " + stream + " -show_entries " + entry +
                            " -of default=nw=1:nk=1 " + Quoted(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace composition_test
