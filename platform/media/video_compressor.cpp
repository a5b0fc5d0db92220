/*
 * Wraps a libavcodec video encoder as a transform filter that takes RGB24 frames and sends one
 * output sample per compressed packet. SetEncoder picks the codec and four-character code, and
 * only before the input pin connects. SetMediaType on the input opens an encoder to test the frame
 * size and to capture the codec data that GetMediaType appends to the output type. StartStreaming
 * reuses that encoder if it is still unused, or else opens a new one, then builds the converter,
 * frame and packet. Receive converts each frame, sends it to the encoder and delivers whatever
 * packets come back. EndOfStream flushes the held-back packets, StopStreaming frees everything,
 * and the first encoding error latches failed_ for the rest of the run.
 */
#include "platform/com/com.h"
#include "platform/media/video_compressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/filters/transform_filter.h"
#include "platform/filters/transform_output_pin.h"
#include "platform/media/compressor_setup.h"
#include "platform/media/graph_events.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/media/video_formats.h"
#include "platform/system/phase_times.h"

namespace dshow {

namespace {

using com::ComPtr;

// The 100-ns unit of REFERENCE_TIME. Sample times are rescaled from it into encoder ticks, and
// packet times back into it.
constexpr AVRational kReferenceTimeBase{1, 10000000};
constexpr int kKeyFrameInterval = 300;
constexpr int kQuantiser = 3;

// MPEG-4 Part 2 and Microsoft's variants (libxvid encodes AV_CODEC_ID_MPEG4).
bool IsMpeg4Family(AVCodecID id) {
  // OpenEncoder gives only these codecs the fixed quantiser and the key-frame interval.
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MSMPEG4V3 || id == AV_CODEC_ID_MSMPEG4V2 ||
         id == AV_CODEC_ID_MSMPEG4V1;
}

// libavcodec's own encoders take 0 as "as many threads as this machine
// suits"; a wrapped library's encoder (XviD's) is handed the count as it is,
// and 0 there means no threads at all. So the wrappers are given the
// processor count; the native encoders that cannot thread reset it to one.
int ThreadCountFor(const AVCodec* codec) {
  // Codecs that declare slice or frame threading get 0, which lets libavcodec choose the thread
  // count.
  if (codec->capabilities & (AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_FRAME_THREADS)) return 0;
  // Names without the "lib" prefix also get 0. For a native encoder that cannot thread, 0 is reset
  // to one.
  if (std::strncmp(codec->name, "lib", 3) != 0) return 0;
  // A wrapped library gets the processor count, limited to 1..8. An unknown count (0) becomes 1,
  // and 16 processors become 8.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Turns a libav error code into its message for the report that Fail sends to the graph. The
// buffer is zeroed first, so it always ends in a null.
std::string AvError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

class VideoCompressor final : public CTransformFilter, public ICompressorSetup {
 public:
  // Starts with no codec, so CheckInputType refuses every type until SetEncoder succeeds.
  VideoCompressor(IUnknown* outer, HRESULT*) : CTransformFilter("VideoCompressor", outer, CLSID_VideoCompressor) {}
  ~VideoCompressor() override { FreeEncoder(); }

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Answers ICompressorSetup in addition to the interfaces of the transform-filter base.
    if (iid == ICompressorSetup::kIid) return GetInterface(static_cast<ICompressorSetup*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
  }

  // ICompressorSetup
  HRESULT SetEncoder(const char* encoder, uint32_t fourCC) override {
    if (!encoder) return com::E_POINTER;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // Only a video encoder is accepted. The lookup runs before the state lock is taken.
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return kEncoderMissing;
    std::lock_guard state(StateLock());
    CBasePin* input = GetPin(0);
    // The accepted input type and the encoder opened for it depend on the codec and the
    // four-character code, so neither may change after the input pin connects.
    if (input && input->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    codec_ = codec;
    fourCC_ = fourCC;
    return com::S_OK;
  }

  // Negotiation.
  HRESULT CheckInputType(const CMediaType& type) override {
    // DescribeFrame then checks the bit count, the size limits and the sign of the height.
    if (!codec_ || type.subtype != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
    return DescribeFrame(type) ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const CMediaType& input, const CMediaType& output) override {
    auto in = DescribeFrame(input);
    const VIDEOINFOHEADER* out = output.Video();
    // The output must carry the four-character code both as subtype and as biCompression, and the
    // input's width. The height may have either sign.
    if (!in || !out || output.majortype != MEDIATYPE_Video || output.subtype != FourCCSubtype(fourCC_) ||
        out->bmiHeader.biCompression != fourCC_ || out->bmiHeader.biWidth != in->width ||
        std::abs(out->bmiHeader.biHeight) != in->height) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return com::S_OK;
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType& type) override {
    // Only the input type sets state. The output type was already checked by CheckTransform.
    if (direction != PINDIR_INPUT) return com::S_OK;
    auto layout = DescribeFrame(type);
    if (!layout) return VFW_E_TYPE_NOT_ACCEPTED;
    input_ = *layout;
    // DescribeFrame succeeded, so this is a VideoInfo block.
    avgTimePerFrame_ = type.Video()->AvgTimePerFrame;
    rate_ = FrameRateOf(avgTimePerFrame_);
    // An unset duration gives the default 30000/1001 rate, and FrameStart(1) then gives
    // 10000000*1001/30000 = 333666.7, rounded to 333667.
    if (avgTimePerFrame_ <= 0) avgTimePerFrame_ = FrameStart(1, rate_);
    // Opening the encoder here proves it takes this size and yields its
    // codec data for the output type; the first run then uses it as it is.
    FreeEncoder();
    if (com::FAILED(OpenEncoder())) return VFW_E_TYPE_NOT_ACCEPTED;
    // The codec data is copied now so that GetMediaType can append it to the output type. A
    // negative size counts as no data.
    extradata_.assign(encoder_->extradata, encoder_->extradata + std::max(encoder_->extradata_size, 0));
    return com::S_OK;
  }

  HRESULT BreakConnect(PIN_DIRECTION direction) override {
    if (direction == PINDIR_INPUT) {
      // Without an input connection no layout is known, so the encoder and the codec data are
      // dropped. The next input type opens a new encoder.
      FreeEncoder();
      extradata_.clear();
    }
    return com::S_OK;
  }

  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return com::E_INVALIDARG;
    // Only one output type is offered. It is built from the most recent input connection.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    type->Clear();
    type->majortype = MEDIATYPE_Video;
    type->subtype = FourCCSubtype(fourCC_);
    type->formattype = FORMAT_VideoInfo;
    type->bFixedSizeSamples = FALSE;
    type->bTemporalCompression = TRUE;
    type->lSampleSize = 0;
    BYTE* block = type->AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + extradata_.size()));
    if (!block) return com::E_OUTOFMEMORY;
    auto* video = reinterpret_cast<VIDEOINFOHEADER*>(block);
    video->AvgTimePerFrame = avgTimePerFrame_;
    video->rcSource = video->rcTarget = RECT{0, 0, input_.width, input_.height};
    BITMAPINFOHEADER& header = video->bmiHeader;
    // biSize counts the codec data that follows the header, because the format block is the
    // VIDEOINFOHEADER with the codec data appended.
    header.biSize = static_cast<DWORD>(sizeof header + extradata_.size());
    header.biWidth = input_.width;
    header.biHeight = input_.height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(codec_->id == AV_CODEC_ID_MSVIDEO1 ? 16 : 24);
    header.biCompression = fourCC_;
    // The worst-case packet size from MaxPacketSize, which is also the smallest buffer
    // DecideBufferSize accepts.
    header.biSizeImage = static_cast<DWORD>(MaxPacketSize());
    if (!extradata_.empty()) std::memcpy(block + sizeof(VIDEOINFOHEADER), extradata_.data(), extradata_.size());
    return com::S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override {
    properties->cBuffers = std::max<LONG>(properties->cBuffers, 2);
    properties->cbBuffer = std::max<LONG>(properties->cbBuffer, MaxPacketSize());
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(properties, &granted);
    if (com::FAILED(hr)) return hr;
    // DeliverPacket refuses any packet larger than its buffer, so a smaller grant would fail
    // later. It is refused here instead.
    return granted.cbBuffer >= MaxPacketSize() ? com::S_OK : com::E_FAIL;
  }

  // Streaming.
  HRESULT StartStreaming() override {
    // Fetched for each run and not counted. Fail reports through it.
    events_ = EventSinkOf(Graph());
    // The encoder opened in SetMediaType is used only while no run has used it. used_ is set right
    // after, so a later run always opens a fresh encoder.
    if (!encoder_ || used_) {
      FreeEncoder();
      HRESULT hr = OpenEncoder();
      if (com::FAILED(hr)) return hr;
    }
    used_ = true;
    // Source and target sizes are equal, so the conversion only changes the pixel format and the
    // row order.
    converter_ = sws_getContext(input_.width, input_.height, input_.format, encoder_->width, encoder_->height,
                                encoder_->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!converter_ || !frame_ || !packet_) return com::E_OUTOFMEMORY;
    frame_->format = encoder_->pix_fmt;
    frame_->width = encoder_->width;
    frame_->height = encoder_->height;
    if (av_frame_get_buffer(frame_, 0) < 0) return com::E_OUTOFMEMORY;
    // A sample without times gets lastPts_ + 1, so the first such sample gets tick 0.
    lastPts_ = -1;
    failed_ = false;
    return com::S_OK;
  }

  HRESULT StopStreaming() override {
    // The encoder has seen the end (or a stop); the next run opens a new one.
    FreeEncoder();
    events_ = nullptr;
    return com::S_OK;
  }

  // Never used, because Receive is overridden and does not call it.
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return com::E_UNEXPECTED; }

  HRESULT Receive(IMediaSample* sample) override {
    platform::ScopedPhase phase(platform::Phase::kIntermediateCompression);
    // After the first failure, every later sample is refused without a new report.
    if (failed_) return com::E_FAIL;
    BYTE* pixels = nullptr;
    if (com::FAILED(sample->GetPointer(&pixels)) || !pixels) return com::E_POINTER;
    if (sample->GetActualDataLength() < input_.imageSize) return VFW_E_BUFFER_OVERFLOW;
    REFERENCE_TIME start = 0, end = 0;
    // Ticks only increase: each tick is the larger of the previous tick + 1 and the rescaled
    // start. At 30000/1001, a start of 333667 gives tick 1, and a second sample with that same
    // start gets tick 2.
    int64_t pts = lastPts_ + 1;
    if (com::SUCCEEDED(sample->GetTime(&start, &end))) {
      pts = std::max(pts, av_rescale_q_rnd(start, kReferenceTimeBase, encoder_->time_base,
                                           static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)));
    }
    // The encoder may still hold a reference to the previous frame's buffer, so a private copy is
    // made before the frame is overwritten.
    int error = av_frame_make_writable(frame_);
    if (error < 0) return Fail(error);
    uint8_t* planes[4];
    int lines[4];
    // A bottom-up RGB frame gets its last row and a negative line size, so sws_scale writes the
    // picture top row first.
    FramePlanes(input_, pixels, planes, lines);
    sws_scale(converter_, planes, lines, 0, input_.height, frame_->data, frame_->linesize);
    frame_->pts = pts;
    // NONE lets the encoder choose the frame type. The quality is the lambda OpenEncoder set,
    // which is nonzero only for the MPEG-4 family.
    frame_->pict_type = AV_PICTURE_TYPE_NONE;
    frame_->quality = encoder_->global_quality;
    lastPts_ = pts;
    error = avcodec_send_frame(encoder_, frame_);
    if (error < 0) return Fail(error);
    return DrainPackets();
  }

