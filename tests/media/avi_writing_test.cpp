// Movies written the way the composition builds its graph: sources ->
// grabbers -> compressors bound through the device enumerator -> the AVI
// multiplexer and file writer of the capture graph builder; the files read
// back with ffprobe. Interleaving, a stop in the middle, and the files that
// cannot be written.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "media_fixture.h"
#include "media_sources.h"
#include "platform/filters/media_type.h"
#include "platform/system/text.h"

namespace media_test {
namespace {

using namespace dshow;
using com::ComPtr;

// A compressor filter bound through the device enumerator by friendly name.
ComPtr<IBaseFilter> BindCompressor(const GUID& category, const std::u16string& name, HRESULT* result = nullptr) {
  // Looks for an entry whose friendly name matches exactly and returns its filter, or nullptr. It
  // returns nullptr if the enumerator can't be made, if the category enumerator gives anything but
  // S_OK (a success code such as S_FALSE included), or if the list runs out. `result` is written
  // only when a match is found, so a caller can tell "not listed" from "listed but would not
  // bind".
  ComPtr<ICreateDevEnum> devices;
  com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices));
  ComPtr<IEnumMoniker> monikers;
  if (!devices || devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0) != com::S_OK) return nullptr;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    // Running out of monikers ends the search with no match; `result` is left as the caller set
    // it.
    if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag));
    VARIANT value;
    com::VariantInit(&value);
    // The variant's type is set to BSTR before Read, so the property bag is asked for the name as
    // a string.
    value.vt = com::VT_BSTR;
    // An entry without a property bag or a readable name is skipped, not treated as an error.
    if (!bag || com::FAILED(bag->Read(u"FriendlyName", &value, nullptr))) continue;
    const bool match = name == value.bstrVal;
    // The variant is cleared before the match is acted on, so its string is freed on both the
    // matching and the skipping path.
    com::VariantClear(&value);
    if (!match) continue;
    ComPtr<IBaseFilter> filter;
    // The binding HRESULT is reported even when it failed and `filter` is null.
    HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter));
    if (result) *result = hr;
    return filter;
  }
}

// Only the major type and subtype are filled in. A GUID_NULL subtype, as the audio chains pass,
// leaves the subtype open for the sample grabber.
CMediaType Restriction(const GUID& major, const GUID& subtype = GUID_NULL) {
  CMediaType type;
  type.majortype = major;
  type.subtype = subtype;
  return type;
}

