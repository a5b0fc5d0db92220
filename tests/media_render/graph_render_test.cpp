// The render engine in the platform's own filter graph, wired the way the
// compression graph wires it: each group's pin through a sample grabber
// into the AVI multiplexer and file writer (uncompressed here), run with
// full interleaving, waited on through IMediaEvent, and the file read back
// with ffmpeg.
#include <gtest/gtest.h>

#include "audio_files.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/guids.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/media/media_det.h"
#include "platform/media/render_plan.h"
#include "platform/system/process.h"
#include "platform/system/text.h"
#include "render_harness.h"
#include "support/temp_prefix.h"

namespace {

using namespace dshow;
using namespace media_test;

// The class ID handed to SetResizerGUID in RenderToAvi. SetUp asserts that RegisterStavrel
// succeeded, so it is registered before any graph is built.
const GUID kStavrel{0xD781FD6A, 0xDBF5, 0x4E25, {0xBA, 0x0E, 0xAE, 0xF7, 0x07, 0x29, 0xC4, 0x91}};

template <class T>
ComPtr<T> As(IUnknown* object) {
  ComPtr<T> out;
  object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

template <class T>
ComPtr<T> Make(const GUID& clsid) {
  ComPtr<T> out;
  com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Counts only pins of the wanted direction and returns the one with index n among them. It returns
// null once Next stops returning S_OK. For example, NthPin(mux, PINDIR_INPUT, 1) skips the mux's
// first input pin and returns its second.
ComPtr<IPin> NthPin(IBaseFilter* filter, PIN_DIRECTION wanted, int n) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.GetAddressOf());
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
    PIN_DIRECTION direction{};
    pin->QueryDirection(&direction);
    if (direction == wanted && n-- == 0) return pin;
  }
}

// What ffmpeg reads back, as text, with a time limit.
std::string Probe(const std::vector<std::string>& arguments) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  auto process = platform::Process::Start("ffprobe", arguments, options);
  if (!process) return "";
  std::string text;
  char buffer[4096];
  // Reads until ReadOutput returns 0 or less, then waits up to 60 s. A process still running after
  // that is terminated, and the text read so far is returned.
  for (long n; (n = process->ReadOutput(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  if (!process->Wait(60000)) process->Terminate();
  return text;
}

class GraphRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
    RegisterFilterClasses();
    RegisterMediaClasses();
    ASSERT_TRUE(RegisterStavrel());
  }
  void TearDown() override { com::CoUninitialize(); }

  // code is the event that WaitForCompletion reports, and stays 0 if the graph never finished.
  // duration and position are in the 100-ns units of REFERENCE_TIME.
  struct Outcome {
    LONG code = 0;
    std::string errorText;
    LONGLONG duration = 0;
    LONGLONG position = 0;
  };

  // Builds the graph around the engine's pins and runs it to its end.
  Outcome RenderToAvi(const PhotoShow& show, const std::string& avi) {
    Outcome outcome;
    // The timeline and the resizer class are set before ConnectFrontEnd. Only after that call are
    // the graph and the group output pins asked for.
    auto engine = Make<IRenderEngine>(CLSID_RenderEngine);
    engine->SetTimelineObject(BuildShow(show).Get());
    As<IRenderEngine2>(engine.Get())->SetResizerGUID(kStavrel);
    EXPECT_EQ(engine->ConnectFrontEnd(), com::S_OK);
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(engine->GetFilterGraph(graph.GetAddressOf()), com::S_OK) << "made through CLSID_FilterGraph";
    // Without a graph the outcome keeps code 0, which fails the caller's EC_COMPLETE check.
    if (!graph) return outcome;

    auto builder = Make<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.Get());
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    const std::u16string file = platform::Utf8ToUtf16(avi);
    // Puts an AVI mux and a file writer for the path into the graph and returns both. The mux's
    // input pins are then connected below by group number.
    EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.GetAddressOf(), sink.GetAddressOf()),
              com::S_OK);
    const GUID majors[] = {MEDIATYPE_Video, MEDIATYPE_Audio};
    // Group 0 is video and goes to mux input 0; group 1 is audio and goes to input 1. Only the
    // video grabber fixes a subtype, RGB24, so the video reaches the AVI as uncompressed RGB.
    for (int group = 0; group < 2; ++group) {
      auto grabber = Make<IBaseFilter>(CLSID_SampleGrabber);
      CMediaType wanted;
      wanted.majortype = majors[group];
      if (group == 0) wanted.subtype = MEDIASUBTYPE_RGB24;
      As<ISampleGrabber>(grabber.Get())->SetMediaType(&wanted);
      graph->AddFilter(grabber.Get(), group == 0 ? u"VideoGrabber" : u"AudioGrabber");
      ComPtr<IPin> out;
      EXPECT_EQ(engine->GetGroupOutputPin(group, out.GetAddressOf()), com::S_OK);
      EXPECT_EQ(graph->Connect(out.Get(), NthPin(grabber.Get(), PINDIR_INPUT, 0).Get()), com::S_OK);
      EXPECT_EQ(graph->Connect(NthPin(grabber.Get(), PINDIR_OUTPUT, 0).Get(), NthPin(mux.Get(), PINDIR_INPUT, group).Get()),
                com::S_OK);
    }
    auto interleaving = As<IConfigInterleaving>(mux.Get());
    interleaving->put_Mode(INTERLEAVE_FULL);
    // 10 000 000 units of 100 ns is one second, used for both the interleave period and the
    // preroll.
    const REFERENCE_TIME second = 10'000'000;
    interleaving->put_Interleaving(&second, &second);

    auto control = As<IMediaControl>(graph.Get());
    auto events = As<IMediaEvent>(graph.Get());
    auto seeking = As<IMediaSeeking>(graph.Get());
    seeking->GetDuration(&outcome.duration);
    EXPECT_EQ(control->Run(), com::S_OK);
    // Waits up to 1200 times for 100 ms each, about two minutes. The loop ends early once
    // WaitForCompletion writes a non-zero event code, such as EC_COMPLETE or EC_ERRORABORTEX.
    for (int waited = 0; waited < 1200 && outcome.code == 0; ++waited) {
      events->WaitForCompletion(100, &outcome.code);
    }
    seeking->GetCurrentPosition(&outcome.position);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Drains the queued events without waiting. The EC_ERRORABORTEX text is a BSTR in p2; it is
    // copied out by its stored length before FreeEventParams releases it.
    while (events->GetEvent(&code, &p1, &p2, 0) == com::S_OK) {
      if (code == EC_ERRORABORTEX && p2) {
        auto text = reinterpret_cast<BSTR>(p2);
        outcome.errorText = platform::Utf16ToUtf8(std::u16string_view(text, com::SysStringLen(text)));
      }
      events->FreeEventParams(code, p1, p2);
    }
    control->Stop();
    engine->ScrapIt();
    return outcome;
  }

  testing_support::TempPrefix prefix_;
  ScratchFolder folder_;
};

