// The compression graph at full speed: RGB24 frames of 640x480 (a still
// picture with a moving strip, so most of each frame repeats) through a
// grabber, each video compressor bound through the device enumerator, the
// AVI multiplexer and the file writer; and PCM through the MP3 compressor
// the same way. bench/run-media-graph.sh runs it beside `ffmpeg` encoding
// the same frames and samples with the same encoders. Besides the wall time
// it reports the processor time of the run (all threads), "cpu_s", which
// other work on the machine disturbs less.
//
//   media_graph_bench [--video-frames=N] [--slow-frames=N] [--audio-seconds=S]
//                     [--out=FOLDER] [benchmark flags]
//   media_graph_bench --dump-frames=FILE   one period of the frames, raw BGR24
//   media_graph_bench --dump-pcm=FILE      the samples, raw s16le stereo
//
// QUENLAY_PREFIX should name a scratch prefix: the compressor entries are
// registered there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media_sources.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/guids.h"
#include "platform/media/media_classes.h"
#include "platform/system/text.h"

namespace {

using namespace dshow;
using com::ComPtr;
using media_test::PushSource;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kAudioRate = 44100;

int64_t videoFrames = 2700;
int64_t slowFrames = 60;  // for an encoder that takes seconds a frame
double audioSeconds = 90;
std::string outFolder = "/tmp";

struct VideoCase {
  const char* fourCC;
  const char* friendlyName;
  const char* encoder;
  bool slow;
};
const VideoCase kVideoCases[] = {
    {"MP43", "Microsoft MPEG-4 Video Codec V3", "msmpeg4", false},
    {"MP42", "Microsoft MPEG-4 Video Codec V2", "msmpeg4v2", false},
    {"cvid", "Cinepak Codec by Radius", "cinepak", true},
    {"CRAM", "Microsoft Video 1", "msvideo1", false},
    {"FMP4", "ffdshow video encoder", "mpeg4", false},
    {"XVID", "XviD MPEG-4 Codec", "libxvid", false},
};

ComPtr<IBaseFilter> BindCompressor(const GUID& category, const std::string& name) {
  ComPtr<ICreateDevEnum> devices;
  com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices));
  ComPtr<IEnumMoniker> monikers;
  if (!devices || devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0) != com::S_OK) return nullptr;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag));
    VARIANT value;
    com::VariantInit(&value);
    value.vt = com::VT_BSTR;
    if (!bag || com::FAILED(bag->Read(u"FriendlyName", &value, nullptr))) continue;
    const bool match = platform::Utf16ToUtf8(value.bstrVal) == name;
    com::VariantClear(&value);
    ComPtr<IBaseFilter> filter;
    if (match && com::SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)))) return filter;
    if (match) return nullptr;
  }
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.GetAddressOf());
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == wanted) return pin;
  }
}

// Processor time of the whole process (every thread), in seconds.
double ProcessSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time the last run took, for the "cpu_s" counter.
double runProcessorSeconds = 0;

// source -> grabber -> compressor -> AVI Mux -> File Writer, run to the end.
// False with a message in the state when a step fails.
bool RunChain(benchmark::State& state, PushSource* source, const GUID& major, IBaseFilter* compressor,
              const std::string& file) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
  com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
  ComPtr<IBaseFilter> grabber, mux;
  com::CoCreateInstance(CLSID_SampleGrabber, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabber));
  if (!graph || !builder || !grabber || !compressor) {
    state.SkipWithError("cannot create the graph's filters");
    return false;
  }
  ComPtr<ISampleGrabber> restrict;
  grabber->QueryInterface(IID_PPV_ARGS(&restrict));
  CMediaType type;
  type.majortype = major;
  restrict->SetMediaType(&type);
  builder->SetFiltergraph(graph.Get());
  if (com::FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, platform::Utf8ToUtf16(file).c_str(),
                                             mux.GetAddressOf(), nullptr))) {
    state.SkipWithError("cannot set up the multiplexer and file writer");
    return false;
  }
  graph->AddFilter(source, u"Source");
  graph->AddFilter(grabber.Get(), u"Grabber");
  graph->AddFilter(compressor, u"Compressor");
  if (com::FAILED(graph->Connect(source->Output(), FirstPin(grabber.Get(), PINDIR_INPUT).Get())) ||
      com::FAILED(graph->Connect(FirstPin(grabber.Get(), PINDIR_OUTPUT).Get(), FirstPin(compressor, PINDIR_INPUT).Get())) ||
      com::FAILED(graph->Connect(FirstPin(compressor, PINDIR_OUTPUT).Get(), FirstPin(mux.Get(), PINDIR_INPUT).Get()))) {
    state.SkipWithError("cannot connect the chain");
    return false;
  }
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  graph->QueryInterface(IID_PPV_ARGS(&control));
  graph->QueryInterface(IID_PPV_ARGS(&events));
  LONG code = 0;
  const double before = ProcessSeconds();
  state.ResumeTiming();
  control->Run();
  events->WaitForCompletion(-1, &code);
  state.PauseTiming();
  runProcessorSeconds = ProcessSeconds() - before;
  control->Stop();
  if (code != EC_COMPLETE) {
    state.SkipWithError("the graph did not complete");
    return false;
  }
  return true;
}