// The graph of the composition: a capture graph builder's multiplexer and
// file writer, and one chain per source.
class MovieGraph {
 public:
  // The filter graph must be handed to the builder before SetOutputFileName, so that the
  // multiplexer and file writer are added to this graph. Its result is kept in `setUp` rather than
  // asserted, because a constructor can't use ASSERT. Every test checks `setUp` first.
  // `interleaving` is queried only when a multiplexer was made.
  explicit MovieGraph(const std::string& file) {
    graph = MediaTest::Create<IGraphBuilder>(CLSID_FilterGraph);
    builder = MediaTest::Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.Get());
    setUp = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, platform::Utf8ToUtf16(file).c_str(),
                                       mux.GetAddressOf(), sink.GetAddressOf());
    graph->QueryInterface(IID_PPV_ARGS(&control));
    graph->QueryInterface(IID_PPV_ARGS(&events));
    graph->QueryInterface(IID_PPV_ARGS(&seeking));
    if (mux) mux->QueryInterface(IID_PPV_ARGS(&interleaving));
  }
  // Stopping here ends the sources' threads before the members release the graph. `control` may be
  // null if the graph was never made.
  ~MovieGraph() {
    if (control) control->Stop();
  }

  // source -> grabber -> compressor (when given) -> multiplexer input n.
  void AddChain(PushSource* source, const GUID& major, const GUID& subtype, IBaseFilter* compressor, int muxInput) {
    // The tag gives each chain's filters distinct names, such as "VideoSource", "AudioGrabber" or
    // "CompressorVideo".
    const std::u16string tag = major == MEDIATYPE_Video ? u"Video" : u"Audio";
    auto grabberFilter = MediaTest::Create<IBaseFilter>(CLSID_SampleGrabber);
    ComPtr<ISampleGrabber> grabber;
    grabberFilter->QueryInterface(IID_PPV_ARGS(&grabber));
    const CMediaType restriction = Restriction(major, subtype);
    // The restriction limits what the following Connect may agree on, for example RGB24 video.
    ASSERT_EQ(grabber->SetMediaType(&restriction), com::S_OK);
    // SUCCEEDED rather than S_OK, so a success code other than S_OK from AddFilter is accepted.
    ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(source, (tag + u"Source").c_str())));
    ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(grabberFilter.Get(), (tag + u"Grabber").c_str())));
    ASSERT_EQ(graph->Connect(source->Output(), MediaTest::Pin(grabberFilter.Get(), PINDIR_INPUT).Get()), com::S_OK);
    // `last` always holds the pin that will feed the multiplexer: the grabber's output, or the
    // compressor's output once one is inserted.
    ComPtr<IPin> last = MediaTest::Pin(grabberFilter.Get(), PINDIR_OUTPUT);
    if (compressor) {
      ASSERT_TRUE(com::SUCCEEDED(graph->AddFilter(compressor, (u"Compressor" + tag).c_str())));
      ASSERT_EQ(graph->Connect(last.Get(), MediaTest::Pin(compressor, PINDIR_INPUT).Get()), com::S_OK);
      last = MediaTest::Pin(compressor, PINDIR_OUTPUT);
    }
    // The multiplexer offers a new input only after its last one is connected. So `muxInput` must
    // equal the number of chains already added: 0 for the first, 1 for the second.
    ComPtr<IPin> input = MediaTest::Pin(mux.Get(), PINDIR_INPUT, muxInput);
    // A failing ASSERT in this void helper returns only from AddChain. The calling test goes on,
    // and its later checks then fail.
    ASSERT_TRUE(input) << "the multiplexer offers input " << muxInput;
    ASSERT_EQ(graph->Connect(last.Get(), input.Get()), com::S_OK);
  }

  // Interleave and preroll are both one second; REFERENCE_TIME counts 100 ns units, so 10,000,000
  // is 1 s. This needs a multiplexer, so it is called only after `setUp` has been checked.
  void FullInterleave() {
    ASSERT_EQ(interleaving->put_Mode(INTERLEAVE_FULL), com::S_OK);
    const REFERENCE_TIME second = 10000000;
    ASSERT_EQ(interleaving->put_Interleaving(&second, &second), com::S_OK);
  }

  // Starts as a failure so that a graph whose builder never ran is not taken as set up.
  HRESULT setUp = com::E_FAIL;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  ComPtr<IConfigInterleaving> interleaving;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IMediaSeeking> seeking;
};

class AviWritingTest : public MediaTest {};

TEST_F(AviWritingTest, CaptureGraphBuilderAddsAConnectedMultiplexerAndFileWriter) {
  const std::string file = Scratch("TempData.avi");
  {
    MovieGraph movie(file);
    ASSERT_EQ(movie.setUp, com::S_OK);
    ComPtr<IBaseFilter> mux, writer;
    ASSERT_EQ(movie.graph->FindFilterByName(u"AVI Mux", mux.GetAddressOf()), com::S_OK);
    ASSERT_EQ(movie.graph->FindFilterByName(u"File Writer", writer.GetAddressOf()), com::S_OK);
    EXPECT_EQ(mux.Get(), movie.mux.Get());
    ComPtr<IPin> connected;
    ASSERT_EQ(Pin(mux.Get(), PINDIR_OUTPUT)->ConnectedTo(connected.GetAddressOf()), com::S_OK);
    EXPECT_EQ(connected.Get(), Pin(writer.Get(), PINDIR_INPUT).Get());
    WCHAR* name = nullptr;
    ASSERT_EQ(movie.sink->GetCurFile(&name, nullptr), com::S_OK);
    EXPECT_EQ(platform::Utf16ToUtf8(name), file);
    com::CoTaskMemFree(name);

    InterleavingMode mode;
    REFERENCE_TIME leave = 0, preroll = 0;
    ASSERT_EQ(movie.interleaving->put_Mode(INTERLEAVE_FULL), com::S_OK);
    // Mode 7 is refused with E_INVALIDARG, and get_Mode then shows that the refusal left FULL in
    // place.
    EXPECT_EQ(movie.interleaving->put_Mode(static_cast<InterleavingMode>(7)), com::E_INVALIDARG);
    movie.interleaving->get_Mode(&mode);
    EXPECT_EQ(mode, INTERLEAVE_FULL);
    // Setting different values (1 s and 0.5 s) proves that the two are stored separately and read
    // back in order.
    const REFERENCE_TIME second = 10000000, half = 5000000;
    ASSERT_EQ(movie.interleaving->put_Interleaving(&second, &half), com::S_OK);
    movie.interleaving->get_Interleaving(&leave, &preroll);
    EXPECT_EQ(leave, second);
    EXPECT_EQ(preroll, half);

    // One input to start with; a further one once the last is connected.
    EXPECT_TRUE(Pin(mux.Get(), PINDIR_INPUT, 0));
    // Before any connection, only input 0 exists; after one chain, input 1 appears but input 2
    // does not.
    EXPECT_FALSE(Pin(mux.Get(), PINDIR_INPUT, 1));
    auto video = PushSource::MovingStrip(32, 24, 1);
    movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24, nullptr, 0);
    EXPECT_TRUE(Pin(mux.Get(), PINDIR_INPUT, 1));
    EXPECT_FALSE(Pin(mux.Get(), PINDIR_INPUT, 2));
  }
  {
    // A builder given no graph makes its own. An output subtype other than AVI is refused with
    // E_NOTIMPL, and no multiplexer is handed back.
    ComPtr<ICaptureGraphBuilder2> builder = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ComPtr<IGraphBuilder> made;
    ASSERT_EQ(builder->GetFiltergraph(made.GetAddressOf()), com::S_OK) << "a graph is made when none was given";
    ComPtr<IBaseFilter> mux;
    EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_RGB24, u"/tmp/x.avi", mux.GetAddressOf(), nullptr),
              com::E_NOTIMPL);
    EXPECT_FALSE(mux);
  }
}

