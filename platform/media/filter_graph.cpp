/*
 * Implements the filter graph manager. FilterGraph keeps named filters, connects pins directly or
 * through a filter from kIntermediates, and moves every filter through Pause, Run and Stop in
 * downstream-first order. The recursive lock_ guards the filter list and state changes.
 * pendingLock_ guards reconnections asked for while streaming, which Stop replays. eventLock_
 * guards the event queue and the completion count shared by Notify, GetEvent and
 * WaitForCompletion, and the application gets one EC_COMPLETE once every renderer counted at the
 * start has reported.
 */
#include "platform/com/com.h"
#include "platform/media/filter_graph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/filters/base_unknown.h"
#include "platform/media/colour_converter.h"
#include "platform/media/object_factory.h"

namespace dshow {

namespace {

using com::ComPtr;

// Filters the graph may put between two pins that do not agree, tried in
// this order.
struct Intermediate {
  LPCWSTR name;
  com::CreateFunction create;
};
// Connect tries these in array order, and each entry's create function makes a fresh filter for
// every attempt.
const Intermediate kIntermediates[] = {
    {u"Color Space Converter", &CreateColourConverter},
};

// Pins are collected one at a time until Next stops returning S_OK, and Attach takes over the
// reference that Next returned for each pin. A failed enumeration gives an empty list.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (com::FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (e->Next(1, &pin, &fetched) != com::S_OK || fetched != 1 || !pin) break;
    ComPtr<IPin> held;
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

// Starts from PINDIR_INPUT, which stands if QueryDirection does not set the direction.
PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  for (auto& pin : PinsOf(filter)) {
    if (DirectionOf(pin.Get()) == direction) return pin;
  }
  return nullptr;
}

// QueryPinInfo returns the owning filter with a reference, which Attach takes over; a failure or a
// pin without a filter gives null.
ComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> filter;
  if (com::SUCCEEDED(pin->QueryPinInfo(&info))) filter.Attach(info.pFilter);
  return filter;
}

struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// Only EC_ERRORABORTEX carries an owned BSTR, in param2; other events own nothing and are left
// alone.
void FreeParams(const Event& event) {
  if (event.code == EC_ERRORABORTEX) com::SysFreeString(reinterpret_cast<BSTR>(event.param2));
}

// These are the codes that end a run early; WaitForCompletion reports the first one that arrives.
bool IsAbort(LONG code) {
  return code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_USERABORT;
}

class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaEventSink,
                          public IMediaSeeking {
 public:
  FilterGraph(IUnknown* outer, HRESULT*) : CUnknown("FilterGraph", outer) {}
  ~FilterGraph() override;

  DSHOW_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  // IGraphBuilder
  HRESULT Connect(IPin* output, IPin* input) override;
  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeoutMs, FILTER_STATE* state) override;
  // IMediaEvent
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override;
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  // IMediaEventSink
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* position) override;

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };

  // Under lock_.
  bool Contains(IBaseFilter* filter) const;
  std::u16string UniqueName(LPCWSTR wanted) const;
  // The filters, each after every filter downstream of it.
  std::vector<ComPtr<IBaseFilter>> DownstreamFirst() const;
  HRESULT PauseFromStopped();
  void StopFilters();
  HRESULT RemakeConnection(IPin* pin);
  void DisconnectFilter(IBaseFilter* filter);
  std::vector<ComPtr<IMediaSeeking>> Sources();
  // Under eventLock_.
  void ResetEvents(int renderers);

  std::recursive_mutex lock_;  // the graph lock (see the header)
  std::vector<Entry> filters_;
  std::atomic<FILTER_STATE> state_{State_Stopped};  // written under lock_

  std::mutex pendingLock_;  // guards pendingReconnects_; taken last
  std::vector<ComPtr<IPin>> pendingReconnects_;

  std::mutex eventLock_;  // guards the fields below
  std::condition_variable eventChanged_;
  std::deque<Event> queue_;
  bool streaming_ = false;  // between leaving and re-entering Stopped
  // renderers_ is the count taken at the last start from Stopped; completions_ counts the
  // EC_COMPLETE reports received since then.
  int renderers_ = 0;
  int completions_ = 0;
  // completed_ is set once completions_ reaches renderers_; abortCode_ holds the first abort code,
  // or 0 when there has been none.
  bool completed_ = false;
  LONG abortCode_ = 0;
};

