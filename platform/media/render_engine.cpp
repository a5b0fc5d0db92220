/*
 * Implements the COM render engine: it keeps a timeline, reads it into a render plan on
 * ConnectFrontEnd, and places one source filter built from that plan into a filter graph, which it
 * creates when none was set. The source's pins are enumerated once and answer GetGroupOutputPin in
 * group order. Each new source gets a fresh RenderCounters object, shared with the engine for
 * GetStatistics. TearDownSource stops the graph and removes the previous source before a new one
 * is added and when the engine is scrapped.
 */
#include "platform/media/render_engine.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/com/com.h"
#include "platform/filters/base_unknown.h"
#include "platform/media/guids.h"
#include "platform/media/render_plan.h"
#include "platform/media/render_source.h"

namespace dshow {

namespace {

using com::ComPtr;

// Collects every pin in enumeration order; the list is empty when enumeration fails.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> walk;
  if (com::FAILED(filter->EnumPins(walk.GetAddressOf())) || !walk) return pins;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (walk->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK || !pin) break;
    pins.push_back(std::move(pin));
  }
  return pins;
}

class RenderEngine final : public CUnknown, public IRenderEngine, public IRenderEngine2, public IRenderStatistics {
 public:
  RenderEngine() : CUnknown("RenderEngine", nullptr) {}
  ~RenderEngine() override = default;

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IRenderEngine::kIid) return GetInterface(static_cast<IRenderEngine*>(this), object);
    if (iid == IRenderEngine2::kIid) return GetInterface(static_cast<IRenderEngine2*>(this), object);
    if (iid == IRenderStatistics::kIid) return GetInterface(static_cast<IRenderStatistics*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // IRenderEngine

  HRESULT SetTimelineObject(IAMTimeline* timeline) override {
    if (!timeline) return com::E_POINTER;
    timeline_ = timeline;
    return com::S_OK;
  }

  HRESULT GetTimelineObject(IAMTimeline** timeline) override {
    if (!timeline) return com::E_POINTER;
    return timeline_.CopyTo(timeline);
  }

  HRESULT ConnectFrontEnd() override {
    if (!timeline_) return com::E_UNEXPECTED;
    auto plan = std::make_shared<RenderPlan>();
    // The plan is read before the graph is touched, so a timeline that cannot be read leaves the
    // current source in place.
    HRESULT hr = ReadRenderPlan(timeline_.Get(), plan.get());
    if (com::FAILED(hr)) return hr;
    if (!graph_) {
      hr = com::CoCreateInstance(CLSID_FilterGraph, nullptr, com::CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                                 reinterpret_cast<void**>(graph_.GetAddressOf()));
      if (com::FAILED(hr)) return hr;
    }
    // The old source is removed before the new one is created; if a later step fails, source_
    // stays empty.
    const bool wasConnected = TearDownSource();

    // New counters for each connection, so statistics start from zero; the source holds a share of
    // them too.
    auto counters = std::make_shared<RenderCounters>();
    ComPtr<IBaseFilter> source;
    hr = CreateRenderSource(plan, resizer_, counters, source.GetAddressOf());
    if (com::FAILED(hr)) return hr;
    hr = graph_->AddFilter(source.Get(), u"Timeline Source");
    if (com::FAILED(hr)) return hr;
    source_ = std::move(source);
    pins_ = PinsOf(source_.Get());
    // counters_ is replaced only once the new source is in the graph.
    counters_ = std::move(counters);
    // S_WARN_OUTPUTRESET tells the caller that the connections of the earlier source's pins were
    // dropped.
    return wasConnected ? S_WARN_OUTPUTRESET : com::S_OK;
  }

  HRESULT GetFilterGraph(IGraphBuilder** graph) override {
    if (!graph) return com::E_POINTER;
    *graph = nullptr;
    if (!graph_) return com::E_UNEXPECTED;
    return graph_.CopyTo(graph);
  }

  HRESULT GetGroupOutputPin(LONG group, IPin** pin) override {
    if (!pin) return com::E_POINTER;
    *pin = nullptr;
    if (!source_) return com::E_UNEXPECTED;
    if (group < 0) return com::E_INVALIDARG;
    // A group past the last pin is not an error: S_FALSE with a null pin.
    if (group >= static_cast<LONG>(pins_.size())) return com::S_FALSE;
    return pins_[group].CopyTo(pin);
  }

  HRESULT ScrapIt() override {
    TearDownSource();
    // Dropping the graph means the next ConnectFrontEnd creates a new one unless SetFilterGraph is
    // called first.
    graph_.Reset();
    return com::S_OK;
  }

  HRESULT SetFilterGraph(IGraphBuilder* graph) override {
    // The graph can only be replaced while no source is in it.
    if (source_) return VFW_E_WRONG_STATE;
    graph_ = graph;
    return com::S_OK;
  }

  // IRenderEngine2

  HRESULT SetResizerGUID(GUID resizer) override {
    // Affects only sources created by later calls to ConnectFrontEnd.
    resizer_ = resizer;
    return com::S_OK;
  }

  // IRenderStatistics

  HRESULT GetStatistics(RenderStatistics* statistics) override {
    if (!statistics) return com::E_POINTER;
    *statistics = RenderStatistics{};
    if (!counters_) return com::S_OK;
    const RenderCounters& c = *counters_;
    statistics->photosDecoded = c.photosDecoded.load();
    statistics->decodeMicroseconds = c.decodeMicroseconds.load();
    statistics->photosResized = c.photosResized.load();
    statistics->builtinResizes = c.builtinResizes.load();
    statistics->picturesHeldPeak = c.picturesHeldPeak.load();
    statistics->framesDelivered = c.framesDelivered.load();
    statistics->framesComposed = c.framesComposed.load();
    statistics->framesReused = c.framesReused.load();
    statistics->audioFramesDelivered = c.audioFramesDelivered.load();
    return com::S_OK;
  }

 private:
  // Stops the graph, disconnects and removes our source filter; whether any
  // of its pins was connected.
  bool TearDownSource() {
    if (!source_) return false;
    bool connected = false;
    if (graph_) {
      ComPtr<IMediaControl> control;
      if (com::SUCCEEDED(graph_->QueryInterface(IMediaControl::kIid,
                                                reinterpret_cast<void**>(control.GetAddressOf())))) {
        // Stopped first because a pin can only be disconnected while its filter is stopped.
        control->Stop();
      }
      for (const ComPtr<IPin>& pin : pins_) {
        ComPtr<IPin> other;
        if (com::SUCCEEDED(pin->ConnectedTo(other.GetAddressOf())) && other) {
          connected = true;
          // Both ends are disconnected through the graph, the downstream pin first.
          graph_->Disconnect(other.Get());
          graph_->Disconnect(pin.Get());
        }
      }
      // Without a graph the source is only released.
      graph_->RemoveFilter(source_.Get());
    }
    pins_.clear();
    source_.Reset();
    return connected;
  }

  ComPtr<IAMTimeline> timeline_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IBaseFilter> source_;
  std::vector<ComPtr<IPin>> pins_;  // of source_, group order
  GUID resizer_ = GUID_NULL;
  std::shared_ptr<RenderCounters> counters_;
};

}  // namespace

HRESULT CreateRenderEngine(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  // Aggregation is refused, since the object only answers through its own non-delegating methods.
  if (outer) return com::CLASS_E_NOAGGREGATION;
  auto* engine = new (std::nothrow) RenderEngine();
  if (!engine) return com::E_OUTOFMEMORY;
  // The temporary reference takes the count from 0 to 1, and the query to 2 on success; the
  // Release brings it back to 1, held by the caller, or to 0, which frees the object when the
  // query fails.
  engine->NonDelegatingAddRef();
  HRESULT hr = engine->NonDelegatingQueryInterface(iid, object);
  engine->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