// An entry whose `encoder` is null is built in. The others are registered by the test, and only
// when that encoder is available.
struct VideoCase {
  const char16_t* friendlyName;
  const char* fourCC;
  const char* codecName;  // as ffprobe names it
  const char* encoder;    // for the entries a test registers
};

// The built-in entries and the ones installers add.
const VideoCase kVideoCases[] = {
    {u"Microsoft MPEG-4 Video Codec V3", "MP43", "msmpeg4v3", nullptr},
    {u"Microsoft MPEG-4 Video Codec V2", "MP42", "msmpeg4v2", nullptr},
    {u"Cinepak Codec by Radius", "cvid", "cinepak", nullptr},
    {u"Microsoft Video 1", "CRAM", "msvideo1", nullptr},
    {u"ffdshow video encoder", "FMP4", "mpeg4", "mpeg4"},
    {u"DivX 5.0.5 Codec", "DX50", "mpeg4", "mpeg4"},
    {u"XviD MPEG-4 Codec", "XVID", "mpeg4", "libxvid"},
};

// A missing key gives -1, which no expected value here is near, so the failure message shows it
// plainly. Text that is not a number gives 0 through atof.
double Number(const std::map<std::string, std::string>& probe, const std::string& key) {
  auto it = probe.find(key);
  return it == probe.end() ? -1 : std::atof(it->second.c_str());
}

