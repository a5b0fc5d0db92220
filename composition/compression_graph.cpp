/*
 * Builds the render-and-compress graph around the timeline's render engine, then configures and
 * starts it. BuildCompressionGraph takes the graph from the render engine and points a capture
 * graph builder at it, which creates the AVI multiplexer and file writer. It then adds the video
 * grabber and the chosen compressor, and connects the first group pin the engine yields through
 * both into multiplexer input 0. Group 1, when present, goes through ConnectAudioChain into
 * multiplexer input 1. RunCompressionGraph reads the duration, sets full interleaving and runs the
 * graph. Each checked failure goes through Fail, and the objects already made stay in the run for
 * the driver to release.
 */
#include "composition/compression_graph.h"

#include "codecs/audio_compressor.h"
#include "platform/com/com.h"
#include "platform/media/guids.h"
#include "platform/system/text.h"

namespace quenlay {

using namespace dshow;
using com::ComPtr;
using com::FAILED;
using com::SUCCEEDED;
using com::S_OK;
using com::E_POINTER;
using com::E_FAIL;

namespace {

// A null text is used after the user has cancelled a question, so no second message appears.
bool Fail(ProgramState& state, WindowPort& port, const char* text) {
  if (text) ShowAppMessage(port, QString::fromUtf8(text));
  SetIdleState(state, port, true);
  return false;
}

// The grabbers' types: every field zero but fixed-size samples and size 1.
AM_MEDIA_TYPE GrabberType(const GUID& major, const GUID& subtype) {
  AM_MEDIA_TYPE type{};
  type.majortype = major;
  type.subtype = subtype;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
  return type;
}

// Returns an empty pointer when FindNthPin fails, which includes the case of a null filter.
ComPtr<IPin> NthPin(IBaseFilter* filter, PIN_DIRECTION direction, int n) {
  IPin* pin = nullptr;
  FindNthPin(filter, direction, n, &pin);
  return ComPtr<IPin>(pin);
}

HRESULT CreateGrabber(ComPtr<IBaseFilter>* grabber) {
  return com::CoCreateInstance(CLSID_SampleGrabber, nullptr, com::CLSCTX_ALL,
                               IID_PPV_ARGS(grabber));
}

constexpr const char* kCompressorNotAdded =
    "Could not add selected compressor to the graph.\r\n\r\n"
    "The input file format may not be compatible with the selected encoder.\r\n"
    "Some encoders (like Windows Media encoders or DRM-enabled encoders)\r\n"
    "cannot be used without appropriate licensing.";

// The audio chain: group 1's pin, the grabber, the compressor when the
// music is to be compressed, multiplexer input 1.
bool ConnectAudioChain(ProgramState& state, WindowPort& port, CompositionRun& run, IPin* audioPin) {
  if (FAILED(CreateGrabber(&run.audioGrabber)))
    return Fail(state, port, "Could not create SampleGrabber from Qedit.dll");
  ComPtr<ISampleGrabber> grabber;
  // The media type is set only when the grabber interface is available, and its result is not
  // checked.
  if (SUCCEEDED(run.audioGrabber.As(&grabber))) {
    const AM_MEDIA_TYPE type = GrabberType(MEDIATYPE_Audio, GUID_NULL);
    grabber->SetMediaType(&type);
  }
  if (FAILED(run.graph->AddFilter(run.audioGrabber.Get(), u"AudioGrabber")))
    return Fail(state, port, "Could not add audio filter to graph");

  // When no MP3 compressor is found, OK continues without audio compression by clearing
  // compressAudio, so the later steps connect the grabber straight to the multiplexer. Cancel
  // fails without a message.
  if (state.compressAudio && !FindMp3Compressor(state, port, run.audioCompressor.ReleaseAndGetAddressOf())) {
    if (port.ShowMessage(QStringLiteral("The audio file can't be compressed. Continue?"), QString(),
                         MessageButtons::kOkCancel, MessageIcon::kNone) != Answer::kOk)
      return Fail(state, port, nullptr);
    state.compressAudio = 0;
  }
  if (state.compressAudio && FAILED(run.graph->AddFilter(run.audioCompressor.Get(), u"CompressorAudio")))
    return Fail(state, port, kCompressorNotAdded);

  // These lookups run even without an audio compressor; the pins are then null and are used only
  // on the compressed path.
  ComPtr<IPin> compressorIn = NthPin(run.audioCompressor.Get(), PINDIR_INPUT, 0);
  ComPtr<IPin> compressorOut = NthPin(run.audioCompressor.Get(), PINDIR_OUTPUT, 0);
  ComPtr<IPin> grabberIn = NthPin(run.audioGrabber.Get(), PINDIR_INPUT, 0);
  if (FAILED(run.graph->Connect(audioPin, grabberIn.Get())))
    return Fail(state, port, "Could not connect audio source to grabber");

  ComPtr<IPin> grabberOut = NthPin(run.audioGrabber.Get(), PINDIR_OUTPUT, 0);
  ComPtr<IPin> muxIn = NthPin(run.mux.Get(), PINDIR_INPUT, 1);
  HRESULT hr;
  // The compressor is placed in the chain only when compression is still wanted and the music type
  // code is not 3. hr holds the result of the link into multiplexer input 1.
  if (state.compressAudio && GetMusicTypeCode(state, std::string()) != 3) {
    run.graph->Connect(grabberOut.Get(), compressorIn.Get());
    hr = run.graph->Connect(compressorOut.Get(), muxIn.Get());
  } else {
    hr = run.graph->Connect(grabberOut.Get(), muxIn.Get());
  }
  if (FAILED(hr)) return Fail(state, port, "Could not connect audio to mux");
  return true;
}

}  // namespace

// *pin is cleared before the filter is checked, so a caller sees null on every failure path.
HRESULT FindNthPin(IBaseFilter* filter, PIN_DIRECTION direction, int n, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!filter) return E_POINTER;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  IPin* candidate = nullptr;
  while (pins->Next(1, &candidate, nullptr) == S_OK) {
    PIN_DIRECTION found;
    // Because && short-circuits, n counts down only on pins of the wanted direction. Example:
    // asking for the input with n = 1 among [in, out, in] decrements on the first input, skips the
    // output and matches the second input.
    const bool match = SUCCEEDED(candidate->QueryDirection(&found)) && found == direction && n-- == 0;
    // A pin lives as long as its filter, so the pointer outlasts this reference.
    candidate->Release();
    if (match) {
      *pin = candidate;
      return S_OK;
    }
  }
  // There are fewer matching pins than n + 1, so *pin stays null.
  return E_FAIL;
}

