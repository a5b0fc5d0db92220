/*
 * Multiplexes the streams of any number of input pins into an AVI byte stream with libavformat's
 * avi muxer, which is sent on through the single output pin. Each connected input becomes one
 * Track when the filter leaves Stopped. The muxer and the file header are created at the first
 * write, and each input sample then becomes one packet. libavformat's write and seek callbacks
 * turn its output into output samples whose times are byte offsets. In full interleaving mode an
 * input thread waits until no other stream lags more than the interleave time behind it. Once
 * every input has ended, the trailer is written and end of stream passes downstream; Stop frees
 * the muxer.
 */
#include "platform/com/com.h"
#include "platform/media/avi_mux.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/filters/base_filter.h"
#include "platform/filters/input_pin.h"
#include "platform/filters/output_pin.h"
#include "platform/media/graph_events.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/media/video_formats.h"
#include "platform/system/phase_times.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using com::ComPtr;

// 100-ns reference time as a rational, for rescaling sample times into stream time bases.
constexpr AVRational kReferenceTimeBase{1, 10000000};
// The muxer's write buffer, and the size of the byte samples sent on.
constexpr int kIoBufferBytes = 256 * 1024;
// Minimum number of output buffers to request; each one holds kIoBufferBytes.
constexpr LONG kOutputBuffers = 2;

// What one input's media type means for its stream in the file; worked out
// once when the input connects.
struct StreamFormat {
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  // RIFF tag written for the stream; 0 for raw video.
  uint32_t tag = 0;
  // Video.
  int width = 0;
  int height = 0;
  int bitCount = 0;
  // Frames per second, derived from the video's AvgTimePerFrame through FrameRateOf.
  AVRational frameRate{0, 1};
  // Audio.
  int sampleRate = 0;
  int channels = 0;
  int blockAlign = 0;
  int bitsPerSample = 0;
  int64_t bitRate = 0;
  // Samples per frame, set only for MP2 and MP3.
  int frameSize = 0;
  // Format bytes after the fixed header, stored as the stream's codec extradata.
  std::vector<uint8_t> extradata;
};

std::optional<StreamFormat> DescribeVideo(const AM_MEDIA_TYPE& type) {
  const VIDEOINFOHEADER* video = VideoInfo(type);
  if (!video) return std::nullopt;
  const BITMAPINFOHEADER& header = video->bmiHeader;
  // A zero or negative width, or a zero height, is refused; a negative height marks a top-down
  // frame, and its absolute value is the row count.
  if (header.biWidth <= 0 || header.biHeight == 0) return std::nullopt;
  StreamFormat format;
  format.kind = AVMEDIA_TYPE_VIDEO;
  format.width = header.biWidth;
  format.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // A zero bit count is taken as 24.
  format.bitCount = header.biBitCount ? header.biBitCount : 24;
  format.frameRate = FrameRateOf(video->AvgTimePerFrame);
  if (header.biCompression == BI_RGB) {
    // Rows of an uncompressed AVI frame run bottom-up, as in the sample.
    if ((header.biBitCount != 24 && header.biBitCount != 32) || header.biHeight < 0) return std::nullopt;
    format.codec = AV_CODEC_ID_RAWVIDEO;
    format.tag = 0;
  } else {
    // Compressed video is looked up by its biCompression code in libavformat's RIFF video tag
    // table; unknown codes are refused.
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    format.codec = av_codec_get_id(tables, header.biCompression);
    if (format.codec == AV_CODEC_ID_NONE) return std::nullopt;
    format.tag = header.biCompression;
  }
  // For example, a cbFormat of 128 gives the 40 bytes after the 88-byte VIDEOINFOHEADER as
  // extradata.
  if (type.cbFormat > sizeof(VIDEOINFOHEADER)) {
    format.extradata.assign(type.pbFormat + sizeof(VIDEOINFOHEADER), type.pbFormat + type.cbFormat);
  }
  return format;
}