TEST_F(GraphRenderTest, TheFramesAndTheMusicReachTheFileThroughTheGraph) {
  const AudioFiles& files = AudioFiles::Get();
  ASSERT_TRUE(files.made);
  PhotoShow show;
  show.photos = {SolidJpeg(folder_ / "red.jpg", 160, 120, kRed), SolidJpeg(folder_ / "green.jpg", 160, 120, kGreen),
                 SolidJpeg(folder_ / "blue.jpg", 160, 120, kBlue)};
  show.music = files.tone;
  show.copies = {{0, 30'000'000, 0, 30'000'000}};
  const std::string avi = folder_ / "TempData.avi";
  const Outcome outcome = RenderToAvi(show, avi);
  ASSERT_EQ(outcome.code, EC_COMPLETE) << outcome.errorText;
  // 40 000 000 units of 100 ns is 4 s, expected both for the stated duration and for where the run
  // stopped.
  EXPECT_EQ(outcome.duration, 40'000'000);
  EXPECT_EQ(outcome.position, 40'000'000);

  // -count_frames makes ffprobe decode the streams so that nb_read_frames is filled in. The
  // compact format puts each stream's fields on one line as key=value pairs joined by |, which is
  // the form the finds below match.
  const std::string streams = Probe({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                     "stream=codec_type,width,height,nb_read_frames,sample_rate,channels", "-of",
                                     "compact", avi});
  // 120 frames over the 4 s is 30 frames a second.
  EXPECT_NE(streams.find("codec_type=video|width=80|height=60|nb_read_frames=120"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_type=audio|sample_rate=44100|channels=2"), std::string::npos) << streams;

  // Frame 45 (t = 1.5 s): the wipe half-way, green over red.
  const std::string raw = folder_ / "frame.rgb";
  // select=eq(n\,45) keeps only frame 45; the backslash stops the filter parser from splitting at
  // the comma. The rgb24 raw output is 80 × 60 × 3 = 14 400 bytes.
  ASSERT_TRUE(Ffmpeg({"-i", avi, "-vf", "select=eq(n\\,45)", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                      raw}));
  const auto bytes = ReadBytes(raw);
  ASSERT_EQ(bytes.size(), 80u * 60 * 3);
  auto at = [&](int x, int y) {
    // Rows run from the top, 3 bytes a pixel, with no padding. For example, (40, 5) starts at byte
    // (5 × 80 + 40) × 3 = 1320.
    const uint8_t* p = bytes.data() + (static_cast<size_t>(y) * 80 + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  };
  // Columns 39 and 40 sit on either side of the middle of the 80-pixel width.
  EXPECT_TRUE(Near(at(39, 5), kGreen)) << ToString(at(39, 5));
  EXPECT_TRUE(Near(at(40, 5), kRed)) << ToString(at(40, 5));
  EXPECT_TRUE(Near(at(0, 59), kGreen)) << "upright: " << ToString(at(0, 59));
}

TEST_F(GraphRenderTest, AnUndecodablePhotoEndsTheWaitWithTheErrorEvent) {
  const AudioFiles& files = AudioFiles::Get();
  ASSERT_TRUE(files.made);
  PhotoShow show;
  WriteBytes(folder_ / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  show.photos = {SolidJpeg(folder_ / "red.jpg", 160, 120, kRed), folder_ / "broken.jpg"};
  show.music = files.tone;
  show.copies = {{0, 30'000'000, 0, 30'000'000}};
  const Outcome outcome = RenderToAvi(show, folder_ / "TempData.avi");
  EXPECT_EQ(outcome.code, EC_ERRORABORTEX);
  EXPECT_NE(outcome.errorText.find("\"" + folder_ / "broken.jpg" + "\""), std::string::npos) << outcome.errorText;
}

}  // namespace