// Filters are stopped and every connection is broken before any filter leaves the graph. Queued
// events that were never read have their parameters freed.
FilterGraph::~FilterGraph() {
  std::lock_guard lock(lock_);
  StopFilters();
  for (auto& entry : filters_) DisconnectFilter(entry.filter.Get());
  for (auto& entry : filters_) entry.filter->JoinFilterGraph(nullptr, nullptr);
  filters_.clear();
  std::lock_guard events(eventLock_);
  for (const Event& event : queue_) FreeParams(event);
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IFilterGraph::kIid) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (iid == IGraphBuilder::kIid) return GetInterface(static_cast<IGraphBuilder*>(this), object);
  if (iid == IMediaControl::kIid) return GetInterface(static_cast<IMediaControl*>(this), object);
  if (iid == IMediaEvent::kIid) return GetInterface(static_cast<IMediaEvent*>(this), object);
  if (iid == IMediaEventSink::kIid) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Building -----------------------------------------------------------------

bool FilterGraph::Contains(IBaseFilter* filter) const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [filter](const Entry& e) { return e.filter.Get() == filter; });
}

// A free name is used as given; otherwise " 0001", " 0002" and so on are appended until a name is
// free, so a second "Color Space Converter" becomes "Color Space Converter 0001". A null or empty
// name starts from "Filter".
std::u16string FilterGraph::UniqueName(LPCWSTR wanted) const {
  const std::u16string base = (wanted && *wanted) ? std::u16string(wanted) : u"Filter";
  auto taken = [this](const std::u16string& name) {
    return std::any_of(filters_.begin(), filters_.end(),
                       [&name](const Entry& e) { return e.name == name; });
  };
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, " %04d", n);
    std::u16string candidate = base;
    // snprintf yields ASCII digits, which are widened one character at a time.
    for (const char* c = digits; *c; ++c) candidate += static_cast<char16_t>(*c);
    if (!taken(candidate)) return candidate;
  }
}

// Adding the same filter twice gives E_INVALIDARG. The entry is stored only after JoinFilterGraph
// succeeds, so a refused join leaves the graph unchanged. A changed name still succeeds, as
// VFW_S_DUPLICATE_NAME.
HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return com::E_POINTER;
  std::lock_guard lock(lock_);
  if (Contains(filter)) return com::E_INVALIDARG;
  Entry entry{filter, UniqueName(name)};
  const bool renamed = name && *name && entry.name != name;
  HRESULT hr = filter->JoinFilterGraph(this, entry.name.c_str());
  if (com::FAILED(hr)) return hr;
  filters_.push_back(std::move(entry));
  return renamed ? VFW_S_DUPLICATE_NAME : com::S_OK;
}

// Each connected peer is disconnected before the pin itself, so both ends of every connection are
// cleared.
void FilterGraph::DisconnectFilter(IBaseFilter* filter) {
  for (auto& pin : PinsOf(filter)) {
    ComPtr<IPin> other;
    if (pin->ConnectedTo(other.GetAddressOf()) == com::S_OK && other) other->Disconnect();
    pin->Disconnect();
  }
}

// Filters can be removed only while the graph is stopped. held keeps the filter alive after its
// entry is erased, until JoinFilterGraph(nullptr) has returned.
HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return com::E_POINTER;
  std::lock_guard lock(lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [filter](const Entry& e) { return e.filter.Get() == filter; });
  if (it == filters_.end()) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IBaseFilter> held = it->filter;
  DisconnectFilter(filter);
  filters_.erase(it);
  {
    // Queued reconnections on the removed filter's pins are dropped so Stop does not replay them;
    // pendingLock_ is taken after the graph lock.
    std::lock_guard pending(pendingLock_);
    std::erase_if(pendingReconnects_, [filter](const ComPtr<IPin>& pin) {
      return FilterOf(pin.Get()).Get() == filter;
    });
  }
  filter->JoinFilterGraph(nullptr, nullptr);
  return com::S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return com::E_POINTER;
  *filter = nullptr;
  std::lock_guard lock(lock_);
  for (const Entry& e : filters_) {
    // Names are compared exactly, and CopyTo gives the caller its own reference.
    if (e.name == name) return e.filter.CopyTo(filter);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (!output || !input) return com::E_POINTER;
  // Directions are checked before the graph lock is taken; a null type lets the two pins negotiate
  // one.
  if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  std::lock_guard lock(lock_);
  return output->Connect(input, type);
}