std::optional<StreamFormat> DescribeAudio(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_WaveFormatEx || !type.pbFormat || type.cbFormat < 16) return std::nullopt;
  WAVEFORMATEX wave{};
  std::memcpy(&wave, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof wave));
  // A 16-byte block has no cbSize field, so no extra bytes are read.
  if (type.cbFormat < sizeof wave) wave.cbSize = 0;
  if (wave.nChannels == 0 || wave.nSamplesPerSec == 0) return std::nullopt;
  StreamFormat format;
  format.kind = AVMEDIA_TYPE_AUDIO;
  format.tag = wave.wFormatTag;
  format.sampleRate = static_cast<int>(wave.nSamplesPerSec);
  format.channels = wave.nChannels;
  format.blockAlign = wave.nBlockAlign;
  format.bitsPerSample = wave.wBitsPerSample;
  // For example, an nAvgBytesPerSec of 16000 gives 128000 bit/s.
  format.bitRate = int64_t{wave.nAvgBytesPerSec} * 8;
  if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    switch (wave.wBitsPerSample) {
      case 8: format.codec = AV_CODEC_ID_PCM_U8; break;
      case 16: format.codec = AV_CODEC_ID_PCM_S16LE; break;
      case 24: format.codec = AV_CODEC_ID_PCM_S24LE; break;
      case 32: format.codec = AV_CODEC_ID_PCM_S32LE; break;
      default: return std::nullopt;
    }
    // PCM must be tightly packed: 2 channels of 16 bits need nBlockAlign 4.
    if (wave.nBlockAlign != wave.nChannels * wave.wBitsPerSample / 8) return std::nullopt;
  } else {
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    // Other tags go through libavformat's RIFF audio tag table; unknown ones are refused.
    format.codec = av_codec_get_id(tables, wave.wFormatTag);
    if (format.codec == AV_CODEC_ID_NONE) return std::nullopt;
  }
  if (format.codec == AV_CODEC_ID_MP3 || format.codec == AV_CODEC_ID_MP2) {
    // One chunk per frame, each with its own index entry (no byte-counted
    // stream), so readers find every frame and the stream's length.
    format.frameSize = format.sampleRate >= 32000 ? 1152 : 576;
    // Frames hold 1152 samples at 32000 Hz and above and 576 below, so 22050 Hz gives 576; the
    // zeroed alignment becomes the stream's block_align.
    format.blockAlign = 0;
  }
  // Extra bytes are the smaller of cbSize and what the block really holds past 18 bytes: an MP3
  // type with cbSize 12 and cbFormat 30 gives 12.
  const size_t extra = std::min<size_t>(wave.cbSize, type.cbFormat > sizeof wave ? type.cbFormat - sizeof wave : 0);
  if (extra) format.extradata.assign(type.pbFormat + sizeof wave, type.pbFormat + sizeof wave + extra);
  return format;
}

std::optional<StreamFormat> DescribeStream(const AM_MEDIA_TYPE& type) {
  // Video must carry a VIDEOINFOHEADER; for audio, the format type is checked in DescribeAudio.
  if (type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_VideoInfo) return DescribeVideo(type);
  if (type.majortype == MEDIATYPE_Audio) return DescribeAudio(type);
  return std::nullopt;
}

std::string AvError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

class AviMux;

// One input stream: it checks each sample with the base pin's rules and hands it to the filter,
// which writes it, and any waiting happens on the calling thread.
class MuxInput final : public CBaseInputPin {
 public:
  MuxInput(AviMux* mux, HRESULT* hr, const std::u16string& name);

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // Per connection.
  const StreamFormat& Format() const { return format_; }
  // The stream this input feeds in the current run; -1 when not streaming.
  // Under the multiplexer's lock.
  int track = -1;

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    return DescribeStream(type) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType& type) override;
  HRESULT CompleteConnect(IPin* receivePin) override;

 private:
  AviMux* const mux_;
  StreamFormat format_;
};

class MuxOutput final : public CBaseOutputPin {
 public:
  MuxOutput(CBaseFilter* mux, HRESULT* hr) : CBaseOutputPin("MuxOutput", mux, hr, u"AVI Out") {}