// The order matters: the graph must exist before the builder is attached to it, the multiplexer
// must exist before any chain is connected, and the video chain is connected before the audio
// chain.
bool BuildCompressionGraph(ProgramState& state, WindowPort& port, CompositionRun& run) {
  // Creating the engine, handing it the timeline and the resizer, connecting
  // the front end and getting the graph are not checked one by one: a
  // failure there shows up at the group pins below.
  com::CoCreateInstance(CLSID_RenderEngine, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&run.renderEngine));
  if (run.renderEngine) {
    run.renderEngine->SetTimelineObject(run.timeline.Get());
    ComPtr<IRenderEngine2> engine2;
    if (SUCCEEDED(run.renderEngine.As(&engine2))) engine2->SetResizerGUID(kStavrelFilterClass);
    // When the front end reports S_WARN_OUTPUTRESET, the timeline is set again and the front end
    // is connected once more.
    if (run.renderEngine->ConnectFrontEnd() == S_WARN_OUTPUTRESET) {
      run.renderEngine->SetTimelineObject(run.timeline.Get());
      run.renderEngine->ConnectFrontEnd();
    }
    run.renderEngine->GetFilterGraph(run.graph.ReleaseAndGetAddressOf());
  }
  // SetFiltergraph makes SetOutputFileName below add the multiplexer and writer to the engine's
  // graph.
  com::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, com::CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&run.builder));
  if (run.builder) run.builder->SetFiltergraph(run.graph.Get());
  // The control interface taken here is what RunCompressionGraph runs and what Release stops.
  if (run.graph) run.graph.As(&run.control);

  ComPtr<ISampleGrabber> videoGrabber;
  if (FAILED(CreateGrabber(&run.videoGrabber)) || FAILED(run.videoGrabber.As(&videoGrabber)))
    return Fail(state, port, "Could not create SampleGrabber.");
  // RGB24 matches the media type the timeline's video group was given.
  const AM_MEDIA_TYPE videoType = GrabberType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  if (FAILED(videoGrabber->SetMediaType(&videoType)))
    return Fail(state, port, "Could not set sample grabber's media type");

  const std::u16string file = platform::Utf8ToUtf16(state.intermediatePath);
  if (!run.builder || FAILED(run.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(),
                                                             run.mux.ReleaseAndGetAddressOf(),
                                                             run.sink.ReleaseAndGetAddressOf())))
    return Fail(state, port, "Cannot set up MUX and File Writer");
  if (FAILED(run.graph->AddFilter(run.videoGrabber.Get(), u"VideoGrabber")))
    return Fail(state, port, "Could not add VideoGrabber to the graph");
  // With no compressor, the run ends after this message.
  if (!run.videoCompressor)
    return Fail(state, port,
                "Quenlay will use the windows movie codec. Please install the Windows Media Player 11 or later.");
  if (FAILED(run.graph->AddFilter(run.videoCompressor.Get(), u"Compressor")))
    return Fail(state, port, kCompressorNotAdded);

  ComPtr<IPin> sourcePin;
  LONG groups = 0;
  run.timeline->GetGroupCount(&groups);
  // The loop stops at the first group that yields a pin with S_OK. The timeline here adds the
  // video group before the audio group.
  for (LONG g = 0; g < groups && !sourcePin; ++g) {
    ComPtr<IPin> pin;
    if (run.renderEngine->GetGroupOutputPin(g, pin.ReleaseAndGetAddressOf()) == S_OK) sourcePin = pin;
  }
  if (!sourcePin) return Fail(state, port, "Failed to find the source pin");

  ComPtr<IPin> grabberIn = NthPin(run.videoGrabber.Get(), PINDIR_INPUT, 0);
  ComPtr<IPin> grabberOut = NthPin(run.videoGrabber.Get(), PINDIR_OUTPUT, 0);
  ComPtr<IPin> compressorIn = NthPin(run.videoCompressor.Get(), PINDIR_INPUT, 0);
  ComPtr<IPin> compressorOut = NthPin(run.videoCompressor.Get(), PINDIR_OUTPUT, 0);
  ComPtr<IPin> muxIn = NthPin(run.mux.Get(), PINDIR_INPUT, 0);
  if (FAILED(run.graph->Connect(sourcePin.Get(), grabberIn.Get())))
    return Fail(state, port, "Cannot connect up video chain");
  if (FAILED(run.graph->Connect(grabberOut.Get(), compressorIn.Get())))
    return Fail(state, port,
                "Could not connect video to selected compressor.\r\n\r\n"
                "The input file format may not be compatible with the\r\n"
                "selected encoder.  Not all encoders are compatible.");
  if (FAILED(run.graph->Connect(compressorOut.Get(), muxIn.Get())))
    return Fail(state, port,
                "Could not connect compressor to mux.\r\n\r\n"
                "The selected compressor may not be compatible with this content.\r\n"
                "Some encoders (like Windows Media encoders or DRM-enabled encoders)\r\n"
                "cannot be used without appropriate licensing.");

  groups = 0;
  run.timeline->GetGroupCount(&groups);
  ComPtr<IPin> audioPin;
  // Audio is taken only from group 1. A timeline with one group skips this test, audioPin stays
  // null and the run continues with video only.
  if (groups > 1 && run.renderEngine->GetGroupOutputPin(1, audioPin.ReleaseAndGetAddressOf()) != S_OK)
    return Fail(state, port, "Cannot connect up audio chain");
  if (!audioPin) return true;
  return ConnectAudioChain(state, port, run, audioPin.Get());
}