// The graph lock is recursive, so ConnectDirect, AddFilter and RemoveFilter can take it again
// inside this call.
HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
  if (!output || !input) return com::E_POINTER;
  std::lock_guard lock(lock_);
  const HRESULT direct = ConnectDirect(output, input, nullptr);
  if (com::SUCCEEDED(direct)) return direct;
  // These failures would happen the same way through an intermediate filter, so they are returned
  // at once.
  if (direct == VFW_E_ALREADY_CONNECTED || direct == VFW_E_NOT_STOPPED ||
      direct == VFW_E_INVALID_DIRECTION) {
    return direct;
  }
  // Each intermediate is created, added and connected on both sides. If either side fails,
  // RemoveFilter breaks whatever did connect and takes the filter out again. When every
  // intermediate fails, the error from the direct attempt is returned.
  for (const Intermediate& kind : kIntermediates) {
    ComPtr<IBaseFilter> middle;
    if (com::FAILED(kind.create(nullptr, IID_PPV_ARGS(&middle))) || !middle) continue;
    if (com::FAILED(AddFilter(middle.Get(), kind.name))) continue;
    ComPtr<IPin> in = FirstPin(middle.Get(), PINDIR_INPUT);
    ComPtr<IPin> out = FirstPin(middle.Get(), PINDIR_OUTPUT);
    if (in && out && com::SUCCEEDED(ConnectDirect(output, in.Get(), nullptr)) &&
        com::SUCCEEDED(ConnectDirect(out.Get(), input, nullptr))) {
      return com::S_OK;
    }
    RemoveFilter(middle.Get());
  }
  return direct;
}

// Sorts pin and its peer into an output and an input, whichever side was given. Both are held
// while they are disconnected, input first, and then connected again with no type so the pins
// negotiate anew. A pin without a peer gives VFW_E_NOT_CONNECTED.
HRESULT FilterGraph::RemakeConnection(IPin* pin) {
  ComPtr<IPin> other;
  HRESULT hr = pin->ConnectedTo(other.GetAddressOf());
  if (com::FAILED(hr) || !other) return VFW_E_NOT_CONNECTED;
  IPin* output = pin;
  IPin* input = other.Get();
  if (DirectionOf(pin) == PINDIR_INPUT) std::swap(output, input);
  ComPtr<IPin> holdOutput(output), holdInput(input);
  hr = input->Disconnect();
  if (com::FAILED(hr)) return hr;
  hr = output->Disconnect();
  if (com::FAILED(hr)) return hr;
  return output->Connect(input, nullptr);
}

// While the graph is not stopped, the request is queued and S_OK returned at once, and Stop
// carries it out later. The state is read under pendingLock_, and Stop marks the graph stopped
// before it takes the list under that same lock, so a queued request is never missed.
HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (!pin) return com::E_POINTER;
  {
    std::lock_guard pending(pendingLock_);
    if (state_.load() != State_Stopped) {
      pendingReconnects_.emplace_back(pin);
      return com::S_OK;
    }
  }
  // Without the graph lock: a filter asks from inside its own methods with
  // its state lock held, and elsewhere the graph lock comes first.
  return RemakeConnection(pin);
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return com::E_POINTER;
  std::lock_guard lock(lock_);
  return pin->Disconnect();
}

// Running ------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraph::DownstreamFirst() const {
  std::vector<ComPtr<IBaseFilter>> order;
  std::set<IBaseFilter*> visited;
  auto visit = [&](auto&& self, IBaseFilter* filter) -> void {
    if (!visited.insert(filter).second) return;
    for (auto& pin : PinsOf(filter)) {
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> other;
      if (pin->ConnectedTo(other.GetAddressOf()) != com::S_OK || !other) continue;
      ComPtr<IBaseFilter> next = FilterOf(other.Get());
      if (next && Contains(next.Get())) self(self, next.Get());
    }
    order.emplace_back(filter);
  };
  for (const Entry& e : filters_) visit(visit, e.filter.Get());
  return order;
}

// Parameters of events that were never read are freed before the queue is emptied.
void FilterGraph::ResetEvents(int renderers) {
  for (const Event& event : queue_) FreeParams(event);
  queue_.clear();
  renderers_ = renderers;
  completions_ = 0;
  completed_ = false;
  abortCode_ = 0;
}