  HRESULT EndOfStream() override {
    // Holding the receive lock keeps the flush from running alongside a Receive.
    std::lock_guard receive(ReceiveLock());
    if (!output_) return VFW_E_NOT_CONNECTED;
    // After a failure, or without an encoder, this returns E_FAIL and the end is not passed
    // downstream.
    if (failed_ || !encoder_) return com::E_FAIL;
    platform::ScopedPhase phase(platform::Phase::kIntermediateCompression);
    // A null frame starts the flush. AVERROR_EOF means the flush has already begun, and it is not
    // an error.
    const int error = avcodec_send_frame(encoder_, nullptr);
    if (error < 0 && error != AVERROR_EOF) return Fail(error);
    HRESULT hr = DrainPackets();
    if (com::FAILED(hr)) return hr;
    // The end goes downstream only after every held-back packet has been delivered.
    return output_->DeliverEndOfStream();
  }

 private:
  LONG MaxPacketSize() const {
    // The padded RGB24 frame size. For 640x480: (640*24+31)/32*4 = 1920 bytes per row, and
    // 1920*480 = 921600.
    const long raw = ((static_cast<long>(input_.width) * 24 + 31) / 32) * 4 * input_.height;
    // Twice the frame plus 65536. For 640x480 that is 1908736, limited to the LONG maximum.
    return static_cast<LONG>(std::min<long>(raw * 2 + 65536, 0x7FFFFFFF));
  }