bool RunCompressionGraph(ProgramState& state, WindowPort& port, CompositionRun& run) {
  run.graph.As(&run.seeking);
  run.graph.As(&run.events);
  DWORD capabilities = 0;
  // A missing seeking interface or a failed capability query is fatal.
  if (!run.seeking || FAILED(run.seeking->GetCapabilities(&capabilities)))
    return Fail(state, port, "Could not read input file seeking capabilities");
  LONGLONG duration = 0;
  // The result of GetDuration is not checked, so a failed call leaves 0 and falls through to the
  // 20 s fallback, which shows a message but does not fail.
  run.seeking->GetDuration(&duration);
  run.renderDuration = duration;
  if (run.renderDuration == 0) {
    run.renderDuration = kFallbackRenderDuration;
    ShowAppMessage(port, QStringLiteral("Could not get the duration of the source file.\r\n\r\n"
                                        "Recompression should work properly, but the\r\n"
                                        "progress bar will not exactly track compression progress."));
  }
  run.mux.As(&run.interleaving);
  if (!run.interleaving || FAILED(run.interleaving->put_Mode(INTERLEAVE_FULL)))
    return Fail(state, port, "Could not set interleaving mode");
  // One second is 10,000,000 units of 100 ns, used both as the interleave period and as the
  // preroll.
  const REFERENCE_TIME oneSecond = 10'000'000;
  if (FAILED(run.interleaving->put_Interleaving(&oneSecond, &oneSecond)))
    return Fail(state, port, "Could not put interleave time");
  // Run returns once streaming starts on the graph's own threads, and the driver does the waiting.
  if (!run.control || FAILED(run.control->Run())) return Fail(state, port, "Could not run compression graph");
  return true;
}

}  // namespace quenlay