// Registration happens in a first loop over all cases; the second loop skips the registered kind
// whose encoder is unavailable, while built-in entries are always tried.
TEST_F(AviWritingTest, EveryVideoCompressorAndMp3MakeAFileFfprobeReads) {
  for (const VideoCase& c : kVideoCases) {
    if (c.encoder && EncoderAvailable(c.encoder)) {
      RegisterCompressor(CLSID_VideoCompressorCategory,
                         {platform::Utf16ToUtf8(c.friendlyName), CLSID_VideoCompressor, c.encoder, c.fourCC});
    }
  }
  for (const VideoCase& c : kVideoCases) {
    SCOPED_TRACE(c.fourCC);
    if (c.encoder && !EncoderAvailable(c.encoder)) continue;
    const std::string file = Scratch(std::string(c.fourCC) + ".avi");
    {
      MovieGraph movie(file);
      ASSERT_EQ(movie.setUp, com::S_OK);
      movie.FullInterleave();
      ComPtr<IBaseFilter> compressor = BindCompressor(CLSID_VideoCompressorCategory, c.friendlyName);
      ComPtr<IBaseFilter> mp3 = BindCompressor(CLSID_AudioCompressorCategory, u"MPEG Layer-3");
      ASSERT_TRUE(compressor && mp3);
      auto video = PushSource::MovingStrip(160, 120, 45);
      auto audio = PushSource::Tone(44100, 2, 1.5);
      movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24, compressor.Get(), 0);
      movie.AddChain(audio.Get(), MEDIATYPE_Audio, GUID_NULL, mp3.Get(), 1);
      ASSERT_EQ(RunToEnd(movie.graph.Get()), EC_COMPLETE);
    }
    const auto probe = Probe(file);
    // count() first, so a file with no format section fails this check instead of throwing from
    // at().
    EXPECT_EQ(probe.count("format.nb_streams") ? probe.at("format.nb_streams") : "", "2");
    EXPECT_EQ(probe.at("format.format_name"), "avi");
    EXPECT_EQ(probe.at("streams.stream.0.codec_type"), "video");
    EXPECT_EQ(probe.at("streams.stream.0.codec_name"), c.codecName);
    EXPECT_EQ(probe.at("streams.stream.0.codec_tag_string"), c.fourCC);
    EXPECT_EQ(probe.at("streams.stream.0.width"), "160");
    EXPECT_EQ(probe.at("streams.stream.0.height"), "120");
    EXPECT_EQ(probe.at("streams.stream.0.nb_read_frames"), "45");
    EXPECT_EQ(probe.at("streams.stream.0.r_frame_rate"), "30000/1001");
    // 45 frames at 30000/1001 frames per second: 45 × 1.001 / 30 = 1.5015 s.
    EXPECT_NEAR(Number(probe, "streams.stream.0.duration"), 45 * 1.001 / 30, 0.002);
    EXPECT_EQ(probe.at("streams.stream.1.codec_name"), "mp3");
    EXPECT_EQ(probe.at("streams.stream.1.codec_tag"), "0x0055");
    EXPECT_EQ(probe.at("streams.stream.1.sample_rate"), "44100");
    EXPECT_EQ(probe.at("streams.stream.1.channels"), "2");
    EXPECT_NEAR(Number(probe, "streams.stream.1.duration"), 1.5, 0.1);
    // An MP3 frame holds 1152 samples: 1.5 × 44100 / 1152 ≈ 57.4 frames, allowed ±3.
    EXPECT_NEAR(Number(probe, "streams.stream.1.nb_read_frames"), 1.5 * 44100 / 1152, 3) << "MP3 frames";
    EXPECT_NEAR(Number(probe, "format.duration"), 1.5, 0.1);
    const auto packets = ProbePackets(file);
    ASSERT_FALSE(packets.empty());
    // The first packet of stream 0 is the first video frame, whatever audio packets come before
    // it.
    const auto firstVideo = std::find_if(packets.begin(), packets.end(), [](const PacketInfo& p) { return p.stream == 0; });
    ASSERT_NE(firstVideo, packets.end());
    EXPECT_TRUE(firstVideo->key) << "the first frame is a key frame";
  }
}

// With no compressor, the grabbed RGB24 frames and the tone's 16-bit PCM are multiplexed
// unchanged.
TEST_F(AviWritingTest, UncompressedVideoAndPcmAudioGoInAsTheyAre) {
  const std::string file = Scratch("raw.avi");
  {
    MovieGraph movie(file);
    ASSERT_EQ(movie.setUp, com::S_OK);
    auto video = PushSource::MovingStrip(64, 48, 30);
    auto audio = PushSource::Tone(22050, 1, 1.0);
    movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24, nullptr, 0);
    movie.AddChain(audio.Get(), MEDIATYPE_Audio, GUID_NULL, nullptr, 1);
    ASSERT_EQ(RunToEnd(movie.graph.Get()), EC_COMPLETE);
  }
  const auto probe = Probe(file);
  EXPECT_EQ(probe.at("format.nb_streams"), "2");
  EXPECT_EQ(probe.at("streams.stream.0.codec_name"), "rawvideo");
  EXPECT_EQ(probe.at("streams.stream.0.nb_read_frames"), "30");
  EXPECT_EQ(probe.at("streams.stream.0.width"), "64");
  EXPECT_EQ(probe.at("streams.stream.1.codec_name"), "pcm_s16le");
  EXPECT_EQ(probe.at("streams.stream.1.codec_tag"), "0x0001");
  EXPECT_EQ(probe.at("streams.stream.1.sample_rate"), "22050");
  EXPECT_EQ(probe.at("streams.stream.1.channels"), "1");
  // For PCM one frame is one sample: 22050 Hz × 1.0 s = 22050.
  EXPECT_EQ(probe.at("streams.stream.1.nb_frames"), "22050") << "one second of samples";
}