 protected:
  HRESULT CheckMediaType(const CMediaType& type) override {
    return type.majortype == MEDIATYPE_Stream && type.subtype == MEDIASUBTYPE_Avi ? com::S_OK
                                                                                 : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    type->Clear();
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_Avi;
    return com::S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = std::max(properties->cBuffers, kOutputBuffers);
    properties->cbBuffer = std::max<LONG>(properties->cbBuffer, kIoBufferBytes);
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    return granted.cBuffers >= 1 && granted.cbBuffer > 0 ? com::S_OK : com::E_FAIL;
  }
};

class AviMux final : public CBaseFilter, public IConfigInterleaving {
 public:
  AviMux(IUnknown* outer, HRESULT* hr);
  ~AviMux() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IConfigInterleaving::kIid) return GetInterface(static_cast<IConfigInterleaving*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return static_cast<int>(inputs_.size()) + 1; }
  CBasePin* GetPin(int index) override {
    if (index >= 0 && index < static_cast<int>(inputs_.size())) return inputs_[index].get();
    if (index == static_cast<int>(inputs_.size())) return output_.get();
    return nullptr;
  }

  HRESULT Pause() override;
  HRESULT Stop() override;

  // IConfigInterleaving
  HRESULT put_Mode(InterleavingMode mode) override;
  HRESULT get_Mode(InterleavingMode* mode) override;
  HRESULT put_Interleaving(const REFERENCE_TIME* leave, const REFERENCE_TIME* preroll) override;
  HRESULT get_Interleaving(REFERENCE_TIME* leave, REFERENCE_TIME* preroll) override;

  // From the inputs.
  void InputConnected(MuxInput* input);
  HRESULT Write(MuxInput* input, IMediaSample* sample);
  HRESULT EndStream(MuxInput* input);

 private:
  struct Track {
    MuxInput* input = nullptr;
    StreamFormat format;
    AVStream* stream = nullptr;
    bool ended = false;
    // Set while Write waits for its turn.
    bool waiting = false;
    REFERENCE_TIME reached = 0;  // end of the last sample written
    REFERENCE_TIME pending = 0;  // start of the sample waiting for its turn
    // Timestamp of the last packet, in the stream's time base; AV_NOPTS_VALUE until the first
    // write.
    int64_t lastDts = AV_NOPTS_VALUE;
  };

  // Under muxLock_.
  bool MustWait(const Track& track) const;
  HRESULT EnsureHeader();
  HRESULT Fail(HRESULT hr, const std::string& reason);
  void FreeMuxer();
  int Deliver(const uint8_t* bytes, int size);
  static int WritePacket(void* opaque, uint8_t* bytes, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  std::vector<std::unique_ptr<MuxInput>> inputs_;  // grows only, under the state lock
  std::unique_ptr<MuxOutput> output_;

  std::mutex muxLock_;  // guards everything below
  std::condition_variable turn_;
  InterleavingMode mode_ = INTERLEAVE_CAPTURE;
  // Interleave time, 1 s in 100-ns units.
  REFERENCE_TIME interleave_ = 10000000;
  REFERENCE_TIME preroll_ = 0;
  bool streaming_ = false;
  std::vector<Track> tracks_;
  AVFormatContext* muxer_ = nullptr;
  bool trailerWritten_ = false;
  bool failed_ = false;
  HRESULT failure_ = com::S_OK;
  // Set when the output refused bytes, so that the error event is left to the downstream filter.
  bool downstreamFailed_ = false;
  int64_t writePosition_ = 0;  // offset of the next byte the muxer writes
  // The furthest byte written so far.
  int64_t fileSize_ = 0;
  std::string target_;  // the file, for messages
  IMediaEventSink* events_ = nullptr;  // not counted (graph_events.h)
};

// Inputs ---------------------------------------------------------------------

MuxInput::MuxInput(AviMux* mux, HRESULT* hr, const std::u16string& name)
    : CBaseInputPin("MuxInput", mux, hr, name.c_str()), mux_(mux) {}