// A renderer is a filter with a connected input and no output pins, so source to converter to
// writer counts one. This count sets how many EC_COMPLETE reports make the single completion.
HRESULT FilterGraph::PauseFromStopped() {
  int renderers = 0;
  for (const Entry& e : filters_) {
    bool connectedInput = false, hasOutput = false;
    for (auto& pin : PinsOf(e.filter.Get())) {
      if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) {
        hasOutput = true;
      } else {
        ComPtr<IPin> other;
        if (pin->ConnectedTo(other.GetAddressOf()) == com::S_OK) connectedInput = true;
      }
    }
    if (connectedInput && !hasOutput) ++renderers;
  }
  {
    std::lock_guard events(eventLock_);
    ResetEvents(renderers);
    streaming_ = true;
  }
  // From here a reconnection a filter asks for waits for the next Stop.
  state_ = State_Paused;
  // Filters pause downstream first. If any filter fails, every filter is stopped again, including
  // those already paused, and its error is returned.
  for (auto& filter : DownstreamFirst()) {
    HRESULT hr = filter->Pause();
    if (com::FAILED(hr)) {
      StopFilters();
      return hr;
    }
  }
  return com::S_OK;
}

// streaming_ is cleared and waiters are woken so that WaitForCompletion returns once the graph has
// stopped.
void FilterGraph::StopFilters() {
  for (auto& filter : DownstreamFirst()) filter->Stop();
  state_ = State_Stopped;
  {
    std::lock_guard events(eventLock_);
    streaming_ = false;
  }
  eventChanged_.notify_all();
}

// From Stopped the graph pauses first, which counts renderers and starts a fresh event run. Each
// filter then runs with start time 0, downstream first, and any failure stops the whole graph.
HRESULT FilterGraph::Run() {
  std::lock_guard lock(lock_);
  if (state_ == State_Running) return com::S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = PauseFromStopped();
    if (com::FAILED(hr)) return hr;
  }
  for (auto& filter : DownstreamFirst()) {
    HRESULT hr = filter->Run(0);
    if (com::FAILED(hr)) {
      StopFilters();
      return hr;
    }
  }
  state_ = State_Running;
  return com::S_OK;
}

// From Running each filter pauses again without resetting events; from Stopped a new event run
// begins.
HRESULT FilterGraph::Pause() {
  std::lock_guard lock(lock_);
  if (state_ == State_Paused) return com::S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = PauseFromStopped();
    if (com::FAILED(hr)) return hr;
  } else {
    for (auto& filter : DownstreamFirst()) {
      HRESULT hr = filter->Pause();
      if (com::FAILED(hr)) {
        StopFilters();
        return hr;
      }
    }
  }
  state_ = State_Paused;
  return com::S_OK;
}

// Every reconnection queued while streaming is replayed after the filters stop, even if the graph
// was already stopped. All of them are tried, and the first failure is returned.
HRESULT FilterGraph::Stop() {
  std::lock_guard lock(lock_);
  if (state_ != State_Stopped) StopFilters();
  HRESULT result = com::S_OK;
  std::vector<ComPtr<IPin>> pending;
  {
    std::lock_guard guard(pendingLock_);
    pending.swap(pendingReconnects_);
  }
  for (auto& pin : pending) {
    HRESULT hr = RemakeConnection(pin.Get());
    if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
  }
  return result;
}

// The timeout is ignored and the stored state is returned at once.
HRESULT FilterGraph::GetState(LONG /*timeoutMs*/, FILTER_STATE* state) {
  if (!state) return com::E_POINTER;
  std::lock_guard lock(lock_);
  *state = state_;
  return com::S_OK;
}

// Events -------------------------------------------------------------------

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    // Notify takes only eventLock_, never the graph lock, so a filter can report while a state
    // change holds the graph lock.
    std::lock_guard events(eventLock_);
    if (code == EC_COMPLETE) {
      // One completion for the application once every renderer is done.
      ++completions_;
      // With two renderers, the first EC_COMPLETE only counts and the second queues the single
      // completion; any later ones are ignored. The filters' own parameters for EC_COMPLETE are
      // not kept.
      if (completed_ || completions_ < renderers_) return com::S_OK;
      completed_ = true;
      queue_.push_back({EC_COMPLETE, com::S_OK, 0});
    } else {
      // Every other event is queued with its parameters, and the first abort code is also kept for
      // WaitForCompletion.
      if (IsAbort(code) && abortCode_ == 0) abortCode_ = code;
      queue_.push_back({code, param1, param2});
    }
  }
  eventChanged_.notify_all();
  return com::S_OK;
}

