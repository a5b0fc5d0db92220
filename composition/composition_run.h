// The objects of one composition run. Every phase adds what it creates here
// and the driver releases all of it before ComposeIntermediateMovie returns,
// on every path, in the order the graph needs (the graph stopped before the
// objects that stream in it go).
//
// Window thread only.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/media/interfaces.h"

namespace quenlay {

struct CompositionRun {
  // The timeline plan (BuildMovieTimeline).
  com::ComPtr<dshow::IAMTimeline> timeline;
  com::ComPtr<dshow::IMediaDet> detector;

  // The graph (BuildCompressionGraph, RunCompressionGraph).
  com::ComPtr<dshow::IBaseFilter> videoCompressor;  // FindVideoCompressor's, or none
  com::ComPtr<dshow::IRenderEngine> renderEngine;
  com::ComPtr<dshow::IGraphBuilder> graph;
  com::ComPtr<dshow::ICaptureGraphBuilder2> builder;
  com::ComPtr<dshow::IMediaControl> control;
  com::ComPtr<dshow::IBaseFilter> videoGrabber;
  com::ComPtr<dshow::IBaseFilter> audioGrabber;
  com::ComPtr<dshow::IBaseFilter> audioCompressor;
  com::ComPtr<dshow::IBaseFilter> mux;
  com::ComPtr<dshow::IFileSinkFilter> sink;
  com::ComPtr<dshow::IConfigInterleaving> interleaving;
  com::ComPtr<dshow::IMediaEvent> events;
  com::ComPtr<dshow::IMediaSeeking> seeking;

  // 100-ns units, never 0 once the graph runs.
  int64_t renderDuration = 0;

  // Stops a graph that may still stream, then lets go of everything.
  void Release();
};

}  // namespace quenlay