HRESULT MuxInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Anything other than S_OK from the base checks stops the sample before the multiplexer sees it.
  if (hr != com::S_OK) return hr;
  return mux_->Write(this, sample);
}

HRESULT MuxInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  // End of stream is passed on only while the pin is streaming.
  if (hr != com::S_OK) return hr;
  return mux_->EndStream(this);
}

// The stream description is worked out before the base stores the type, and format_ changes only
// when both succeed.
HRESULT MuxInput::SetMediaType(const CMediaType& type) {
  auto format = DescribeStream(type);
  if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
  HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (com::FAILED(hr)) return hr;
  format_ = std::move(*format);
  return com::S_OK;
}

HRESULT MuxInput::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  // Only a completed connection can add a spare input.
  if (com::SUCCEEDED(hr)) mux_->InputConnected(this);
  return hr;
}

// The filter -----------------------------------------------------------------

std::u16string InputName(size_t number) {
  // Names run Input 01, Input 02, and so on.
  char text[16];
  std::snprintf(text, sizeof text, "Input %02zu", number);
  return platform::Utf8ToUtf16(text);
}

AviMux::AviMux(IUnknown* outer, HRESULT* hr) : CBaseFilter("AviMux", outer, CLSID_AviDest) {
  // Starts with one input and the output, so the output's pin index is 1 until more inputs appear.
  inputs_.push_back(std::make_unique<MuxInput>(this, hr, InputName(1)));
  output_ = std::make_unique<MuxOutput>(this, hr);
}

AviMux::~AviMux() {
  {
    // The muxer is freed under muxLock_, like every other muxer change, before the pins are
    // destroyed.
    std::lock_guard lock(muxLock_);
    FreeMuxer();
  }
  output_.reset();
  inputs_.clear();
}

void AviMux::InputConnected(MuxInput* input) {
  std::lock_guard state(StateLock());
  // Another input is appended only when the newest one connects, which keeps an unconnected input
  // for the next stream; the creation result is ignored.
  if (input == inputs_.back().get()) {
    HRESULT hr = com::S_OK;
    inputs_.push_back(std::make_unique<MuxInput>(this, &hr, InputName(inputs_.size() + 1)));
  }
}

HRESULT AviMux::Pause() {
  std::lock_guard state(StateLock());
  // Only the step out of Stopped starts a new run; going from Running to Paused just calls the
  // base.
  if (!IsStopped()) return CBaseFilter::Pause();
  // Each connected input is one stream of this run, in pin order.
  std::vector<Track> tracks;
  for (auto& input : inputs_) {
    // Unconnected inputs get no track, so track numbers can differ from pin numbers.
    if (!input->IsConnected()) continue;
    Track track;
    track.input = input.get();
    track.format = input->Format();
    tracks.push_back(std::move(track));
  }
  std::string target = "the AVI file";
  // The downstream filter's current file name, when it exposes IFileSinkFilter, is used only in
  // error messages.
  if (output_->IsConnected()) {
    PIN_INFO info{};
    if (com::SUCCEEDED(output_->GetConnected()->QueryPinInfo(&info)) && info.pFilter) {
      ComPtr<IBaseFilter> writer;
      // The counted filter reference from QueryPinInfo is taken over so that it gets released.
      writer.Attach(info.pFilter);
      ComPtr<IFileSinkFilter> sink;
      WCHAR* name = nullptr;
      if (com::SUCCEEDED(writer->QueryInterface(IID_PPV_ARGS(&sink))) &&
          com::SUCCEEDED(sink->GetCurFile(&name, nullptr)) && name) {
        target = platform::Utf16ToUtf8(name);
        com::CoTaskMemFree(name);
      }
    }
  }
  {
    // The run state is reset under muxLock_; the muxer itself waits until EnsureHeader runs on the
    // first write or end of stream.
    std::lock_guard lock(muxLock_);
    FreeMuxer();
    tracks_ = std::move(tracks);
    // Each input learns its track index, which Write and EndStream look up.
    for (size_t i = 0; i < tracks_.size(); ++i) tracks_[i].input->track = static_cast<int>(i);
    streaming_ = true;
    trailerWritten_ = false;
    failed_ = false;
    failure_ = com::S_OK;
    downstreamFailed_ = false;
    writePosition_ = fileSize_ = 0;
    target_ = std::move(target);
    events_ = EventSinkOf(Graph());
  }
  HRESULT hr = CBaseFilter::Pause();
  // If the base refuses the pause, Write and EndStream keep refusing samples.
  if (com::FAILED(hr)) {
    std::lock_guard lock(muxLock_);
    streaming_ = false;
  }
  return hr;
}