  HRESULT OpenEncoder() {
    encoder_ = avcodec_alloc_context3(codec_);
    if (!encoder_) return com::E_OUTOFMEMORY;
    encoder_->width = input_.width;
    encoder_->height = input_.height;
    // The first pixel format the encoder lists, or YUV420P when it lists none.
    encoder_->pix_fmt = codec_->pix_fmts ? codec_->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    // One tick per frame: a rate of 30000/1001 gives a time base of 1001/30000.
    encoder_->time_base = av_inv_q(rate_);
    encoder_->framerate = rate_;
    encoder_->codec_tag = fourCC_;
    // With no B-frames the encoder does not reorder, so packets leave in input order.
    encoder_->max_b_frames = 0;
    encoder_->thread_count = ThreadCountFor(codec_);
    if (IsMpeg4Family(codec_->id)) {
      encoder_->gop_size = kKeyFrameInterval;
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      // With QSCALE set, every frame uses quantiser 3, given as a lambda.
      encoder_->global_quality = FF_QP2LAMBDA * kQuantiser;
    }
    if (avcodec_open2(encoder_, codec_, nullptr) < 0) {
      // Freeing also sets encoder_ to null, so streaming code sees no encoder.
      avcodec_free_context(&encoder_);
      return com::E_FAIL;
    }
    // Marks this encoder as fresh, so StartStreaming may reuse it.
    used_ = false;
    return com::S_OK;
  }

