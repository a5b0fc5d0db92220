/*
 * Produces a timeline's mixed music one Read call at a time. MusicSource keeps the clips sorted by
 * first frame, opens a ClipDecoder for each clip when its first frame falls inside the block being
 * read, and drops the decoder once its last frame is past. Each ClipDecoder reads packets of one
 * audio stream, decodes them and resamples each frame to 44.1 kHz interleaved 16-bit stereo into
 * its fifo_, from which Pull serves frames. Read sums the pulled frames of every open decoder into
 * a 32-bit mix at each clip's timeline offset, then saturates the mix into the caller's buffer.
 * Reads only move forward; position_ never goes back.
 */
#include "platform/media/music_source.h"

#include "platform/media/av_quiet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace dshow {

int64_t MusicFramesAt(int64_t time) {
  // The 128-bit product keeps a large 100-ns time times 44100 from overflowing before the
  // division. For example, 10'000'000 (one second) gives 44100 frames, and 226 gives 0 because the
  // division truncates. Times at or below zero give frame 0.
  return time <= 0 ? 0 : static_cast<int64_t>(static_cast<__int128>(time) * kMusicRate / 10'000'000);
}

int64_t MusicTimeOf(int64_t frame) {
  // Worked example: frame 44100 gives 10'000'000, and frame 1 gives 226 (10^7 / 44100 is about
  // 226.8, truncated).
  return static_cast<int64_t>(static_cast<__int128>(frame) * 10'000'000 / kMusicRate);
}

namespace {

// The buffer starts zeroed, so the returned text is terminated even if av_strerror writes nothing
// into it.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// One clip's file, decoded and converted in order. The converted frames wait
// in fifo_ from fifoStart_ on.
class MusicSource::ClipDecoder {
 public:
  // toSkip_ counts converted output frames, so the clip's media start is reached by dropping
  // resampled frames in Pull, not by seeking in the file.
  explicit ClipDecoder(const MusicClip& clip) : clip_(clip), toSkip_(clip.mediaSkip) {}

  // Each FFmpeg free call takes the member's address and accepts a null member, so a decoder whose
  // Open stopped early is torn down the same way as a fully opened one.
  ~ClipDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  const MusicClip& Clip() const { return clip_; }
  // Read advances this by the whole overlap, including frames past mediaFrames that it leaves
  // silent; Read then compares it with mediaFrames to decide how much to pull.
  int64_t played = 0;  // clip frames (timeline) done so far