HRESULT AviMux::Stop() {
  std::lock_guard state(StateLock());
  {
    std::lock_guard lock(muxLock_);
    // streaming_ goes false and waiters are woken before the base Stop, so an input thread blocked
    // in Write returns VFW_E_WRONG_STATE instead of waiting on the other streams.
    streaming_ = false;
  }
  turn_.notify_all();
  // Wakes an upstream thread waiting for a buffer, and makes a delivery in
  // progress fail instead of waiting for the stopped writer.
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard lock(muxLock_);
  // Unless every input ended, no trailer was written; the muxer is freed as it stands.
  FreeMuxer();
  tracks_.clear();
  events_ = nullptr;
  for (auto& input : inputs_) input->track = -1;
  return hr;
}

// IConfigInterleaving ----------------------------------------------------------

HRESULT AviMux::put_Mode(InterleavingMode mode) {
  // Only the enumerated modes are accepted.
  if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return com::E_INVALIDARG;
  {
    std::lock_guard lock(muxLock_);
    mode_ = mode;
  }
  // Waiting inputs check again, since MustWait blocks only in INTERLEAVE_FULL.
  turn_.notify_all();
  return com::S_OK;
}

HRESULT AviMux::get_Mode(InterleavingMode* mode) {
  if (!mode) return com::E_POINTER;
  std::lock_guard lock(muxLock_);
  *mode = mode_;
  return com::S_OK;
}

HRESULT AviMux::put_Interleaving(const REFERENCE_TIME* leave, const REFERENCE_TIME* preroll) {
  // A null pointer leaves that setting unchanged; negative values are refused.
  if ((leave && *leave < 0) || (preroll && *preroll < 0)) return com::E_INVALIDARG;
  {
    std::lock_guard lock(muxLock_);
    if (leave) interleave_ = *leave;
    if (preroll) preroll_ = *preroll;
  }
  // A larger interleave time may release inputs that are waiting.
  turn_.notify_all();
  return com::S_OK;
}

HRESULT AviMux::get_Interleaving(REFERENCE_TIME* leave, REFERENCE_TIME* preroll) {
  // Both outputs are required.
  if (!leave || !preroll) return com::E_POINTER;
  std::lock_guard lock(muxLock_);
  *leave = interleave_;
  *preroll = preroll_;
  return com::S_OK;
}

// Streaming ------------------------------------------------------------------

bool AviMux::MustWait(const Track& track) const {
  // Only INTERLEAVE_FULL blocks. A track waits while its pending start lies more than interleave_
  // past another unended track's position, which is that track's own pending start if it is
  // waiting and its written end otherwise. With a 1 s interleave, video pending at 3.5 s and audio
  // written to 2.0 s, 3.5 > 3.0, so the video waits until the audio passes 2.5 s.
  if (mode_ != INTERLEAVE_FULL) return false;
  for (const Track& other : tracks_) {
    if (&other == &track || other.ended) continue;
    const REFERENCE_TIME position = other.waiting ? other.pending : other.reached;
    if (track.pending > position + interleave_) return true;
  }
  return false;
}