  // Can be called repeatedly: the libav free functions null the pointers they are given, and
  // sws_freeContext does not, so converter_ is nulled by hand.
  void FreeEncoder() {
    avcodec_free_context(&encoder_);
    sws_freeContext(converter_);
    converter_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  HRESULT DrainPackets() {
    for (;;) {
      const int error = avcodec_receive_packet(encoder_, packet_);
      // EAGAIN means the encoder wants more input, and EOF means the flush is complete. Both end
      // the loop normally.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return com::S_OK;
      if (error < 0) return Fail(error);
      HRESULT hr = DeliverPacket(*packet_);
      // Each packet is released whether or not its delivery succeeded.
      av_packet_unref(packet_);
      if (com::FAILED(hr)) return hr;
    }
  }

  HRESULT DeliverPacket(const AVPacket& packet) {
    ComPtr<IMediaSample> out;
    HRESULT hr = output_->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (com::FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    out->GetPointer(&bytes);
    if (packet.size > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(bytes, packet.data, static_cast<size_t>(packet.size));
    out->SetActualDataLength(packet.size);
    // Without a presentation time, the decode time is used.
    const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    // A packet of unknown duration counts as one frame. At 1001/30000, tick 5 runs from 1668333 to
    // 2002000.
    const int64_t frames = std::max<int64_t>(packet.duration, 1);
    REFERENCE_TIME start = av_rescale_q(pts, encoder_->time_base, kReferenceTimeBase);
    REFERENCE_TIME end = av_rescale_q(pts + frames, encoder_->time_base, kReferenceTimeBase);
    out->SetTime(&start, &end);
    // Only key frames are sync points.
    out->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    out->SetPreroll(FALSE);
    out->SetDiscontinuity(FALSE);
    return output_->Deliver(out.Get());
  }

  HRESULT Fail(int error) {
    // Only the first error is reported. It names the codec and gives libav's message.
    if (!failed_) {
      failed_ = true;
      NotifyError(events_, com::E_FAIL,
                  std::string("Cannot compress video with ") + codec_->name + ": " + AvError(error));
    }
    return com::E_FAIL;
  }

  // Configuration, under the state lock.
  const AVCodec* codec_ = nullptr;
  uint32_t fourCC_ = 0;
  // Per input connection.
  FrameLayout input_;
  // The default rate, replaced by FrameRateOf in SetMediaType.
  AVRational rate_{30000, 1001};
  REFERENCE_TIME avgTimePerFrame_ = 0;
  std::vector<uint8_t> extradata_;
  // Per run: made in StartStreaming, used under the receive lock.
  AVCodecContext* encoder_ = nullptr;
  // True once a run has used the encoder that is currently open.
  bool used_ = false;
  SwsContext* converter_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  // The last tick sent to the encoder. Receive keeps ticks strictly increasing from it.
  int64_t lastPts_ = -1;
  bool failed_ = false;
  IMediaEventSink* events_ = nullptr;  // not counted (graph_events.h)
};

}  // namespace

// Builds the filter through the shared COM object factory.
HRESULT CreateVideoCompressor(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<VideoCompressor>(outer, iid, object);
}

}  // namespace dshow