// A negative timeout waits until an event arrives; otherwise E_ABORT is returned when none comes
// in time. The caller owns the returned parameters and frees them with FreeEventParams.
HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  if (!code || !param1 || !param2) return com::E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  std::unique_lock events(eventLock_);
  auto ready = [this] { return !queue_.empty(); };
  if (timeoutMs < 0) {
    eventChanged_.wait(events, ready);
  } else if (!eventChanged_.wait_for(events, std::chrono::milliseconds(timeoutMs), ready)) {
    return com::E_ABORT;
  }
  const Event event = queue_.front();
  queue_.pop_front();
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return com::S_OK;
}

// Wakes on a stop, the single completion or the first abort, without taking events from the queue.
// An abort takes priority over completion. An expired timeout gives E_ABORT while streaming, and a
// graph that is not streaming gives VFW_E_WRONG_STATE.
HRESULT FilterGraph::WaitForCompletion(LONG timeoutMs, LONG* code) {
  if (!code) return com::E_POINTER;
  *code = 0;
  std::unique_lock events(eventLock_);
  auto ended = [this] { return !streaming_ || completed_ || abortCode_ != 0; };
  if (timeoutMs < 0) {
    eventChanged_.wait(events, ended);
  } else {
    eventChanged_.wait_for(events, std::chrono::milliseconds(timeoutMs), ended);
  }
  if (abortCode_ != 0) {
    *code = abortCode_;
    return com::S_OK;
  }
  if (completed_) {
    *code = EC_COMPLETE;
    return com::S_OK;
  }
  return streaming_ ? com::E_ABORT : VFW_E_WRONG_STATE;
}

HRESULT FilterGraph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
  FreeParams({code, param1, param2});
  return com::S_OK;
}

// Seeking ------------------------------------------------------------------

std::vector<ComPtr<IMediaSeeking>> FilterGraph::Sources() {
  // Every filter that answers IMediaSeeking counts as a source; the list is gathered under the
  // graph lock and used after the lock is released.
  std::vector<ComPtr<IMediaSeeking>> sources;
  std::lock_guard lock(lock_);
  for (const Entry& e : filters_) {
    ComPtr<IMediaSeeking> seeking;
    if (com::SUCCEEDED(e.filter->QueryInterface(IID_PPV_ARGS(&seeking))) && seeking) {
      sources.push_back(std::move(seeking));
    }
  }
  return sources;
}

// The result is the bitwise AND of every source's set, and a source that fails contributes 0;
// sources reporting 7 and 5 give 5. With no sources the result is E_NOTIMPL.
HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return com::E_POINTER;
  *capabilities = 0;
  auto sources = Sources();
  if (sources.empty()) return com::E_NOTIMPL;
  DWORD common = ~DWORD{0};
  for (auto& source : sources) {
    DWORD own = 0;
    if (com::FAILED(source->GetCapabilities(&own))) own = 0;
    common &= own;
  }
  *capabilities = common;
  return com::S_OK;
}

// The result is the longest duration any source reports; sources that fail are skipped, and 0
// stands if every one fails.
HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return com::E_POINTER;
  *duration = 0;
  auto sources = Sources();
  if (sources.empty()) return com::E_NOTIMPL;
  for (auto& source : sources) {
    LONGLONG own = 0;
    if (com::SUCCEEDED(source->GetDuration(&own))) *duration = std::max(*duration, own);
  }
  return com::S_OK;
}

// Sources whose duration fails are skipped, and a source whose position fails or has reached its
// duration counts as finished. The result is the earliest position among unfinished sources, or
// the longest duration once completed or when none is unfinished. With A at 4 of 10 and B at 6 of
// 6 the result is 4; once A also ends it is 10.
HRESULT FilterGraph::GetCurrentPosition(LONGLONG* position) {
  if (!position) return com::E_POINTER;
  *position = 0;
  auto sources = Sources();
  if (sources.empty()) return com::E_NOTIMPL;
  bool completed;
  {
    std::lock_guard events(eventLock_);
    completed = completed_;
  }
  LONGLONG longest = 0;
  bool anyStreaming = false;
  LONGLONG slowest = 0;
  for (auto& source : sources) {
    LONGLONG duration = 0, reached = 0;
    if (com::FAILED(source->GetDuration(&duration))) continue;
    longest = std::max(longest, duration);
    if (com::FAILED(source->GetCurrentPosition(&reached)) || reached >= duration) continue;
    slowest = anyStreaming ? std::min(slowest, reached) : reached;
    anyStreaming = true;
  }
  *position = (completed || !anyStreaming) ? longest : slowest;
  return com::S_OK;
}

}  // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object) {
  return CreateObject<FilterGraph>(outer, iid, object);
}

}  // namespace dshow