HRESULT AviMux::Write(MuxInput* input, IMediaSample* sample) {
  platform::ScopedPhase phase(platform::Phase::kAviWriting);
  std::unique_lock lock(muxLock_);
  // Refused outside a run, or from an input that had no track when the run began.
  if (!streaming_ || input->track < 0) return VFW_E_WRONG_STATE;
  // After the first failure, every input gets the same result.
  if (failed_) return failure_;
  Track& track = tracks_[input->track];
  if (track.ended) return com::E_UNEXPECTED;

  BYTE* bytes = nullptr;
  if (com::FAILED(sample->GetPointer(&bytes))) return com::E_POINTER;
  const LONG length = sample->GetActualDataLength();
  // Sample times default to where this track left off.
  REFERENCE_TIME start = track.reached, end = track.reached;
  HRESULT timed = sample->GetTime(&start, &end);
  if (com::FAILED(timed)) {
    start = end = track.reached;
    if (track.format.kind == AVMEDIA_TYPE_AUDIO && track.format.codec != AV_CODEC_ID_MP3 &&
        track.format.blockAlign > 0) {
      // For an untimed audio sample with a block alignment (not MP3), the length follows from its
      // bytes: 4096 bytes at nBlockAlign 4 and 44100 Hz are 1024 samples, or 232200 units.
      end = start + av_rescale(length / track.format.blockAlign, 10000000, track.format.sampleRate);
    }
  } else if (timed == VFW_S_NO_STOP_TIME) {
    // A start without a stop gives a zero-length sample, so no duration is set.
    end = start;
  }

  // The pending start and the waiting flag are published before waiting, so that MustWait on other
  // tracks sees this position; the notify lets those tracks check again.
  track.pending = start;
  track.waiting = true;
  turn_.notify_all();
  // Wakes on Stop, on a failure, or once no other stream lags too far behind.
  turn_.wait(lock, [&] { return !streaming_ || failed_ || !MustWait(track); });
  track.waiting = false;
  if (!streaming_) return VFW_E_WRONG_STATE;
  if (failed_) return failure_;

  // The header needs every track's stream, so it is made at the first write on any input.
  HRESULT hr = EnsureHeader();
  if (com::FAILED(hr)) return hr;

  AVStream* stream = track.stream;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return Fail(com::E_OUTOFMEMORY, "out of memory");
  // The packet data is the sample buffer itself, and the packet is freed right after the write
  // call.
  packet->data = bytes;
  packet->size = length;
  packet->stream_index = stream->index;
  // Converts the start time to the stream's time base, rounded to nearest: 400000 at 25 fps (time
  // base 1/25) gives 1, and 232200 at 44100 Hz gives 1024.
  int64_t dts = av_rescale_q_rnd(start, kReferenceTimeBase, stream->time_base,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  // Timestamps must grow strictly within each stream, so two samples that round to the same tick
  // become n and n + 1.
  if (track.lastDts != AV_NOPTS_VALUE && dts <= track.lastDts) dts = track.lastDts + 1;
  packet->dts = packet->pts = dts;
  if (end > start) packet->duration = av_rescale_q(end - start, kReferenceTimeBase, stream->time_base);
  // Every audio packet is a key frame; video packets are key frames only when the sample is a sync
  // point.
  if (track.format.kind == AVMEDIA_TYPE_AUDIO || sample->IsSyncPoint() == com::S_OK) {
    packet->flags |= AV_PKT_FLAG_KEY;
  }
  // libavformat may queue the packet to interleave the streams; any bytes it emits arrive through
  // WritePacket on this thread, with muxLock_ held.
  const int written = av_interleaved_write_frame(muxer_, packet);
  av_packet_free(&packet);
  if (written < 0) return Fail(com::E_FAIL, AvError(written));
  track.lastDts = dts;
  // reached never moves back, even when a sample ends before an earlier one.
  track.reached = std::max(track.reached, end);
  // The lock is dropped before notifying, so woken inputs can take it at once.
  lock.unlock();
  turn_.notify_all();
  return com::S_OK;
}

HRESULT AviMux::EndStream(MuxInput* input) {
  std::unique_lock lock(muxLock_);
  if (!streaming_ || input->track < 0) return VFW_E_WRONG_STATE;
  // The stream is marked ended even after a failure, so no other input keeps waiting for it.
  tracks_[input->track].ended = true;
  turn_.notify_all();
  if (failed_) return failure_;
  const bool allEnded = std::all_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.ended; });
  // The trailer waits for every track and is written only once.
  if (!allEnded || trailerWritten_) return com::S_OK;
  platform::ScopedPhase phase(platform::Phase::kAviWriting);
  // If no sample arrived on any input, the header is made here, so the output still gets both a
  // header and a trailer.
  HRESULT hr = EnsureHeader();
  if (com::FAILED(hr)) return hr;
  trailerWritten_ = true;
  const int finished = av_write_trailer(muxer_);
  // The flush pushes the muxer's buffered bytes through WritePacket before end of stream goes
  // downstream; write errors show up in pb->error.
  avio_flush(muxer_->pb);
  if (finished < 0) return Fail(com::E_FAIL, AvError(finished));
  if (muxer_->pb->error < 0) return Fail(com::E_FAIL, AvError(muxer_->pb->error));
  return output_->DeliverEndOfStream();
}