void Video(benchmark::State& state, const VideoCase& c) {
  const int64_t frames = c.slow ? slowFrames : videoFrames;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = PushSource::MovingStrip(kWidth, kHeight, frames);
    ComPtr<IBaseFilter> compressor = BindCompressor(CLSID_VideoCompressorCategory, c.friendlyName);
    RunChain(state, source.Get(), MEDIATYPE_Video, compressor.Get(), outFolder + "/graph-" + c.fourCC + ".avi");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["cpu_s"] = runProcessorSeconds;
}

void Mp3(benchmark::State& state) {
  const int64_t samples = static_cast<int64_t>(audioSeconds * kAudioRate);
  for (auto _ : state) {
    state.PauseTiming();
    auto source = PushSource::Tone(kAudioRate, 2, audioSeconds);
    ComPtr<IBaseFilter> compressor = BindCompressor(CLSID_AudioCompressorCategory, "MPEG Layer-3");
    RunChain(state, source.Get(), MEDIATYPE_Audio, compressor.Get(), outFolder + "/graph-mp3.avi");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["seconds"] = audioSeconds;
  state.counters["cpu_s"] = runProcessorSeconds;
}

// Raw data for ffmpeg: the frames repeat every (width - strip) / 8 frames.
int Dump(const std::string& file, bool frames) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 1;
  auto source = frames ? PushSource::MovingStrip(kWidth, kHeight, videoFrames)
                       : PushSource::Tone(kAudioRate, 2, audioSeconds);
  const int64_t count = frames ? (kWidth - kWidth / 20) / 8 : source->SampleCount();
  std::vector<uint8_t> buffer(static_cast<size_t>(source->SampleBytes()));
  for (int64_t i = 0; i < count; ++i) {
    const long length = source->FillSample(i, buffer.data(), static_cast<long>(buffer.size()));
    std::fwrite(buffer.data(), 1, static_cast<size_t>(length), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::string dumpFrames, dumpPcm;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&arg](const char* flag) -> const char* {
      const size_t n = std::strlen(flag);
      return arg.compare(0, n, flag) == 0 ? arg.c_str() + n : nullptr;
    };
    if (const char* v = value("--video-frames=")) videoFrames = std::atoll(v);
    else if (const char* v = value("--slow-frames=")) slowFrames = std::atoll(v);
    else if (const char* v = value("--audio-seconds=")) audioSeconds = std::atof(v);
    else if (const char* v = value("--out=")) outFolder = v;
    else if (const char* v = value("--dump-frames=")) dumpFrames = v;
    else if (const char* v = value("--dump-pcm=")) dumpPcm = v;
    else rest.push_back(argv[i]);
  }
  if (!dumpFrames.empty()) return Dump(dumpFrames, true);
  if (!dumpPcm.empty()) return Dump(dumpPcm, false);

  com::CoInitialize();
  RegisterFilterClasses();
  RegisterMediaClasses();
  RegisterBuiltinCompressors();
  for (const VideoCase& c : kVideoCases) {
    if (!EncoderAvailable(c.encoder)) continue;
    RegisterCompressor(CLSID_VideoCompressorCategory, {c.friendlyName, CLSID_VideoCompressor, c.encoder, c.fourCC});
    benchmark::RegisterBenchmark((std::string("Graph/") + c.fourCC).c_str(), Video, c)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Graph/MP3", Mp3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  com::CoUninitialize();
  return 0;
}
