// The render engine against ffmpeg on the same slide show: N photos of
// 4000x3000 (JPEG, made here), D = 4 s, a wipe into every photo (photo 0 from
// black), no letterbox, 29.97 fps, into a null sink.
//
//   render_bench make FOLDER [COUNT]            writes COUNT photos (default 20)
//   render_bench engine FOLDER WxH N [COUNT]    renders N photo slots from the COUNT files
//   render_bench ffmpeg FOLDER WxH N [COUNT]    the same with ffmpeg: each photo decoded and
//                                               scaled once, looped, xfade wipes, null output
//
// engine and ffmpeg print one line: "frames F seconds S fps R cpu C peak_kb M"
// (cpu: user and system seconds of the process, or of ffmpeg; the engine
// adds "decode_ms_per_photo P decoded K composed C reused U builtin B"). The
// engine's CPU time includes loading the libraries and the registry. The engine needs Stavrel.dll registered in $QUENLAY_PREFIX
// (bench/run-render.sh does that). Peak memory is the process's (or
// ffmpeg's) high-water mark of resident memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "platform/com/com.h"
#include "platform/filters/base_filter.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/guids.h"
#include "platform/filters/input_pin.h"
#include "platform/media/guids.h"
#include "platform/media/interfaces.h"
#include "platform/media/media_classes.h"
#include "platform/media/render_engine.h"
#include "platform/system/text.h"

// The process's environment, passed as it is to posix_spawnp so that ffmpeg runs with the same
// variables as this program.
extern char** environ;

namespace {

using namespace dshow;
using com::ComPtr;

// A REFERENCE_TIME counts 100 ns units, so 40,000,000 is 4 s, the D of the slide show. Each slot's
// source lasts 2 D and its wipe the first D; Ffmpeg derives its durations from this same value.
constexpr REFERENCE_TIME kPhotoTime = 40'000'000;
// The resizer handed to the engine through SetResizerGUID; the engine can only use it when it is
// registered.
const GUID kStavrel{0xD781FD6A, 0xDBF5, 0x4E25, {0xBA, 0x0E, 0xAE, 0xF7, 0x07, 0x29, 0xC4, 0x91}};

// Make writes these names, and Show and Ffmpeg read them back with the slot number taken modulo
// the file count.
std::string PhotoPath(const std::string& folder, int i) { return folder + "/photo" + std::to_string(i) + ".jpg"; }

// A photo-like picture: smooth light and colour over the frame with fine
// grain, so that the JPEG is as heavy to decode as a camera's.
int Make(const std::string& folder, int count) {
  const int w = 4000, h = 3000;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // The fixed seed makes every run write the same photos. The sequence runs on from one photo to
  // the next, so each photo gets different grain.
  std::mt19937 random(7);
  tjhandle tj = tjInitCompress();
  for (int i = 0; i < count; ++i) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = rgb.data() + static_cast<size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x) {
        // The grain, 0 to 23, is added to red and green and twice to blue. The & 255 below wraps a
        // sum rather than clipping it. For example, red at x = 2000 in photo 1 is 2000*255/4000 +
        // 37 = 164, plus the grain.
        const int grain = static_cast<int>(random() % 24);
        row[x * 3 + 0] = static_cast<uint8_t>((x * 255 / w + i * 37 + grain) & 255);
        row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + i * 11 + grain) & 255);
        row[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (w + h) + grain * 2) & 255);
      }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 lets TurboJPEG take w * 3 bytes per row. With out null and size 0 the library
    // allocates the JPEG buffer, which tjFree releases after the write. The settings are 4:2:0
    // chroma and quality 90.
    if (tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0) {
      std::fprintf(stderr, "jpeg: %s\n", tjGetErrorStr2(tj));
      return 1;
    }
    std::ofstream(PhotoPath(folder, i), std::ios::binary).write(reinterpret_cast<char*>(out), size);
    tjFree(out);
  }
  tjDestroy(tj);
  return 0;
}