  // The stat calls come first so that a missing file and a folder each get their own reason. A
  // file with no audio stream returns true with ended_ set, so Pull yields 0 frames and the clip
  // plays as silence.
  bool Open(std::string* reason) {
    QuietAvLog();
    struct stat info {};
    if (::stat(clip_.path.c_str(), &info) != 0) return Fail(reason, "the file does not exist");
    if (S_ISDIR(info.st_mode)) return Fail(reason, "it is a folder, not a file");
    int rc = avformat_open_input(&format_, clip_.path.c_str(), nullptr, nullptr);
    if (rc < 0) return Fail(reason, "it cannot be read as music (" + AvError(rc) + ")");
    rc = avformat_find_stream_info(format_, nullptr);
    if (rc < 0) return Fail(reason, "it cannot be read as music (" + AvError(rc) + ")");
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) {
      ended_ = true;  // no audio stream: music of length 0
      return true;
    }
    // Every other stream, such as cover art, is set to be discarded, so the demuxer does not hand
    // out its packets.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
      return Fail(reason, std::string("there is no decoder for its audio (") + avcodec_get_name(parameters->codec_id) +
                              ")");
    }
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!codec_ || !packet_ || !frame_) return Fail(reason, "out of memory");
    rc = avcodec_parameters_to_context(codec_, parameters);
    if (rc >= 0) rc = avcodec_open2(codec_, decoder, nullptr);
    if (rc < 0) return Fail(reason, "its audio cannot be decoded (" + AvError(rc) + ")");
    return true;
  }

  // Up to `frames` converted frames into out; fewer only at the real end of
  // the file. -1 on a failure.
  long Pull(int16_t* out, long frames, std::string* reason) {
    long done = 0;
    // Frames are served from fifo_ while any are ready, and more are decoded only when none are;
    // the skip is always consumed before any frame is copied out.
    while (done < frames) {
      const long ready = Ready();
      if (ready > 0) {
        // Frames before the clip's media start are dropped first.
        if (toSkip_ > 0) {
          // For example, with toSkip_ at 1000 and 600 frames ready, 600 are dropped now and the
          // other 400 after the next decode.
          const long skip = static_cast<long>(std::min<int64_t>(toSkip_, ready));
          fifoStart_ += static_cast<size_t>(skip) * kMusicChannels;
          toSkip_ -= skip;
          continue;
        }
        const long take = std::min(ready, frames - done);
        std::memcpy(out + done * kMusicChannels, fifo_.data() + fifoStart_,
                    static_cast<size_t>(take) * kMusicChannels * sizeof(int16_t));
        fifoStart_ += static_cast<size_t>(take) * kMusicChannels;
        done += take;
        continue;
      }
      // Pull returns fewer than `frames` only here, once the stream has ended and fifo_ is empty.
      if (ended_) break;
      if (!Decode(reason)) return -1;
    }
    return done;
  }

 private:
  static bool Fail(std::string* reason, std::string text) {
    *reason = std::move(text);
    return false;
  }

  // fifo_ holds interleaved samples, so the frame count is the untaken sample count divided by the
  // channel count.
  long Ready() const { return static_cast<long>((fifo_.size() - fifoStart_) / kMusicChannels); }

  // Decodes at least one more packet (or finishes the stream) into fifo_.
  bool Decode(std::string* reason) {
    // Keep the buffer small: drop what was taken.
    if (fifoStart_ > 0) {
      // The consumed prefix is removed before more is appended, so fifo_ holds at most roughly one
      // decode's worth of frames beyond what is still untaken.
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(fifoStart_));
      fifoStart_ = 0;
    }
    // Once draining, no further packets are read; each call only collects frames still held inside
    // the decoder.
    int rc = draining_ ? AVERROR_EOF : av_read_frame(format_, packet_);
    if (rc < 0) {
      // The end, or a read error: what decoded so far is the music.
      if (!draining_) {
        draining_ = true;
        // A null packet switches the decoder into draining, so it returns its buffered frames and
        // then AVERROR_EOF, which reaches Finish.
        avcodec_send_packet(codec_, nullptr);
      }
    } else {
      if (packet_->stream_index == stream_) {
        rc = avcodec_send_packet(codec_, packet_);
        // A rejected packet is counted but not fatal, so an isolated damaged packet is skipped;
        // EAGAIN is not counted.
        if (rc < 0 && rc != AVERROR(EAGAIN)) ++errors_;
      }
      av_packet_unref(packet_);
    }
    // Collects every frame the decoder has ready: EAGAIN means it needs another packet, and EOF
    // means draining is complete.
    for (;;) {
      rc = avcodec_receive_frame(codec_, frame_);
      if (rc == AVERROR(EAGAIN)) return true;
      if (rc == AVERROR_EOF) return Finish(reason);
      if (rc < 0) {
        ++errors_;
        if (rc == AVERROR(ENOMEM)) return Fail(reason, "out of memory");
        // Any other receive error is counted and decoding goes on, except while draining, where
        // the stream ends with what has decoded so far.
        if (draining_) return Finish(reason);
        return true;
      }
      const bool ok = Convert(frame_, reason);
      av_frame_unref(frame_);
      if (!ok) return false;
    }
  }

  bool Convert(const AVFrame* frame, std::string* reason) {
    if (frame->nb_samples <= 0) return true;
    // The resampler is rebuilt whenever the incoming format, rate or channel layout differs from
    // the one it was built for, so a stream that changes partway through still converts.
    if (!swr_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
        av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
      if (!Configure(frame, reason)) return false;
    }
    // room is an upper bound for this input plus what the resampler holds back. fifo_ is grown by
    // that much first, then trimmed to the count swr_convert actually made.
    const int room = swr_get_out_samples(swr_, frame->nb_samples);
    if (room < 0) return Fail(reason, "its audio cannot be converted");
    const size_t at = fifo_.size();
    fifo_.resize(at + static_cast<size_t>(room) * kMusicChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(fifo_.data() + at);
    const int made = swr_convert(swr_, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                                 frame->nb_samples);
    if (made < 0) return Fail(reason, "its audio cannot be converted (" + AvError(made) + ")");
    fifo_.resize(at + static_cast<size_t>(made) * kMusicChannels);
    produced_ += made;
    return true;
  }

  bool Configure(const AVFrame* frame, std::string* reason) {
    // The old resampler's held-back tail goes into fifo_ before it is freed, so no samples are
    // lost at a format change.
    if (swr_) Flush();
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    AVChannelLayout layout{};
    // An unspecified channel order or a zero count falls back to the default layout for the count,
    // or to two channels when no count is known.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
    } else {
      av_channel_layout_copy(&layout, &frame->ch_layout);
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, kMusicRate, &layout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (rc >= 0) rc = swr_init(swr_);
    if (rc < 0) return Fail(reason, "its audio cannot be converted (" + AvError(rc) + ")");
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    // The frame's own layout is stored, not the defaulted one, so the comparison in Convert
    // matches the next frame of the same stream.
    av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    return true;
  }

  // What the resampler still holds, into fifo_.
  void Flush() {
    if (!swr_) return;
    for (;;) {
      const size_t at = fifo_.size();
      // Drains in chunks of up to 4096 frames with no input until the resampler gives nothing
      // more; a negative result counts as zero frames.
      const int room = 4096;
      fifo_.resize(at + static_cast<size_t>(room) * kMusicChannels);
      uint8_t* target = reinterpret_cast<uint8_t*>(fifo_.data() + at);
      const int made = swr_convert(swr_, &target, room, nullptr, 0);
      fifo_.resize(at + static_cast<size_t>(std::max(made, 0)) * kMusicChannels);
      if (made <= 0) break;
      produced_ += made;
    }
  }

  bool Finish(std::string* reason) {
    Flush();
    ended_ = true;
    // Decode errors with no frame produced make the file an error. No errors and no frames, such
    // as a header with no samples, plays as silence.
    if (produced_ == 0 && errors_ > 0) return Fail(reason, "no audio in it could be decoded");
    return true;
  }

  const MusicClip clip_;
  int64_t toSkip_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* swr_ = nullptr;
  int stream_ = -1;
  int inFormat_ = -1;
  int inRate_ = 0;
  AVChannelLayout inLayout_{};
  bool draining_ = false;
  bool ended_ = false;
  int64_t produced_ = 0;
  int errors_ = 0;
  std::vector<int16_t> fifo_;
  size_t fifoStart_ = 0;
};

