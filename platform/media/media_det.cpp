/*
 * The media detector and a companion diagnosis function, both built on libavformat. put_Filename
 * probes the file once and keeps only one StreamInfo per stream; the format context is closed
 * before it returns. The getters answer from that vector through Current(), which yields null
 * until a file has opened. MediaFileFault probes a path again on its own, so that a refusal can be
 * explained in words.
 */
#include "platform/media/media_det.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/filters/base_unknown.h"
#include "platform/media/av_quiet.h"
#include "platform/filters/guids.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

// majorType stays GUID_NULL for subtitle, data and other streams, and seconds stays 0 when no
// duration is known.
struct StreamInfo {
  GUID majorType{};
  double seconds = 0;
};

class MediaDet final : public CUnknown, public IMediaDet {
 public:
  MediaDet() : CUnknown("MediaDet", nullptr) {}

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IMediaDet::kIid) return GetInterface(static_cast<IMediaDet*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // State is reset before any check, so after a failed call opened_ is false and every getter
  // except get_CurrentStream returns E_INVALIDARG.
  HRESULT put_Filename(LPCWSTR fileName) override {
    if (!fileName) return com::E_POINTER;
    QuietAvLog();
    streams_.clear();
    current_ = 0;
    opened_ = false;
    const std::string path = platform::Utf16ToUtf8(fileName);
    struct stat info {};
    // Any stat failure, not only a missing file, is reported as file not found; a folder or device
    // gives invalid format instead.
    if (::stat(path.c_str(), &info) != 0) return com::HRESULT_FILE_NOT_FOUND;
    if (!S_ISREG(info.st_mode)) return VFW_E_INVALID_FILE_FORMAT;

    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return VFW_E_INVALID_FILE_FORMAT;
    // From here on, avformat_close_input runs on every return, including the early one below.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> context(&raw, avformat_close_input);
    if (avformat_find_stream_info(raw, nullptr) < 0) return VFW_E_INVALID_FILE_FORMAT;

    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      const AVStream* stream = raw->streams[i];
      StreamInfo s;
      switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO: s.majorType = MEDIATYPE_Audio; break;
        case AVMEDIA_TYPE_VIDEO: s.majorType = MEDIATYPE_Video; break;
        default: break;
      }
      if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // With duration 441000 and a time_base of 1/44100, the length is 10.0 seconds.
        s.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
      } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
        // The file's duration is counted in AV_TIME_BASE units, so 5000000 gives 5.0 seconds.
        s.seconds = static_cast<double>(raw->duration) / AV_TIME_BASE;
      }
      // An attached picture (cover art) and a header without samples last no time.
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) s.seconds = 0;
      // A header that states zero samples falls through to the file's duration above; this line
      // sets that length back to 0.
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->duration == 0) s.seconds = 0;
      streams_.push_back(s);
    }
    // A file with no streams still opens, and get_OutputStreams then reports 0.
    opened_ = true;
    return com::S_OK;
  }

  HRESULT get_OutputStreams(LONG* count) override {
    if (!count) return com::E_POINTER;
    if (!opened_) return com::E_INVALIDARG;
    *count = static_cast<LONG>(streams_.size());
    return com::S_OK;
  }

  HRESULT put_CurrentStream(LONG index) override {
    // An out-of-range index is refused and leaves the previous stream selected.
    if (!opened_ || index < 0 || index >= static_cast<LONG>(streams_.size())) return com::E_INVALIDARG;
    current_ = index;
    return com::S_OK;
  }

  HRESULT get_CurrentStream(LONG* index) override {
    if (!index) return com::E_POINTER;
    *index = current_;
    return com::S_OK;
  }

  HRESULT get_StreamType(GUID* type) override {
    if (!type) return com::E_POINTER;
    if (!Current()) return com::E_INVALIDARG;
    *type = Current()->majorType;
    return com::S_OK;
  }

  HRESULT get_StreamLength(double* seconds) override {
    if (!seconds) return com::E_POINTER;
    if (!Current()) return com::E_INVALIDARG;
    *seconds = Current()->seconds;
    return com::S_OK;
  }

 private:
  const StreamInfo* Current() const {
    if (!opened_ || current_ < 0 || current_ >= static_cast<LONG>(streams_.size())) return nullptr;
    return &streams_[current_];
  }

  bool opened_ = false;
  std::vector<StreamInfo> streams_;
  LONG current_ = 0;
};

}  // namespace

// The checks run in a fixed order (stat, kind, size, permission to read, then the demuxer), and
// the first one that fails supplies the text.
std::string MediaFileFault(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "the file does not exist";
    return std::string("the file cannot be opened (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_size == 0) return "the file is empty";
  // The descriptor is opened only to test whether the file can be read, and it is closed at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("the file cannot be opened (") + std::strerror(errno) + ")";
  ::close(fd);
  QuietAvLog();
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc >= 0) {
    rc = avformat_find_stream_info(raw, nullptr);
    avformat_close_input(&raw);
  }
  // Both demuxer steps succeeded, so there is no library error to quote, only the general refusal.
  if (rc >= 0) return "it cannot be read as music";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return std::string("it cannot be read as music (") + text + ")";
}

HRESULT CreateMediaDet(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (outer) return com::CLASS_E_NOAGGREGATION;
  auto* det = new (std::nothrow) MediaDet();
  if (!det) return com::E_OUTOFMEMORY;
  // The AddRef and Release pair around the query leaves the caller's interface pointer as the only
  // holder of the object, and lets the Release drop the object when the interface is not
  // supported.
  det->NonDelegatingAddRef();
  HRESULT hr = det->NonDelegatingQueryInterface(iid, object);
  det->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