// Sums user and system seconds. Engine passes the process's own rusage and Ffmpeg passes the
// child's from wait4, so the two "cpu" figures are measured the same way.
double CpuSeconds(const struct rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// VmHWM is the resident high-water mark in kB. substr(6) drops "VmHWM:" and stol skips the spaces
// and stops before " kB". The result is 0 where the file or the line is missing.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A graph that only holds filters, runs them and hears their events.
class BenchGraph final : public CUnknown, public IGraphBuilder, public IMediaEventSink {
 public:
  BenchGraph() : CUnknown("BenchGraph", nullptr) {}
  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IGraphBuilder::kIid) return GetInterface(static_cast<IGraphBuilder*>(this), object);
    if (iid == IMediaEventSink::kIid) return GetInterface(static_cast<IMediaEventSink*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // The filter is kept even if JoinFilterGraph fails. Joining gives the filter this object as its
  // graph, from which it can query the event sink.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    filters_.emplace_back(filter);
    return filter->JoinFilterGraph(this, name);
  }
  // Leaves the graph before the erase drops the held reference. E_FAIL when the filter was never
  // added.
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->Get() == filter) {
        filter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        return com::S_OK;
      }
    }
    return com::E_FAIL;
  }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return com::E_NOTIMPL; }
  // No intelligent connect: both connection calls go straight to the output pin. Connect passes a
  // null type, so the pins negotiate one between them.
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override { return out->Connect(in, type); }
  HRESULT Reconnect(IPin*) override { return com::E_NOTIMPL; }
  HRESULT Disconnect(IPin* pin) override { return pin->Disconnect(); }
  HRESULT Connect(IPin* out, IPin* in) override { return out->Connect(in, nullptr); }
  // Every event code counts as a failure here. Only EC_ERRORABORTEX with a text prints the
  // message, and this method then frees that BSTR.
  HRESULT Notify(LONG code, LONG_PTR, LONG_PTR text) override {
    if (code == EC_ERRORABORTEX && text) {
      auto message = reinterpret_cast<BSTR>(text);
      std::fprintf(stderr, "error: %s\n", platform::Utf16ToUtf8(message).c_str());
      com::SysFreeString(message);
    }
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    return com::S_OK;
  }
  void Ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // Returns false whenever failed_ is set, even if the stream had also ended.
  bool Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || failed_; });
    return !failed_;
  }
  // Runs the filters in reverse order of addition. In Engine the null sink is added last, so it is
  // running before the engine's filters can deliver to it. Stop goes in addition order.
  void Run() {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) (*it)->Run(0);
  }
  void Stop() {
    for (auto& f : filters_) f->Stop();
  }

 private:
  std::vector<ComPtr<IBaseFilter>> filters_;
  // mutex_ guards ended_ and failed_; changed_ is notified whenever either one is set.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool failed_ = false;
};

// Takes every frame and lets it go unread.
class NullSink final : public CBaseFilter {
 public:
  // The pin is given the graph so that its end of stream reaches BenchGraph::Ended directly.
  explicit NullSink(BenchGraph* graph) : CBaseFilter("NullSink", nullptr, GUID_NULL), pin_(this, graph) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
  IPin* Input() { return &pin_; }
  // Atomic because the streaming thread increments it while Engine reads it after the run.
  std::atomic<long> frames{0};

 private:
  class Pin final : public CBaseInputPin {
   public:
    Pin(NullSink* sink, BenchGraph* graph)
        : CBaseInputPin("NullPin", sink, &made_, u"In"), sink_(sink), graph_(graph) {}
    // A sample is counted only when the base class's Receive accepts it with S_OK.
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr == com::S_OK) sink_->frames.fetch_add(1, std::memory_order_relaxed);
      return hr;
    }
    // Does not call the base class: the end of the stream signals the graph's waiter directly.
    HRESULT EndOfStream() override {
      graph_->Ended();
      return com::S_OK;
    }

   protected:
    // Accepts any video type, whatever its subtype or format; a type of any other major kind is
    // refused.
    HRESULT CheckMediaType(const CMediaType& type) override {
      return type.majortype == MEDIATYPE_Video ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

   private:
    HRESULT made_ = com::S_OK;
    NullSink* sink_;
    BenchGraph* graph_;
  };
  Pin pin_;
};

