/*
 * Encodes PCM audio from the input pin into compressed packets, using a libavcodec encoder chosen
 * by name through ICompressorSetup. Negotiation runs in order: SetEncoder, then the input's
 * SetMediaType, which fixes the output channels, rate and bit rate and opens the encoder so
 * GetMediaType can size the output format block. For each run, StartStreaming builds the
 * libswresample converter, the sample queue, a frame and a packet. Receive converts samples into
 * the queue, cuts whole encoder frames and delivers each packet as one output sample timed by its
 * packet count. EndOfStream flushes the converter, the short last frame and the encoder, and the
 * first failure is reported once and latched until the next run.
 */
#include "platform/com/com.h"
#include "platform/media/audio_compressor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/filters/transform_filter.h"
#include "platform/filters/transform_output_pin.h"
#include "platform/media/compressor_setup.h"
#include "platform/media/graph_events.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/system/phase_times.h"

namespace dshow {

namespace {

using com::ComPtr;

constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// Bit rates chosen in SetMediaType: 128000 for two output channels, 64000 for one; GetMediaType
// publishes them as bytes per second, 16000 and 8000.
constexpr int kStereoBitRate = 128000;
constexpr int kMonoBitRate = 64000;
// Smallest output buffer DecideBufferSize accepts; DeliverPacket refuses any packet larger than
// the buffer it gets.
constexpr LONG kPacketBufferBytes = 8192;

// The fields of MPEGLAYER3WAVEFORMAT after its WAVEFORMATEX.
#pragma pack(push, 2)
struct MpegLayer3Fields {
  WORD wID;             // 1: MPEG audio
  DWORD fdwFlags;       // 2: padding off
  WORD nBlockSize;      // bytes of one frame
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
#pragma pack(pop)
// Packed to 2 so these 12 bytes follow the 18-byte WAVEFORMATEX directly, giving the 30-byte block
// that GetMediaType writes.
static_assert(sizeof(MpegLayer3Fields) == 12);

// Turns a libav error code into its message text for the error event raised by Fail.
std::string AvError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// The PCM input as libswresample reads it; AV_SAMPLE_FMT_NONE for what this
// filter does not take.
AVSampleFormat InputSampleFormat(const WAVEFORMATEX& wave) {
  // Only the packed integer widths 8, 16 and 32 bits are taken; 24-bit PCM gives
  // AV_SAMPLE_FMT_NONE and ReadWave refuses it.
  if (wave.wFormatTag == WAVE_FORMAT_PCM) {
    switch (wave.wBitsPerSample) {
      case 8: return AV_SAMPLE_FMT_U8;
      case 16: return AV_SAMPLE_FMT_S16;
      case 32: return AV_SAMPLE_FMT_S32;
      default: return AV_SAMPLE_FMT_NONE;
    }
  }
  if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wave.wBitsPerSample == 32) return AV_SAMPLE_FMT_FLT;
  return AV_SAMPLE_FMT_NONE;
}

// Accepts 16-byte blocks that lack cbSize; the structure is zeroed first, so cbSize then reads 0.
bool ReadWave(const AM_MEDIA_TYPE& type, WAVEFORMATEX* wave) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx || !type.pbFormat ||
      type.cbFormat < 16) {
    return false;
  }
  *wave = {};
  std::memcpy(wave, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof *wave));
  // Requires 1 to 8 channels, a nonzero rate, a usable sample format, and a block alignment of one
  // sample for every channel, e.g. 2 channels of 16 bits need nBlockAlign 4.
  return wave->nChannels > 0 && wave->nChannels <= 8 && wave->nSamplesPerSec > 0 &&
         InputSampleFormat(*wave) != AV_SAMPLE_FMT_NONE &&
         wave->nBlockAlign == wave->nChannels * wave->wBitsPerSample / 8;
}

