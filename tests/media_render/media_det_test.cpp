// The media detector: streams, their major types and the audio length the
// container states.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_files.h"
#include "platform/com/com.h"
#include "platform/filters/guids.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_det.h"
#include "platform/system/text.h"

namespace {

using namespace dshow;
using com::ComPtr;

// SetUp checks that the sounds exist before anything else, since every test opens them. TearDown
// releases det_ before CoUninitialize, so the detector is gone before COM is shut down.
class MediaDetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(media_test::AudioFiles::Get().made) << "ffmpeg could not make the sounds";
    com::CoInitialize();
    RegisterMediaClasses();
    ASSERT_EQ(com::CoCreateInstance(CLSID_MediaDet, nullptr, com::CLSCTX_INPROC_SERVER, IMediaDet::kIid,
                                    reinterpret_cast<void**>(det_.GetAddressOf())),
              com::S_OK);
  }
  void TearDown() override {
    det_.Reset();
    com::CoUninitialize();
  }
  // put_Filename takes UTF-16; the converted string lives until the call returns.
  HRESULT Open(const std::string& path) { return det_->put_Filename(platform::Utf8ToUtf16(path).c_str()); }

  ComPtr<IMediaDet> det_;
};

TEST_F(MediaDetTest, StreamsTypesAndAudioLengths) {
  const auto& files = media_test::AudioFiles::Get();
  struct Case {
    const char* what;
    std::string path;
    std::vector<GUID> types;
    double seconds;  // of the audio stream
    double tolerance;
  };
  // WAV lengths are held to 1 ms and MP3 lengths to 60 ms. The -1 for the video-only file is never
  // compared, because lengths are checked only for audio streams.
  const Case cases[] = {
      {"WAV", files.tone, {MEDIATYPE_Audio}, 3.0, 0.001},
      {"multichannel 24-bit WAV", files.six24, {MEDIATYPE_Audio}, 2.0, 0.001},
      {"MP3 with cover art: the picture is a second stream", files.coverMp3, {MEDIATYPE_Audio, MEDIATYPE_Video},
       3.0, 0.06},
      {"VBR MP3 with its Xing header", files.vbrMp3, {MEDIATYPE_Audio}, 3.0, 0.06},
      {"a header and no samples", files.emptyWav, {MEDIATYPE_Audio}, 0.0, 0.0},
      {"no audio stream", files.videoOnly, {MEDIATYPE_Video}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case opens its file on the same detector.
    ASSERT_EQ(Open(c.path), com::S_OK);
    LONG count = 0;
    ASSERT_EQ(det_->get_OutputStreams(&count), com::S_OK);
    ASSERT_EQ(count, static_cast<LONG>(c.types.size()));
    for (LONG i = 0; i < count; ++i) {
      ASSERT_EQ(det_->put_CurrentStream(i), com::S_OK);
      GUID type{};
      ASSERT_EQ(det_->get_StreamType(&type), com::S_OK);
      // Streams are expected in the order listed, so the cover MP3 must report its audio before
      // its picture.
      EXPECT_EQ(type, c.types[i]) << i;
      double seconds = -1;
      ASSERT_EQ(det_->get_StreamLength(&seconds), com::S_OK);
      if (type == MEDIATYPE_Audio) EXPECT_NEAR(seconds, c.seconds, c.tolerance);
    }
    // Valid stream indices are 0 to count − 1, so count itself is refused.
    EXPECT_EQ(det_->put_CurrentStream(count), com::E_INVALIDARG);
  }
}

TEST_F(MediaDetTest, AVbrMp3WithoutItsHeaderGetsTheContainersEstimate) {
  // What the container says is all the detector knows; the music source
  // follows the real samples (see MusicSourceTest).
  ASSERT_EQ(Open(media_test::AudioFiles::Get().vbrNoXing), com::S_OK);
  double seconds = 0;
  ASSERT_EQ(det_->get_StreamLength(&seconds), com::S_OK);
  // Only checks that some positive length comes back; the container's figure itself is not
  // checked.
  EXPECT_GT(seconds, 0.0);
}

TEST_F(MediaDetTest, FilesThatAreNotMediaAreRefused) {
  media_test::ScratchFolder folder;
  EXPECT_EQ(Open(folder / "missing.mp3"), com::HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(Open(media_test::AudioFiles::Get().notMusic), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(Open(folder.Path()), VFW_E_INVALID_FILE_FORMAT) << "a folder";
  LONG count = 0;
  // Every Open above failed, so the detector holds no file and refuses to count streams.
  EXPECT_EQ(det_->get_OutputStreams(&count), com::E_INVALIDARG) << "nothing open";
}

}  // namespace