// Returns an empty pointer when the object does not expose T.
template <class T>
ComPtr<T> As(IUnknown* object) {
  ComPtr<T> out;
  object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// One RGB24 group at 29.97 fps with one track per slot. Slot i shows its photo from i·D to
// (i+2)·D, and its DxtJpeg wipe covers the first D, so consecutive photos overlap by D. For
// example, slot 1 runs from 4 s to 12 s with the wipe from 4 s to 8 s. Slot 0 wipes in from
// nothing, which is black.
ComPtr<IAMTimeline> Show(const std::string& folder, int width, int height, int slots, int files) {
  ComPtr<IAMTimeline> timeline;
  com::CoCreateInstance(CLSID_AMTimeline, nullptr, com::CLSCTX_INPROC_SERVER, IAMTimeline::kIid,
                        reinterpret_cast<void**>(timeline.GetAddressOf()));
  timeline->SetDefaultFPS(29.97);
  ComPtr<IAMTimelineObj> group;
  timeline->CreateEmptyNode(group.GetAddressOf(), TIMELINE_MAJOR_TYPE_GROUP);
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = FORMAT_VideoInfo;
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // A positive height makes a bottom-up DIB. biSizeImage pads each row to a multiple of 4 bytes: a
  // width of 641 gives 1923 bytes, padded to 1924, while 640 × 480 gives exactly 921,600.
  info->bmiHeader = {40, width, height, 1, 24, 0, static_cast<DWORD>(((width * 3 + 3) & ~3) * height), 0, 0, 0, 0};
  type.lSampleSize = info->bmiHeader.biSizeImage;
  As<IAMTimelineGroup>(group.Get())->SetMediaType(&type);
  As<IAMTimelineGroup>(group.Get())->SetOutputFPS(29.97);
  timeline->AddGroup(group.Get());
  auto comp = As<IAMTimelineComp>(group.Get());
  for (int i = 0; i < slots; ++i) {
    ComPtr<IAMTimelineObj> track, source, wipe;
    timeline->CreateEmptyNode(track.GetAddressOf(), TIMELINE_MAJOR_TYPE_TRACK);
    comp->VTrackInsBefore(track.Get(), -1);
    timeline->CreateEmptyNode(source.GetAddressOf(), TIMELINE_MAJOR_TYPE_SOURCE);
    const REFERENCE_TIME start = i * kPhotoTime, stop = (i + 2) * kPhotoTime;
    source->SetStartStop(start, stop);
    auto src = As<IAMTimelineSrc>(source.Get());
    // The media span equals the timeline span, so the still photo covers the whole 2 D.
    src->SetMediaTimes(0, stop - start);
    // Slots cycle through the files: with 30 slots and 20 files, slots 20 to 29 reuse photo0 to
    // photo9.
    src->SetMediaName(platform::Utf8ToUtf16(PhotoPath(folder, i % files)).c_str());
    src->SetStretchMode(RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX);
    As<IAMTimelineTrack>(track.Get())->SrcAdd(source.Get());
    timeline->CreateEmptyNode(wipe.GetAddressOf(), TIMELINE_MAJOR_TYPE_TRANSITION);
    wipe->SetSubObjectGUID(CLSID_DxtJpeg);
    wipe->SetStartStop(start, start + kPhotoTime);
    As<IAMTimelineTransable>(track.Get())->TransAdd(wipe.Get());
  }
  return timeline;
}

int Engine(const std::string& folder, int width, int height, int slots, int files) {
  com::CoInitialize();
  RegisterFilterClasses();
  RegisterMediaClasses();
  {
    auto timeline = Show(folder, width, height, slots, files);
    ComPtr<IRenderEngine> engine;
    com::CoCreateInstance(CLSID_RenderEngine, nullptr, com::CLSCTX_INPROC_SERVER, IRenderEngine::kIid,
                          reinterpret_cast<void**>(engine.GetAddressOf()));
    engine->SetTimelineObject(timeline.Get());
    As<IRenderEngine2>(engine.Get())->SetResizerGUID(kStavrel);
    ComPtr<BenchGraph> graph(new BenchGraph());
    engine->SetFilterGraph(graph.Get());
    // Builds the engine's filters for the timeline into the BenchGraph; the group's output pin
    // exists only after this.
    if (com::FAILED(engine->ConnectFrontEnd())) return 1;
    ComPtr<IPin> pin;
    engine->GetGroupOutputPin(0, pin.GetAddressOf());
    ComPtr<NullSink> sink(new NullSink(graph.Get()));
    graph->AddFilter(sink.Get(), u"null");
    if (com::FAILED(graph->ConnectDirect(pin.Get(), sink->Input(), nullptr))) return 1;

    // The wall time covers only Run through the end of the stream. Stop, the statistics and
    // ScrapIt fall outside it.
    const auto started = std::chrono::steady_clock::now();
    graph->Run();
    const bool ok = graph->Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    graph->Stop();
    RenderStatistics s;
    // The statistics are read before ScrapIt tears the engine's graph down.
    As<IRenderStatistics>(engine.Get())->GetStatistics(&s);
    engine->ScrapIt();
    if (!ok) return 1;
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // decode_ms_per_photo is decodeMicroseconds / 1000 / photosDecoded, or 0 when nothing was
    // decoded. For example, 3,000,000 µs over 20 photos gives 150.0.
    std::printf(
        "frames %ld seconds %.3f fps %.1f cpu %.3f peak_kb %ld decode_ms_per_photo %.1f decoded %lld composed %lld "
        "reused %lld builtin %lld\n",
        sink->frames.load(), seconds, sink->frames.load() / seconds, CpuSeconds(usage), PeakKilobytes(),
        s.photosDecoded ? s.decodeMicroseconds / 1000.0 / s.photosDecoded : 0.0,
        static_cast<long long>(s.photosDecoded), static_cast<long long>(s.framesComposed),
        static_cast<long long>(s.framesReused), static_cast<long long>(s.builtinResizes));
  }
  com::CoUninitialize();
  return 0;
}

// Mirrors Show with ffmpeg filters. Each input is scaled to cover the frame and cropped, as with
// no letterbox, then looped to span frames. A chain of xfade wipes starts from a black clip of
// length D.
int Ffmpeg(const std::string& folder, int width, int height, int slots, int files) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  const double d = kPhotoTime / 1e7;
  // Each photo shown for 2 D (240 frames at D = 4).
  const long span = std::lround(2 * d * 30000.0 / 1001.0);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (int i = 0; i < slots; ++i) {
    args.insert(args.end(), {"-i", PhotoPath(folder, i % files)});
  }
  std::string graph = "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
                      ":r=30000/1001:d=" + std::to_string(d) + ",format=yuv420p[b];";
  for (int i = 0; i < slots; ++i) {
    // With size=1, loop repeats the single decoded frame span − 1 more times, giving span frames.
    // settb and setpts=N then number them at 30000/1001 fps.
    graph += "[" + std::to_string(i) + ":v]scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size +
             ",format=yuv420p,setsar=1,loop=loop=" + std::to_string(span - 1) +
             ":size=1:start=0,settb=1001/30000,setpts=N,fps=30000/1001[v" + std::to_string(i) + "];";
  }
  std::string last = "b";
  // Each xfade starts at offset i·D and lasts D. Its output is offset + 2 D long, so the chain
  // ends at (slots+1)·D. For example, 3 slots give 16 s.
  for (int i = 0; i < slots; ++i) {
    const std::string out = i == slots - 1 ? "out" : "x" + std::to_string(i);
    graph += "[" + last + "][v" + std::to_string(i) + "]xfade=transition=wiperight:duration=" + std::to_string(d) +
             ":offset=" + std::to_string(i * d) + "[" + out + "]";
    if (i != slots - 1) graph += ";";
    last = out;
  }
  // -f null with "-" decodes and filters everything but writes nothing.
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]", "-f", "null", "-"});
  std::vector<char*> argv;
  // The pointers point into the strings held in args, which stay alive until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp looks "ffmpeg" up on PATH. If the spawn fails, the result is 1 and nothing is
  // printed.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return 1;
  int status = 0;
  struct rusage usage {};
  // wait4 returns the child's rusage, so cpu and peak_kb are ffmpeg's own; on Linux ru_maxrss is
  // in kilobytes.
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A nonzero exit or a death by signal returns 1 without printing a line.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  // ffmpeg's frame count is computed, not counted. For 3 slots: round(16 × 29.97) = 480.
  const long frames = std::lround((slots + 1) * d * 30000.0 / 1001.0);
  std::printf("frames %ld seconds %.3f fps %.1f cpu %.3f peak_kb %ld\n", frames, seconds, frames / seconds,
              CpuSeconds(usage), usage.ru_maxrss);
  return 0;
}

bool ParseSize(const char* text, int* w, int* h) { return std::sscanf(text, "%dx%d", w, h) == 2; }

}  // namespace

// "make" needs only a folder. The engine and ffmpeg modes need at least four arguments with a size
// that parses as WxH, and the file count defaults to 20. Anything else prints the usage and exits
// with 2.
int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argc > 3 ? std::atoi(argv[3]) : 20);
  int w = 0, h = 0;
  if (argc >= 5 && ParseSize(argv[3], &w, &h)) {
    const int slots = std::atoi(argv[4]);
    const int files = argc > 5 ? std::atoi(argv[5]) : 20;
    if (std::strcmp(argv[1], "engine") == 0) return Engine(argv[2], w, h, slots, files);
    if (std::strcmp(argv[1], "ffmpeg") == 0) return Ffmpeg(argv[2], w, h, slots, files);
  }
  std::fprintf(stderr, "usage: render_bench make FOLDER [COUNT] | engine|ffmpeg FOLDER WxH N [COUNT]\n");
  return 2;
}
