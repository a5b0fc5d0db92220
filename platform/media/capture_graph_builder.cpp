/*
 * Holds one filter graph and adds AVI file output to it. The graph is either given by
 * SetFiltergraph or made by EnsureGraph the first time GetFiltergraph or SetOutputFileName needs
 * one. SetOutputFileName creates a multiplexer and a file writer, names the file, adds both to the
 * graph and connects them directly. Every access to the graph goes through lock_.
 */
#include "platform/com/com.h"
#include "platform/media/capture_graph_builder.h"

#include <mutex>

#include "platform/filters/base_unknown.h"
#include "platform/media/avi_mux.h"
#include "platform/media/file_writer.h"
#include "platform/media/filter_graph.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"

namespace dshow {

namespace {

using com::ComPtr;

// Returns the first pin enumerated in the wanted direction, or null when enumeration fails or runs
// out; a pin whose QueryDirection fails is skipped.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (com::FAILED(filter->EnumPins(pins.GetAddressOf())) || !pins) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != com::S_OK || fetched != 1) return nullptr;
    PIN_DIRECTION direction;
    if (com::SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
  }
}

class CaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  CaptureGraphBuilder(IUnknown* outer, HRESULT*) : CUnknown("CaptureGraphBuilder", outer) {}

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == ICaptureGraphBuilder2::kIid) {
      return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return com::E_POINTER;
    std::lock_guard lock(lock_);
    // The same graph may be set again, but once any graph is held, whether given or made by
    // EnsureGraph, a different one gets E_UNEXPECTED.
    if (graph_ && graph_.Get() != graph) return com::E_UNEXPECTED;
    graph_ = graph;
    return com::S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return com::E_POINTER;
    *graph = nullptr;
    std::lock_guard lock(lock_);
    // Asking before any SetFiltergraph creates a graph, so a later SetFiltergraph with another
    // graph fails.
    HRESULT hr = EnsureGraph();
    if (com::FAILED(hr)) return hr;
    return graph_.CopyTo(graph);
  }

  HRESULT SetOutputFileName(const GUID* type, LPCWSTR fileName, IBaseFilter** muxOut,
                            IFileSinkFilter** sinkOut) override {
    // Cleared first so the caller sees null on every failure, including the argument checks below.
    if (muxOut) *muxOut = nullptr;
    if (sinkOut) *sinkOut = nullptr;
    if (!type || !fileName) return com::E_POINTER;
    if (*type != MEDIASUBTYPE_Avi) return com::E_NOTIMPL;
    std::lock_guard lock(lock_);
    HRESULT hr = EnsureGraph();
    if (com::FAILED(hr)) return hr;

    ComPtr<IBaseFilter> mux, writer;
    ComPtr<IFileSinkFilter> sink;
    // Both filters are created and the file named before anything enters the graph, so a failure
    // here leaves the graph untouched.
    hr = CreateAviMux(nullptr, IID_PPV_ARGS(&mux));
    if (com::SUCCEEDED(hr)) hr = CreateFileWriter(nullptr, IID_PPV_ARGS(&writer));
    if (com::SUCCEEDED(hr)) hr = writer->QueryInterface(IID_PPV_ARGS(&sink));
    if (com::SUCCEEDED(hr)) hr = sink->SetFileName(fileName, nullptr);
    if (com::FAILED(hr)) return hr;

    hr = graph_->AddFilter(mux.Get(), u"AVI Mux");
    if (com::FAILED(hr)) return hr;
    hr = graph_->AddFilter(writer.Get(), u"File Writer");
    if (com::SUCCEEDED(hr)) {
      ComPtr<IPin> out = FirstPin(mux.Get(), PINDIR_OUTPUT);
      ComPtr<IPin> in = FirstPin(writer.Get(), PINDIR_INPUT);
      hr = (out && in) ? graph_->ConnectDirect(out.Get(), in.Get(), nullptr) : VFW_E_NOT_FOUND;
      // A failed connect takes the writer back out; the block below then removes the multiplexer,
      // which also covers a failed add of the writer.
      if (com::FAILED(hr)) graph_->RemoveFilter(writer.Get());
    }
    if (com::FAILED(hr)) {
      graph_->RemoveFilter(mux.Get());
      return hr;
    }
    if (muxOut) *muxOut = mux.Detach();
    if (sinkOut) *sinkOut = sink.Detach();
    return com::S_OK;
  }

 private:
  // Under lock_.
  HRESULT EnsureGraph() {
    // The caller must hold lock_; the graph is made at most once and kept for the builder's life.
    if (graph_) return com::S_OK;
    return CreateFilterGraph(nullptr, IID_PPV_ARGS(&graph_));
  }

  std::mutex lock_;  // guards graph_
  ComPtr<IGraphBuilder> graph_;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<CaptureGraphBuilder>(outer, iid, object);
}

}  // namespace dshow