// Waits until the source stops making progress (or finishes), then says
// how far it got.
int64_t WhereItStops(PushSource* source, int64_t total) {
  // Polls every 50 ms and stops after 6 polls in a row with no change (about 300 ms of quiet), or
  // when `total` is reached. Starting `seen` at -1 keeps the first poll from counting as quiet.
  // Counts 40, 45, 45, 45, 45, 45, 45 return 45.
  int64_t seen = -1;
  for (int quiet = 0; quiet < 6;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t now = source->Delivered();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    if (now == total) break;
  }
  return seen;
}

TEST_F(AviWritingTest, FullInterleaveHoldsBackAStreamThatRunsAhead) {
  struct Case {
    const char* what;
    bool full;
  };
  for (const Case c : {Case{"full interleave", true}, Case{"capture mode", false}}) {
    SCOPED_TRACE(c.what);
    const std::string file = Scratch(std::string(c.full ? "full" : "capture") + ".avi");
    {
      MovieGraph movie(file);
      ASSERT_EQ(movie.setUp, com::S_OK);
      if (c.full) movie.FullInterleave();
      // 300 frames at about 29.97 per second is about 10 s of video, matching the 10 s tone.
      auto video = PushSource::MovingStrip(64, 48, 300);
      auto audio = PushSource::Tone(22050, 2, 10.0);
      movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24,
                     BindCompressor(CLSID_VideoCompressorCategory, u"Microsoft MPEG-4 Video Codec V3").Get(), 0);
      movie.AddChain(audio.Get(), MEDIATYPE_Audio, GUID_NULL, nullptr, 1);
      audio->HoldBefore(5);  // audio stops at 0.5 s
      ASSERT_EQ(movie.control->Run(), com::S_OK);
      ASSERT_TRUE(audio->WaitUntilHeld());
      // The audio is held, so under full interleave video can run only about a second past the
      // audio. In capture mode nothing holds the video back.
      const int64_t reached = WhereItStops(video.Get(), 300);
      if (c.full) {
        // 0.5 s of audio plus one second: about 45 frames, and the few
        // buffers between the source and the multiplexer.
        EXPECT_LE(reached, 52);
        EXPECT_GE(reached, 44);
      } else {
        EXPECT_EQ(reached, 300);
      }
      // Releasing the audio lets both streams finish, so the graph can report EC_COMPLETE.
      audio->Unhold();
      EXPECT_EQ(WaitForEnd(movie.events.Get()), EC_COMPLETE);
    }
    // In the file, neither stream is ever more than about a second ahead.
    const auto packets = ProbePackets(file);
    // `last` keeps the latest packet time of each stream. Once both have been seen, `worst` tracks
    // the largest gap between them; streams above 1 are ignored.
    double last[2] = {-1, -1};
    double worst = 0;
    for (const PacketInfo& p : packets) {
      if (p.stream > 1) continue;
      last[p.stream] = p.time;
      if (last[0] >= 0 && last[1] >= 0) worst = std::max(worst, std::abs(last[0] - last[1]));
    }
    // 1.2 s leaves a margin over the one-second interleave, and the check holds for both modes.
    EXPECT_LT(worst, 1.2);
    // Holding the video back must not lose frames: all 300 reach the file.
    EXPECT_EQ(Probe(file).at("streams.stream.0.nb_read_frames"), "300");
  }
}

