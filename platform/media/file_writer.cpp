/*
 * Writes a byte stream to a file as a one-pin sink filter. FileWriter owns its WriterInput pin.
 * The pin passes each received sample to Write and the end of the stream to Finish, while Pause
 * opens the file and Stop closes it. The descriptor, write position, failure flag and event sink
 * are shared by streaming calls and state changes; receiveLock_ guards them and is taken after the
 * filter's state lock. The first failure is reported through the graph's event sink, and every
 * later Write and Finish then fails with E_FAIL.
 */
#include "platform/com/com.h"
#include "platform/media/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/filters/base_filter.h"
#include "platform/filters/input_pin.h"
#include "platform/media/graph_events.h"
#include "platform/media/guids.h"
#include "platform/media/object_factory.h"
#include "platform/system/phase_times.h"
#include "platform/system/text.h"

namespace dshow {

namespace {

using com::ComPtr;

// Turns an errno value into the system's text for the message that Fail reports.
std::string SystemReason(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

class FileWriter;

class WriterInput final : public CBaseInputPin {
 public:
  WriterInput(FileWriter* writer, HRESULT* hr);

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 protected:
  // Only the major type is checked, so any MEDIATYPE_Stream type is accepted whatever its subtype
  // or format.
  HRESULT CheckMediaType(const CMediaType& type) override {
    return type.majortype == MEDIATYPE_Stream ? com::S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

 private:
  FileWriter* const writer_;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter {
 public:
  FileWriter(IUnknown* outer, HRESULT* hr)
      : CBaseFilter("FileWriter", outer, CLSID_FileWriter), input_(std::make_unique<WriterInput>(this, hr)) {}
  // A file still open when the filter is destroyed is closed without a flush.
  ~FileWriter() override {
    CloseFile();
    input_.reset();
  }

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IFileSinkFilter::kIid) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? input_.get() : nullptr; }

  // The file is opened only when leaving Stopped with a connected input, after the base class has
  // paused. The failure flag and write position are reset first. A file that cannot be opened is
  // reported through Fail, but Pause still returns S_OK, so the failure surfaces as E_FAIL from
  // the first Write.
  HRESULT Pause() override {
    std::lock_guard state(StateLock());
    if (IsStopped() && input_->IsConnected()) {
      HRESULT hr = CBaseFilter::Pause();
      if (com::FAILED(hr)) return hr;
      std::lock_guard receive(receiveLock_);
      // The event sink is fetched on each start, before OpenFile, so a failure to open can already
      // be reported.
      events_ = EventSinkOf(Graph());
      failed_ = false;
      position_ = 0;
      OpenFile();
      return com::S_OK;
    }
    return CBaseFilter::Pause();
  }

  // The base class stops first. The file is then closed as it is, without fsync, and the event
  // sink is dropped so no later failure is reported.
  HRESULT Stop() override {
    std::lock_guard state(StateLock());
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard receive(receiveLock_);
    CloseFile();
    events_ = nullptr;
    return hr;
  }

  // IFileSinkFilter
  HRESULT SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE* /*type*/) override {
    if (!fileName) return com::E_POINTER;
    std::lock_guard state(StateLock());
    // The name can change only while stopped, which keeps path_ fixed while OpenFile and Fail use
    // it.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    fileName_ = fileName;
    path_ = platform::Utf16ToUtf8(fileName_);
    return com::S_OK;
  }

  HRESULT GetCurFile(WCHAR** fileName, AM_MEDIA_TYPE* type) override {
    if (!fileName) return com::E_POINTER;
    std::lock_guard state(StateLock());
    *fileName = nullptr;
    // The pin's current media type is handed over even when no file name is set and E_FAIL is
    // returned.
    if (type) {
      CMediaType current(input_->CurrentMediaType());
      current.MoveTo(type);
    }
    if (fileName_.empty()) return com::E_FAIL;
    *fileName = TaskMemString(fileName_);
    return *fileName ? com::S_OK : com::E_OUTOFMEMORY;
  }

  // Streaming, from the input pin.
  HRESULT Write(IMediaSample* sample) {
    std::lock_guard receive(receiveLock_);
    if (failed_) return com::E_FAIL;
    if (fd_ < 0) return VFW_E_WRONG_STATE;
    BYTE* bytes = nullptr;
    if (com::FAILED(sample->GetPointer(&bytes))) return com::E_POINTER;
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, end = 0;
    off_t offset = position_;
    if (com::SUCCEEDED(sample->GetTime(&start, &end))) {
      if (start < 0) return com::E_INVALIDARG;
      offset = static_cast<off_t>(start);
    }
    // pwrite may write less than asked, so the loop continues from offset + done. An interrupted
    // call is retried, and a call that writes nothing is reported as ENOSPC.
    for (LONG done = 0; done < length;) {
      const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(length - done), offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
      done += static_cast<LONG>(n);
    }
    position_ = offset + length;
    return com::S_OK;
  }

  HRESULT Finish() {
    std::lock_guard receive(receiveLock_);
    if (failed_) return com::E_FAIL;
    if (fd_ < 0) return VFW_E_WRONG_STATE;
    // EINVAL and EROFS from fsync mean the file cannot be synced, and they are not treated as
    // failures.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Fail(errno);
    // fd_ is cleared before close, so a failed close is never followed by a second close of the
    // same descriptor from CloseFile; EINTR from close is not treated as a failure.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    // EC_COMPLETE goes out only after a successful flush and close.
    NotifyComplete(events_, this);
    return com::S_OK;
  }

 private:
  // Under receiveLock_.
  void OpenFile() {
    CloseFile();
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(errno);
  }

  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Every caller gets the errno converted to an HRESULT, but the graph hears of a failure only
  // once per streaming run; Pause clears failed_ for the next run.
  HRESULT Fail(int error) {
    const HRESULT hr = HresultFromErrno(error);
    if (!failed_) {
      failed_ = true;
      NotifyError(events_, hr, "Cannot write " + path_ + ": " + SystemReason(error));
    }
    return hr;
  }

  std::unique_ptr<WriterInput> input_;
  std::u16string fileName_;  // under the state lock
  std::string path_;         // the same, UTF-8; fixed while streaming

  std::mutex receiveLock_;  // guards the fields below: one write at a time
  int fd_ = -1;
  off_t position_ = 0;  // where a sample without times goes
  bool failed_ = false;
  IMediaEventSink* events_ = nullptr;  // not counted (graph_events.h)
};

WriterInput::WriterInput(FileWriter* writer, HRESULT* hr)
    : CBaseInputPin("WriterInput", writer, hr, u"in"), writer_(writer) {}

// A sample the base class does not accept with S_OK is passed back without being written.
HRESULT WriterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != com::S_OK) return hr;
  platform::ScopedPhase phase(platform::Phase::kAviWriting);
  hr = writer_->Write(sample);
  // A failed write is recorded in runTimeError_ with release ordering.
  if (com::FAILED(hr)) runTimeError_.store(true, std::memory_order_release);
  return hr;
}

// The file is finished only while the pin is streaming; otherwise CheckStreaming's result is
// returned and the file stays open until Stop.
HRESULT WriterInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != com::S_OK) return hr;
  return writer_->Finish();
}

}  // namespace

HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<FileWriter>(outer, iid, object);
}

}  // namespace dshow