MusicSource::MusicSource(std::vector<MusicClip> clips, int64_t totalFrames)
    : clips_(std::move(clips)), totalFrames_(std::max<int64_t>(totalFrames, 0)) {
  // stable_sort keeps clips that share a first frame in their given order, which is the order Read
  // opens and mixes them in.
  std::stable_sort(clips_.begin(), clips_.end(),
                   [](const MusicClip& a, const MusicClip& b) { return a.firstFrame < b.firstFrame; });
}

MusicSource::~MusicSource() = default;

long MusicSource::Read(int16_t* out, long frames, std::string* error) {
  // n is capped by Remaining(), so a read at the end returns 0 and never writes past totalFrames_.
  const long n = static_cast<long>(std::min<int64_t>(frames, Remaining()));
  if (n <= 0) return 0;
  const int64_t end = position_ + n;
  // The mix is 32-bit, so summing overlapping clips cannot overflow before the clamp at the end.
  mix_.assign(static_cast<size_t>(n) * kMusicChannels, 0);

  // Opens every clip whose first frame falls before the end of this block. nextClip_ only
  // advances, so each clip is considered once. A clip already over, or one with no length, is
  // passed over without opening its file.
  while (nextClip_ < clips_.size() && clips_[nextClip_].firstFrame < end) {
    const MusicClip& clip = clips_[nextClip_++];
    if (clip.lastFrame <= position_ || clip.lastFrame <= clip.firstFrame) continue;
    auto decoder = std::make_unique<ClipDecoder>(clip);
    std::string reason;
    if (!decoder->Open(&reason)) {
      *error = "Cannot decode the music \"" + clip.path + "\": " + reason;
      return -1;
    }
    open_.push_back(std::move(decoder));
  }

  std::vector<int16_t> part;
  for (auto it = open_.begin(); it != open_.end();) {
    ClipDecoder& decoder = **it;
    const MusicClip& clip = decoder.Clip();
    const int64_t from = std::max(position_, clip.firstFrame);
    const int64_t to = std::min(end, clip.lastFrame);
    if (from < to) {
      const long count = static_cast<long>(to - from);
      // Only frames within mediaFrames are pulled. For example, with mediaFrames 1000, played 900
      // and count 256, audible is 100, and the last 156 frames of the overlap stay silent.
      const int64_t audible = std::clamp<int64_t>(clip.mediaFrames - decoder.played, 0, count);
      if (audible > 0) {
        part.resize(static_cast<size_t>(audible) * kMusicChannels);
        std::string reason;
        // got can be short of audible when the file ends early; the frames after it keep the zero
        // already in mix_.
        const long got = decoder.Pull(part.data(), static_cast<long>(audible), &reason);
        if (got < 0) {
          *error = "Cannot decode the music \"" + clip.path + "\": " + reason;
          return -1;
        }
        int32_t* target = mix_.data() + (from - position_) * kMusicChannels;
        for (long i = 0; i < got * kMusicChannels; ++i) target[i] += part[i];
      }
      // played moves by count, not got, so the clip's media stays aligned with the timeline even
      // after its file ran out.
      decoder.played += count;
    }
    // A clip whose last frame falls inside this block is finished, so its decoder is freed now
    // rather than held.
    if (clip.lastFrame <= end) {
      it = open_.erase(it);
    } else {
      ++it;
    }
  }

  for (long i = 0; i < n * kMusicChannels; ++i) {
    // Saturation example: two clips at 30000 on the same sample sum to 60000, which is written as
    // 32767.
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(mix_[i], -32768, 32767));
  }
  position_ = end;
  return n;
}

}  // namespace dshow