HRESULT AviMux::EnsureHeader() {
  if (muxer_) return com::S_OK;
  // Made lazily, once per run; Pause and Stop free it with FreeMuxer.
  if (avformat_alloc_output_context2(&muxer_, nullptr, "avi", nullptr) < 0 || !muxer_) {
    return Fail(com::E_OUTOFMEMORY, "the AVI muxer is missing");
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  // The IO context writes through this object's WritePacket and Seek rather than to a file, and
  // the argument 1 marks it writable.
  muxer_->pb = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek)
                      : nullptr;
  if (!muxer_->pb) {
    av_free(buffer);
    return Fail(com::E_OUTOFMEMORY, "out of memory");
  }
  // An input whose partner has ended still reaches the file within twice the
  // interleave time, so libavformat's own queue stays small.
  muxer_->max_interleave_delta = std::max<int64_t>(interleave_ / 10 * 2, 1000000);
  // One stream is made per track, in track order. The interleave limit set above is in
  // microseconds: the default 1 s (10000000 units) gives 2000000, with a floor of 1000000.
  for (Track& track : tracks_) {
    AVStream* stream = avformat_new_stream(muxer_, nullptr);
    if (!stream) return Fail(com::E_OUTOFMEMORY, "out of memory");
    const StreamFormat& f = track.format;
    AVCodecParameters* p = stream->codecpar;
    p->codec_type = f.kind;
    p->codec_id = f.codec;
    p->codec_tag = f.tag;
    if (f.kind == AVMEDIA_TYPE_VIDEO) {
      p->width = f.width;
      p->height = f.height;
      p->bits_per_coded_sample = f.bitCount;
      // Raw frames are 32-bit BGRA or 24-bit BGR.
      if (f.codec == AV_CODEC_ID_RAWVIDEO) p->format = f.bitCount == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
      // Time base of one frame: 25 fps gives 1/25.
      stream->time_base = av_inv_q(f.frameRate);
      stream->avg_frame_rate = f.frameRate;
      stream->r_frame_rate = f.frameRate;
    } else {
      p->sample_rate = f.sampleRate;
      av_channel_layout_default(&p->ch_layout, f.channels);
      p->block_align = f.blockAlign;
      p->bits_per_coded_sample = f.bitsPerSample;
      p->bit_rate = f.bitRate;
      p->frame_size = f.frameSize;
      // Audio time base of one sample.
      stream->time_base = AVRational{1, f.sampleRate};
    }
    if (!f.extradata.empty()) {
      // A zeroed copy with AV_INPUT_BUFFER_PADDING_SIZE spare bytes, as libavcodec requires for
      // extradata.
      p->extradata = static_cast<uint8_t*>(av_mallocz(f.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!p->extradata) return Fail(com::E_OUTOFMEMORY, "out of memory");
      std::memcpy(p->extradata, f.extradata.data(), f.extradata.size());
      p->extradata_size = static_cast<int>(f.extradata.size());
    }
    track.stream = stream;
  }
  // The header's bytes go out through WritePacket, and later writes may seek back through Seek.
  const int started = avformat_write_header(muxer_, nullptr);
  if (started < 0) return Fail(com::E_FAIL, AvError(started));
  return com::S_OK;
}

HRESULT AviMux::Fail(HRESULT hr, const std::string& reason) {
  // Only the first failure is stored and reported; each call still returns its own hr.
  if (!failed_) {
    failed_ = true;
    failure_ = hr;
    // A refusal downstream was reported there (the file writer names the
    // file and the system's reason).
    if (!downstreamFailed_) NotifyError(events_, hr, "Cannot write " + target_ + ": " + reason);
  }
  // Wakes inputs blocked in Write so that they return the failure.
  turn_.notify_all();
  return hr;
}

void AviMux::FreeMuxer() {
  if (!muxer_) return;
  if (muxer_->pb) {
    // The IO buffer is freed through pb->buffer, which libavformat may have replaced, before the
    // context itself is freed.
    av_freep(&muxer_->pb->buffer);
    avio_context_free(&muxer_->pb);
  }
  avformat_free_context(muxer_);
  muxer_ = nullptr;
  // The streams belong to the freed context, so the tracks drop their pointers.
  for (Track& track : tracks_) track.stream = nullptr;
}

// Splits the muxer's bytes across output samples of whatever size the allocator granted, and gives
// each sample its byte range in the output as its times: 300000 bytes with 262144-byte buffers go
// out as 0..262144 and 262144..300000.
int AviMux::Deliver(const uint8_t* bytes, int size) {
  int done = 0;
  while (done < size) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = output_->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    BYTE* target = nullptr;
    if (com::SUCCEEDED(hr)) hr = sample->GetPointer(&target);
    // A missing buffer is marked as a downstream failure and returned as EIO, so the muxer call
    // fails and Fail adds no second message.
    if (com::FAILED(hr)) {
      downstreamFailed_ = true;
      return AVERROR(EIO);
    }
    const int chunk = std::min(size - done, static_cast<int>(sample->GetSize()));
    std::memcpy(target, bytes + done, static_cast<size_t>(chunk));
    REFERENCE_TIME start = writePosition_, end = writePosition_ + chunk;
    sample->SetTime(&start, &end);
    sample->SetActualDataLength(chunk);
    sample->SetSyncPoint(TRUE);
    hr = output_->Deliver(sample.Get());
    // Any result other than S_OK, S_FALSE included, stops the write.
    if (hr != com::S_OK) {
      downstreamFailed_ = true;
      return AVERROR(EIO);
    }
    writePosition_ += chunk;
    // fileSize_ keeps the furthest byte written, for AVSEEK_SIZE and SEEK_END.
    fileSize_ = std::max(fileSize_, writePosition_);
    done += chunk;
  }
  return size;
}

// libavformat's callbacks, made inside the muxer calls above (muxLock_ held).
int AviMux::WritePacket(void* opaque, uint8_t* bytes, int size) {
  return static_cast<AviMux*>(opaque)->Deliver(bytes, size);
}

int64_t AviMux::Seek(void* opaque, int64_t offset, int whence) {
  auto* mux = static_cast<AviMux*>(opaque);
  // AVSEEK_FORCE is ignored; a seek only moves writePosition_, so the next delivered sample starts
  // at the new offset.
  whence &= ~AVSEEK_FORCE;
  switch (whence) {
    // Size queries return the furthest byte written without moving the position.
    case AVSEEK_SIZE: return mux->fileSize_;
    case SEEK_SET: break;
    case SEEK_CUR: offset += mux->writePosition_; break;
    case SEEK_END: offset += mux->fileSize_; break;
    default: return AVERROR(EINVAL);
  }
  // Offsets before the start are refused; offsets past the end are accepted.
  if (offset < 0) return AVERROR(EINVAL);
  mux->writePosition_ = offset;
  return offset;
}

}  // namespace

// Creation function of the AVI multiplexer, which builds the filter through CreateObject.
HRESULT CreateAviMux(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<AviMux>(outer, iid, object);
}

}  // namespace dshow