class AudioCompressor final : public CTransformFilter, public ICompressorSetup {
 public:
  AudioCompressor(IUnknown* outer, HRESULT*) : CTransformFilter("AudioCompressor", outer, CLSID_AudioCompressor) {}
  ~AudioCompressor() override { FreeEncoder(); }

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == ICompressorSetup::kIid) return GetInterface(static_cast<ICompressorSetup*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
  }

  // ICompressorSetup
  HRESULT SetEncoder(const char* encoder, uint32_t tag) override {
    if (!encoder) return com::E_POINTER;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // The name must resolve to an audio encoder; anything else returns kEncoderMissing and leaves
    // the previous choice in place.
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return kEncoderMissing;
    std::lock_guard state(StateLock());
    CBasePin* input = GetPin(0);
    // The encoder shapes the output rate and format worked out when the input connects, so it
    // cannot change after that.
    if (input && input->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    codec_ = codec;
    // Only the low 16 bits are kept, the width of wFormatTag.
    tag_ = static_cast<WORD>(tag);
    return com::S_OK;
  }

  // Negotiation.
  HRESULT CheckInputType(const CMediaType& type) override {
    WAVEFORMATEX wave;
    // Nothing is accepted until SetEncoder has chosen a codec.
    return codec_ && ReadWave(type, &wave) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const CMediaType& input, const CMediaType& output) override {
    WAVEFORMATEX in, out;
    if (!ReadWave(input, &in) || output.majortype != MEDIATYPE_Audio ||
        output.formattype != FORMAT_WaveFormatEx || output.cbFormat < sizeof out) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    std::memcpy(&out, output.pbFormat, sizeof out);
    // The output must match the tag and the rate and channels derived from the input; before any
    // input type is set these are the defaults, 44100 Hz stereo.
    return out.wFormatTag == tag_ && out.nSamplesPerSec == static_cast<DWORD>(outRate_) &&
                   out.nChannels == outChannels_
               ? com::S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType& type) override {
    // Only the input type drives the encoder settings; the output type is taken as it is.
    if (direction != PINDIR_INPUT) return com::S_OK;
    if (!ReadWave(type, &input_)) return VFW_E_TYPE_NOT_ACCEPTED;
    inFormat_ = InputSampleFormat(input_);
    // More than two input channels are reduced to stereo: 6 channels at 48000 Hz give 2 channels,
    // the codec's rate nearest 48000, and 128000 bit/s.
    outChannels_ = std::min<int>(input_.nChannels, 2);
    outRate_ = NearestRate(static_cast<int>(input_.nSamplesPerSec));
    bitRate_ = outChannels_ == 1 ? kMonoBitRate : kStereoBitRate;
    // The encoder is reopened for the new settings; opening it now rejects inputs the encoder
    // cannot take and gives FrameSize the encoder's real frame length for GetMediaType.
    FreeEncoder();
    return com::SUCCEEDED(OpenEncoder()) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT BreakConnect(PIN_DIRECTION direction) override {
    if (direction == PINDIR_INPUT) FreeEncoder();
    return com::S_OK;
  }

  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return com::E_INVALIDARG;
    // Exactly one output type is offered.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    type->Clear();
    type->majortype = MEDIATYPE_Audio;
    type->subtype = FourCCSubtype(tag_);
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = FALSE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = 1;
    BYTE* block = type->AllocFormatBuffer(sizeof(WAVEFORMATEX) + sizeof(MpegLayer3Fields));
    if (!block) return com::E_OUTOFMEMORY;
    WAVEFORMATEX wave{};
    wave.wFormatTag = tag_;
    wave.nChannels = static_cast<WORD>(outChannels_);
    wave.nSamplesPerSec = static_cast<DWORD>(outRate_);
    wave.nAvgBytesPerSec = static_cast<DWORD>(bitRate_ / 8);
    wave.nBlockAlign = 1;
    wave.wBitsPerSample = 0;
    wave.cbSize = sizeof(MpegLayer3Fields);
    const int frameSize = FrameSize();
    MpegLayer3Fields mp3{};
    mp3.wID = 1;
    mp3.fdwFlags = 2;
    // Bytes in one frame at the chosen bit rate: 1152 samples at 128000 bit/s and 44100 Hz give
    // 1152 / 8 * 128000 / 44100 = 417 in integer division; mono at 64000 bit/s gives 208.
    mp3.nBlockSize = static_cast<WORD>(static_cast<int64_t>(frameSize) / 8 * bitRate_ / outRate_);
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = 1393;
    std::memcpy(block, &wave, sizeof wave);
    std::memcpy(block + sizeof wave, &mp3, sizeof mp3);
    return com::S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    // At least 4 buffers of kPacketBufferBytes each, keeping any larger request.
    properties->cBuffers = std::max<LONG>(properties->cBuffers, 4);
    properties->cbBuffer = std::max<LONG>(properties->cbBuffer, kPacketBufferBytes);
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    // A smaller grant is refused, because DeliverPacket copies each whole packet into a single
    // buffer.
    return granted.cbBuffer >= kPacketBufferBytes ? com::S_OK : com::E_FAIL;
  }

  // Streaming.
  HRESULT StartStreaming() override {
    // The event sink is fetched for each run so that Fail reports to the current graph.
    events_ = EventSinkOf(Graph());
    // The encoder opened by SetMediaType serves the first run; once a run has used it, or
    // StopStreaming has freed it, a fresh one is opened.
    if (!encoder_ || used_) {
      FreeEncoder();
      HRESULT hr = OpenEncoder();
      if (com::FAILED(hr)) return hr;
    }
    used_ = true;
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, input_.nChannels);
    av_channel_layout_default(&out, outChannels_);
    // Default layouts for the two channel counts let libswresample do the channel reduction, the
    // rate change and the conversion from the packed input format to the encoder's format in one
    // pass.
    int error = swr_alloc_set_opts2(&resampler_, &out, encoder_->sample_fmt, outRate_, &in, inFormat_,
                                    static_cast<int>(input_.nSamplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (error < 0 || swr_init(resampler_) < 0) return com::E_OUTOFMEMORY;
    // Initial room for four encoder frames; av_audio_fifo_write enlarges the queue when it needs
    // more.
    fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, outChannels_, FrameSize() * 4);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!fifo_ || !frame_ || !packet_) return com::E_OUTOFMEMORY;
    packets_ = 0;
    failed_ = false;
    return com::S_OK;
  }

  HRESULT StopStreaming() override {
    FreeEncoder();
    events_ = nullptr;
    return com::S_OK;
  }

  // Receive below replaces the base class's path to Transform, so any call here is unexpected.
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return com::E_UNEXPECTED; }

  HRESULT Receive(IMediaSample* sample) override {
    platform::ScopedPhase phase(platform::Phase::kIntermediateCompression);
    // After the first failure of a run, every sample is refused without a second report.
    if (failed_) return com::E_FAIL;
    BYTE* bytes = nullptr;
    if (com::FAILED(sample->GetPointer(&bytes)) || !bytes) return com::E_POINTER;
    // Counts whole sample frames in the buffer: 4096 bytes of 16-bit stereo, with nBlockAlign 4,
    // are 1024.
    const int samples = sample->GetActualDataLength() / input_.nBlockAlign;
    // One plane is enough, because every accepted input format is packed, with its channels
    // interleaved.
    const uint8_t* in[1] = {bytes};
    HRESULT hr = Resample(in, samples);
    if (com::FAILED(hr)) return hr;
    return EncodeFrames(false);
  }

  HRESULT EndOfStream() override {
    // Takes the receive lock so that the flush cannot run alongside a Receive on the same stream.
    std::lock_guard receive(ReceiveLock());
    if (!output_) return VFW_E_NOT_CONNECTED;
    if (failed_ || !encoder_) return com::E_FAIL;
    platform::ScopedPhase phase(platform::Phase::kIntermediateCompression);
    // Flush order: the converter's held samples go into the queue, then the queue goes to the
    // encoder including a short last frame, then a null frame makes the encoder emit what it held
    // back, and only then does end of stream go downstream.
    HRESULT hr = Resample(nullptr, 0);
    if (com::SUCCEEDED(hr)) hr = EncodeFrames(true);
    if (com::FAILED(hr)) return hr;
    const int error = avcodec_send_frame(encoder_, nullptr);
    // AVERROR_EOF means the encoder was already flushed, which is not treated as an error.
    if (error < 0 && error != AVERROR_EOF) return Fail(error);
    hr = DrainPackets();
    if (com::FAILED(hr)) return hr;
    return output_->DeliverEndOfStream();
  }

 private:
  // The encoder's fixed frame length, or 1152 when no encoder is open or it reports none.
  int FrameSize() const { return encoder_ && encoder_->frame_size > 0 ? encoder_->frame_size : 1152; }

  // Scans the codec's zero-terminated rate list: an exact match wins at once, otherwise the
  // closest rate is kept, and on a tie the earlier entry stays because the test is strict. Without
  // a list the input rate is kept.
  int NearestRate(int rate) const {
    if (!codec_ || !codec_->supported_samplerates) return rate;
    int best = codec_->supported_samplerates[0];
    for (const int* r = codec_->supported_samplerates; *r; ++r) {
      if (*r == rate) return rate;
      if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    }
    return best;
  }

  AVSampleFormat EncoderSampleFormat() const {
    // Precondition: codec_ is set, which CheckInputType ensures before any input type is set.
    const AVSampleFormat* formats = codec_->sample_fmts;
    if (!formats) return AV_SAMPLE_FMT_S16;
    // Keep 16-bit input in 16 bits when the encoder takes that.
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f) {
      // The first listed format of equal sample width wins, planar or packed; if none matches, the
      // encoder's first format is used.
      if (av_get_bytes_per_sample(*f) == av_get_bytes_per_sample(inFormat_)) return *f;
    }
    return formats[0];
  }

  HRESULT OpenEncoder() {
    encoder_ = avcodec_alloc_context3(codec_);
    if (!encoder_) return com::E_OUTOFMEMORY;
    encoder_->sample_rate = outRate_;
    av_channel_layout_default(&encoder_->ch_layout, outChannels_);
    encoder_->sample_fmt = EncoderSampleFormat();
    encoder_->bit_rate = bitRate_;
    // Time base of one sample period at the output rate.
    encoder_->time_base = AVRational{1, outRate_};
    if (avcodec_open2(encoder_, codec_, nullptr) < 0) {
      avcodec_free_context(&encoder_);
      return com::E_FAIL;
    }
    // A freshly opened encoder has taken no frames, so StartStreaming may reuse it.
    used_ = false;
    return com::S_OK;
  }

  // Each libav free call leaves its pointer null and the queue pointer is nulled by hand, so this
  // can run repeatedly, including from the destructor.
  void FreeEncoder() {
    avcodec_free_context(&encoder_);
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  // Converts `count` input samples (none: what the resampler still holds)
  // into the queue of encoder samples.
  HRESULT Resample(const uint8_t** in, int count) {
    // swr_get_out_samples gives an upper bound on the output of count more inputs plus what the
    // converter already holds, so one frame of that size receives everything; with nothing to
    // give, the method returns early.
    const int room = swr_get_out_samples(resampler_, count);
    if (room < 0) return Fail(room);
    if (room == 0) return com::S_OK;
    frame_->format = encoder_->sample_fmt;
    frame_->nb_samples = room;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    frame_->sample_rate = outRate_;
    // A fresh buffer is allocated on each call and released once its samples are in the queue.
    int error = av_frame_get_buffer(frame_, 0);
    if (error < 0) return Fail(error);
    // With in null and count 0, this drains the samples the converter still buffers.
    const int made = swr_convert(resampler_, frame_->data, room, in, count);
    if (made < 0) {
      av_frame_unref(frame_);
      return Fail(made);
    }
    error = made > 0 ? av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->data), made) : 0;
    av_frame_unref(frame_);
    return error < 0 ? Fail(error) : com::S_OK;
  }

  // Encodes every whole frame in the queue, and at the end the rest.
  HRESULT EncodeFrames(bool atEnd) {
    const int frameSize = FrameSize();
    // With 2500 queued samples and 1152-sample frames, two frames are sent and 196 samples stay;
    // at end of stream a third, short frame of 196 is sent.
    while (av_audio_fifo_size(fifo_) >= frameSize || (atEnd && av_audio_fifo_size(fifo_) > 0)) {
      const int count = std::min(frameSize, av_audio_fifo_size(fifo_));
      frame_->format = encoder_->sample_fmt;
      frame_->nb_samples = count;
      av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
      frame_->sample_rate = outRate_;
      int error = av_frame_get_buffer(frame_, 0);
      if (error < 0) return Fail(error);
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), count);
      error = avcodec_send_frame(encoder_, frame_);
      av_frame_unref(frame_);
      if (error < 0) return Fail(error);
      HRESULT hr = DrainPackets();
      if (com::FAILED(hr)) return hr;
    }
    return com::S_OK;
  }

  HRESULT DrainPackets() {
    for (;;) {
      const int error = avcodec_receive_packet(encoder_, packet_);
      // EAGAIN means the encoder wants more input; EOF means everything was drained after the
      // flush.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return com::S_OK;
      if (error < 0) return Fail(error);
      HRESULT hr = DeliverPacket(*packet_);
      av_packet_unref(packet_);
      if (com::FAILED(hr)) return hr;
    }
  }

  // Frames follow each other without gaps: frame k starts at k frame lengths.
  HRESULT DeliverPacket(const AVPacket& packet) {
    ComPtr<IMediaSample> out;
    // Each packet goes into its own output sample.
    HRESULT hr = output_->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (com::FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    out->GetPointer(&bytes);
    if (packet.size > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(bytes, packet.data, static_cast<size_t>(packet.size));
    out->SetActualDataLength(packet.size);
    const int64_t frameSize = FrameSize();
    // Times count encoded packets, not input times: with 1152-sample frames at 44100 Hz, packet 2
    // runs from 522449 to 783673 in 100-ns units, rounded to the nearest unit.
    REFERENCE_TIME start = av_rescale(packets_ * frameSize, 10000000, outRate_);
    REFERENCE_TIME end = av_rescale((packets_ + 1) * frameSize, 10000000, outRate_);
    ++packets_;
    out->SetTime(&start, &end);
    // Every packet is marked a sync point.
    out->SetSyncPoint(TRUE);
    out->SetPreroll(FALSE);
    out->SetDiscontinuity(FALSE);
    return output_->Deliver(out.Get());
  }

  // Every libav error is returned as E_FAIL; only the first in a run raises an error event, naming
  // the codec and the libav message.
  HRESULT Fail(int error) {
    if (!failed_) {
      failed_ = true;
      NotifyError(events_, com::E_FAIL,
                  std::string("Cannot compress audio with ") + codec_->name + ": " + AvError(error));
    }
    return com::E_FAIL;
  }

  // Configuration, under the state lock.
  const AVCodec* codec_ = nullptr;
  // Output format tag, set by SetEncoder, written into the output type and checked by
  // CheckTransform.
  WORD tag_ = WAVE_FORMAT_MPEGLAYER3;
  // Per input connection.
  WAVEFORMATEX input_{};
  // Sample format of the input as libswresample reads it, set in SetMediaType.
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  // Defaults used until an input type is set.
  int outChannels_ = 2;
  int outRate_ = 44100;
  int bitRate_ = kStereoBitRate;
  // Per run: made in StartStreaming, used under the receive lock.
  AVCodecContext* encoder_ = nullptr;
  // True once a run has started with the current encoder.
  bool used_ = false;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // Packets delivered in this run; the base of DeliverPacket's times.
  int64_t packets_ = 0;
  // Latched by Fail and cleared by StartStreaming.
  bool failed_ = false;
  IMediaEventSink* events_ = nullptr;  // not counted (graph_events.h)
};

}  // namespace

// Creation function of CLSID_AudioCompressor, building the filter through CreateObject with the
// given outer unknown.
HRESULT CreateAudioCompressor(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<AudioCompressor>(outer, iid, object);
}

}  // namespace dshow