TEST_F(AviWritingTest, PositionWhileRunningAndAStopInTheMiddle) {
  const std::string file = Scratch("TempData.avi");
  {
    MovieGraph movie(file);
    ASSERT_EQ(movie.setUp, com::S_OK);
    movie.FullInterleave();
    auto video = PushSource::MovingStrip(160, 120, 300);
    auto audio = PushSource::Tone(44100, 2, 10.0);
    movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24,
                   BindCompressor(CLSID_VideoCompressorCategory, u"Microsoft MPEG-4 Video Codec V3").Get(), 0);
    movie.AddChain(audio.Get(), MEDIATYPE_Audio, GUID_NULL,
                   BindCompressor(CLSID_AudioCompressorCategory, u"MPEG Layer-3").Get(), 1);
    LONGLONG duration = 0, position = 0;
    ASSERT_EQ(movie.seeking->GetDuration(&duration), com::S_OK);
    // 300 × 10,000,000 × 1001 / 30000 = 100,100,000 units, 10.01 s. The reported duration is the
    // video's, not the audio's 10.0 s.
    EXPECT_EQ(duration, 300 * 10000000LL * 1001 / 30000) << "the video is longer by 0.01 s";

    // With frame 100 held back, the position must be past 0 and at most 100 frames' time, about
    // 3.34 s.
    video->HoldBefore(100);
    ASSERT_EQ(movie.control->Run(), com::S_OK);
    ASSERT_TRUE(video->WaitUntilHeld());
    ASSERT_EQ(movie.seeking->GetCurrentPosition(&position), com::S_OK);
    EXPECT_GT(position, 0);
    EXPECT_LE(position, 100 * 10000000LL * 1001 / 30000);
    LONG code = 0;
    // Waiting 10 ms gives E_ABORT: the run is held, not complete.
    EXPECT_EQ(movie.events->WaitForCompletion(10, &code), com::E_ABORT);

    // Stop must end both source threads, even the one held in the middle of its stream.
    ASSERT_EQ(movie.control->Stop(), com::S_OK);
    EXPECT_FALSE(video->ThreadRunning());
    EXPECT_FALSE(audio->ThreadRunning());
  }
  // The file is closed (the fixture counts descriptors) and holds what was
  // written so far, starting with the header.
  std::ifstream in(file, std::ios::binary);
  // The first four bytes of an AVI file are "RIFF".
  char riff[4] = {};
  in.read(riff, 4);
  EXPECT_EQ(std::string(riff, 4), "RIFF");
}

// `reason` is the system's error text that follows the path in the failure message.
struct Fault {
  const char* what;
  std::string path;
  const char* reason;
};

// The run must end in EC_ERRORABORTEX. That event carries a failing HRESULT in p1 and, in p2, a
// string "Cannot write <path>: <reason>", freed through FreeEventParams. A second GetEvent with no
// wait must find nothing, so the failure is reported once.
void ExpectWriteFault(const Fault& fault) {
  SCOPED_TRACE(fault.what);
  MovieGraph movie(fault.path);
  ASSERT_EQ(movie.setUp, com::S_OK);
  auto video = PushSource::MovingStrip(160, 120, 30);
  movie.AddChain(video.Get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB24, nullptr, 0);
  ASSERT_EQ(MediaTest::RunToEnd(movie.graph.Get()), EC_ERRORABORTEX);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(movie.events->GetEvent(&code, &p1, &p2, 1000), com::S_OK);
  EXPECT_EQ(code, EC_ERRORABORTEX);
  EXPECT_TRUE(com::FAILED(static_cast<HRESULT>(p1)));
  ASSERT_NE(p2, 0);
  EXPECT_EQ(platform::Utf16ToUtf8(reinterpret_cast<BSTR>(p2)),
            "Cannot write " + fault.path + ": " + fault.reason);
  movie.events->FreeEventParams(code, p1, p2);
  EXPECT_EQ(movie.events->GetEvent(&code, &p1, &p2, 0), com::E_ABORT) << "one report";
  ASSERT_EQ(movie.control->Stop(), com::S_OK);
  EXPECT_FALSE(video->ThreadRunning());
}

TEST_F(AviWritingTest, AFileThatCannotBeWrittenFailsTheRunNamingIt) {
  // A folder is put where the second fault's file goes, so opening it fails with "Is a directory".
  ASSERT_EQ(::mkdir(Scratch("TempData.avi").c_str(), 0755), 0);
  // /dev/full can be opened, but every write to it fails with "No space left on device".
  const Fault faults[] = {
      {"missing folder", Scratch("no/such/folder/TempData.avi"), "No such file or directory"},
      {"a folder of that name", Scratch("TempData.avi"), "Is a directory"},
      {"a full disk", "/dev/full", "No space left on device"},
  };
  for (const Fault& fault : faults) ExpectWriteFault(fault);
}

// A new mount namespace, with / made recursively private, keeps the tmpfs mount below out of every
// other namespace. Without the privilege for that, the test is skipped.
TEST_F(AviWritingTest, ADiskThatFillsDuringTheRunFailsItNamingTheFile) {
  // A small file system of its own, in a private mount namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  const std::string folder = Scratch("small");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // 30 RGB24 frames of 160 × 120 are 57,600 bytes each, 1,728,000 bytes in all. That is far over
  // 256 KiB (262,144 bytes), so the disk fills part-way through the run.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  ExpectWriteFault({"tmpfs of 256 KiB", folder + "/TempData.avi", "No space left on device"});
  ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace media_test
