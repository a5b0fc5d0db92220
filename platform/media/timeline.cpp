/*
 * Implements an in-memory editing timeline: a Timeline object creates nodes of six kinds and keeps
 * an ordered list of groups, groups and compositions hold tracks and compositions by priority, and
 * each track holds sources and transitions sorted by start time. Parents hold children by counted
 * pointer while children point back uncounted. Every node of one timeline shares a TimelineShared
 * whose recursive mutex guards all their state, whose timeline pointer lets nodes reach the
 * timeline until it is destroyed, and whose default rate feeds groups without their own. Spans of
 * containers are computed from what they hold, and the timeline's duration is the latest stop over
 * its groups.
 */
#include "platform/media/timeline.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/filters/base_unknown.h"
#include "platform/filters/guids.h"
#include "platform/filters/media_type.h"

namespace dshow {

namespace {

class TimelineNode;

// What every node of one timeline shares: the lock and a back reference to
// the timeline that is cleared when the timeline goes away.
struct TimelineShared {
  // One mutex for the whole tree, so a call on one node can read or reorder its relatives, as
  // SetStartStop does through the parent's Resort.
  std::recursive_mutex lock;
  // Set by the Timeline constructor and cleared by its destructor, so nodes that outlive the
  // timeline get E_FAIL from GetTimelineNoRef.
  IAMTimeline* timeline = nullptr;  // guarded by lock; not counted
  // Read by a group's GetOutputFPS at call time whenever the group's own rate is 0, so a later
  // SetDefaultFPS still affects such groups.
  double defaultFps = 15.0;         // guarded by lock
};

// The six kinds CreateEmptyNode accepts; any other value is rejected there with E_INVALIDARG.
bool IsKnownKind(TIMELINE_MAJOR_TYPE kind) {
  switch (kind) {
    case TIMELINE_MAJOR_TYPE_COMPOSITE:
    case TIMELINE_MAJOR_TYPE_TRACK:
    case TIMELINE_MAJOR_TYPE_SOURCE:
    case TIMELINE_MAJOR_TYPE_TRANSITION:
    case TIMELINE_MAJOR_TYPE_EFFECT:
    case TIMELINE_MAJOR_TYPE_GROUP:
      return true;
  }
  return false;
}

// One class serves every node kind; kind_ decides which interfaces QueryInterface exposes and so
// which of the fields below a caller can reach.
class TimelineNode final : public CUnknown,
                           public IAMTimelineObj,
                           public IAMTimelineGroup,
                           public IAMTimelineComp,
                           public IAMTimelineTrack,
                           public IAMTimelineSrc,
                           public IAMTimelineTransable {
 public:
  TimelineNode(std::shared_ptr<TimelineShared> shared, TIMELINE_MAJOR_TYPE kind)
      : CUnknown("TimelineNode", nullptr), shared_(std::move(shared)), kind_(kind) {}

  // Children may be held elsewhere and outlive this node; their uncounted parent_ is cleared here
  // under the shared lock. The counted child pointers are released afterwards, when the lists
  // themselves are destroyed.
  ~TimelineNode() override {
    std::lock_guard lock(shared_->lock);
    for (auto* list : {&children_, &sources_, &transitions_}) {
      for (auto& child : *list) From(child.Get())->parent_ = nullptr;
    }
  }

  DSHOW_DECLARE_IUNKNOWN

  // Our own node behind an interface of this module, or null.
  static TimelineNode* From(IAMTimelineObj* object) { return dynamic_cast<TimelineNode*>(object); }

  // IAMTimelineObj is exposed by every kind; a group also answers as a composition, and a track as
  // both track and transable. Anything else goes to the base class.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMTimelineObj::kIid) return GetInterface(static_cast<IAMTimelineObj*>(this), object);
    const bool group = kind_ == TIMELINE_MAJOR_TYPE_GROUP;
    const bool comp = group || kind_ == TIMELINE_MAJOR_TYPE_COMPOSITE;
    const bool track = kind_ == TIMELINE_MAJOR_TYPE_TRACK;
    if (group && iid == IAMTimelineGroup::kIid) {
      return GetInterface(static_cast<IAMTimelineGroup*>(this), object);
    }
    if (comp && iid == IAMTimelineComp::kIid) return GetInterface(static_cast<IAMTimelineComp*>(this), object);
    if (track && iid == IAMTimelineTrack::kIid) {
      return GetInterface(static_cast<IAMTimelineTrack*>(this), object);
    }
    if (track && iid == IAMTimelineTransable::kIid) {
      return GetInterface(static_cast<IAMTimelineTransable*>(this), object);
    }
    if (kind_ == TIMELINE_MAJOR_TYPE_SOURCE && iid == IAMTimelineSrc::kIid) {
      return GetInterface(static_cast<IAMTimelineSrc*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  TIMELINE_MAJOR_TYPE Kind() const { return kind_; }
  const std::shared_ptr<TimelineShared>& Shared() const { return shared_; }
  // Under the lock.
  TimelineNode* Parent() const { return parent_; }
  void SetParent(TimelineNode* parent) { parent_ = parent; }

  // The latest stop of this node and what it holds; under the lock.
  REFERENCE_TIME End() const {
    // Sources, transitions and effects start from their own stop, containers from 0. Example: a
    // track whose sources stop at 50,000,000 and 80,000,000 and whose transition stops at
    // 60,000,000 ends at 80,000,000.
    REFERENCE_TIME end = (kind_ == TIMELINE_MAJOR_TYPE_SOURCE || kind_ == TIMELINE_MAJOR_TYPE_TRANSITION ||
                          kind_ == TIMELINE_MAJOR_TYPE_EFFECT)
                             ? stop_
                             : 0;
    for (auto* list : {&children_, &sources_, &transitions_}) {
      for (const auto& child : *list) end = std::max(end, From(child.Get())->End());
    }
    return end;
  }

  // IAMTimelineObj -----------------------------------------------------------

  HRESULT GetStartStop(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    // Containers report 0 up to the latest stop of what they hold, so their span follows members
    // as they are added or moved.
    if (HoldsTimes()) {
      *start = start_;
      *stop = stop_;
    } else {
      *start = 0;
      *stop = End();
    }
    return com::S_OK;
  }

  HRESULT SetStartStop(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    // Checked before locking: a negative start or a stop before the start is rejected, while an
    // empty span with start equal to stop is allowed.
    if (start < 0 || stop < start) return com::E_INVALIDARG;
    std::lock_guard lock(shared_->lock);
    if (!HoldsTimes()) return com::E_NOTIMPL;  // spans follow their contents
    start_ = start;
    stop_ = stop;
    // The parent's lists are sorted by start, so a moved member is re-sorted into place; a node
    // not yet placed has no parent to update.
    if (parent_) parent_->Resort();
    return com::S_OK;
  }

  HRESULT GetTimelineType(TIMELINE_MAJOR_TYPE* type) override {
    if (!type) return com::E_POINTER;
    *type = kind_;
    return com::S_OK;
  }

  HRESULT GetSubObjectGUID(GUID* guid) override {
    if (!guid) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *guid = subObject_;
    return com::S_OK;
  }

  HRESULT SetSubObjectGUID(GUID guid) override {
    std::lock_guard lock(shared_->lock);
    subObject_ = guid;
    return com::S_OK;
  }

  HRESULT GetTimelineNoRef(IAMTimeline** timeline) override {
    if (!timeline) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *timeline = shared_->timeline;
    // The pointer is not AddRef'd, and it is null once the timeline is destroyed, which gives
    // E_FAIL.
    return *timeline ? com::S_OK : com::E_FAIL;
  }

  HRESULT GetParent(IAMTimelineObj** parent) override {
    if (!parent) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *parent = parent_;
    // A node never placed reports S_FALSE with a null pointer; a placed one hands out a new
    // reference to its parent.
    if (!parent_) return com::S_FALSE;
    parent_->AddRef();
    return com::S_OK;
  }

  // IAMTimelineGroup ---------------------------------------------------------

  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return com::E_POINTER;
    // Only video and audio groups are accepted; the copy is made before taking the lock, so a
    // failing copy leaves the old type in place.
    if (type->majortype != MEDIATYPE_Video && type->majortype != MEDIATYPE_Audio) {
      return VFW_E_INVALIDMEDIATYPE;
    }
    CMediaType copy;
    HRESULT hr = copy.Set(*type);
    if (com::FAILED(hr)) return hr;
    std::lock_guard lock(shared_->lock);
    mediaType_ = std::move(copy);
    return com::S_OK;
  }

  HRESULT GetMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    if (mediaType_.majortype == GUID_NULL) return com::E_UNEXPECTED;  // never set
    return CopyMediaType(type, &mediaType_);
  }

  HRESULT SetOutputFPS(double fps) override {
    // Written as !(fps > 0) so NaN is rejected along with zero and negative rates; SetDefaultFPS
    // uses the same test.
    if (!(fps > 0)) return com::E_INVALIDARG;
    std::lock_guard lock(shared_->lock);
    outputFps_ = fps;
    return com::S_OK;
  }

  HRESULT GetOutputFPS(double* fps) override {
    if (!fps) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *fps = outputFps_ > 0 ? outputFps_ : shared_->defaultFps;
    return com::S_OK;
  }

  HRESULT SetPreviewMode(BOOL preview) override {
    std::lock_guard lock(shared_->lock);
    preview_ = preview != FALSE;
    return com::S_OK;
  }

  HRESULT GetPreviewMode(BOOL* preview) override {
    if (!preview) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *preview = preview_ ? TRUE : FALSE;
    return com::S_OK;
  }

  // IAMTimelineComp ----------------------------------------------------------

  HRESULT VTrackInsBefore(IAMTimelineObj* track, LONG priority) override {
    if (!track) return com::E_POINTER;
    TimelineNode* node = From(track);
    // kind_ and shared_ never change, so they are checked before taking the lock; a node from
    // another timeline, or the composition itself, is rejected.
    if (!node || node == this || node->shared_ != shared_) return com::E_INVALIDARG;
    if (node->kind_ != TIMELINE_MAJOR_TYPE_TRACK && node->kind_ != TIMELINE_MAJOR_TYPE_COMPOSITE) {
      return com::E_INVALIDARG;
    }
    std::lock_guard lock(shared_->lock);
    // A node already placed under any parent cannot be inserted again, which also keeps one track
    // from appearing twice.
    if (node->parent_) return com::E_INVALIDARG;
    const auto count = static_cast<LONG>(children_.size());
    if (priority < -1) return com::E_INVALIDARG;
    // Priority -1, or any value at or past the end, appends: with 2 children, priority 5 inserts
    // at index 2, while priority 0 inserts in front and raises every existing child's priority by
    // one.
    const LONG at = (priority == -1 || priority > count) ? count : priority;
    children_.insert(children_.begin() + at, com::ComPtr<IAMTimelineObj>(track));
    node->parent_ = this;
    return com::S_OK;
  }

  HRESULT VTrackGetCount(LONG* count) override {
    if (!count) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *count = static_cast<LONG>(children_.size());
    return com::S_OK;
  }

  HRESULT GetVTrack(IAMTimelineObj** track, LONG priority) override {
    if (!track) return com::E_POINTER;
    *track = nullptr;
    std::lock_guard lock(shared_->lock);
    // Priorities are plain indices into children_, from 0 to count - 1.
    if (priority < 0 || priority >= static_cast<LONG>(children_.size())) return com::E_INVALIDARG;
    return children_[priority].CopyTo(track);
  }

  // IAMTimelineTrack ---------------------------------------------------------

  HRESULT SrcAdd(IAMTimelineObj* source) override {
    // Only unplaced source nodes of this same timeline are accepted, and they are kept in order of
    // start.
    return Place(source, TIMELINE_MAJOR_TYPE_SOURCE, &sources_);
  }

  HRESULT GetSourcesCount(LONG* count) override {
    if (!count) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *count = static_cast<LONG>(sources_.size());
    return com::S_OK;
  }

  HRESULT GetNextSrc(IAMTimelineObj** source, REFERENCE_TIME* time) override {
    return Next(sources_, source, time);
  }

  // IAMTimelineSrc -----------------------------------------------------------

  HRESULT GetMediaTimes(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *start = mediaStart_;
    *stop = mediaStop_;
    return com::S_OK;
  }

  HRESULT SetMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    if (start < 0 || stop < start) return com::E_INVALIDARG;
    std::lock_guard lock(shared_->lock);
    mediaStart_ = start;
    mediaStop_ = stop;
    return com::S_OK;
  }

  HRESULT SetMediaName(LPCWSTR name) override {
    if (!name) return com::E_POINTER;
    std::u16string copy(name);
    std::lock_guard lock(shared_->lock);
    mediaName_ = std::move(copy);
    return com::S_OK;
  }

  HRESULT GetMediaName(BSTR* name) override {
    if (!name) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *name = com::SysAllocString(mediaName_);
    return *name ? com::S_OK : com::E_OUTOFMEMORY;
  }

  HRESULT SetStretchMode(int mode) override {
    std::lock_guard lock(shared_->lock);
    stretchMode_ = mode;
    return com::S_OK;
  }

  HRESULT GetStretchMode(int* mode) override {
    if (!mode) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *mode = stretchMode_;
    return com::S_OK;
  }

  // IAMTimelineTransable -----------------------------------------------------

  HRESULT TransAdd(IAMTimelineObj* transition) override {
    return Place(transition, TIMELINE_MAJOR_TYPE_TRANSITION, &transitions_);
  }

  HRESULT TransGetCount(LONG* count) override {
    if (!count) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *count = static_cast<LONG>(transitions_.size());
    return com::S_OK;
  }

  HRESULT GetNextTrans(IAMTimelineObj** transition, REFERENCE_TIME* time) override {
    return Next(transitions_, transition, time);
  }

 private:
  using NodeList = std::vector<com::ComPtr<IAMTimelineObj>>;

  // Only these three kinds store their own start and stop; the others derive a span in
  // GetStartStop.
  bool HoldsTimes() const {
    return kind_ == TIMELINE_MAJOR_TYPE_SOURCE || kind_ == TIMELINE_MAJOR_TYPE_TRANSITION ||
           kind_ == TIMELINE_MAJOR_TYPE_EFFECT;
  }

  // Compares starts only, so members with equal starts are left in whatever order the sort already
  // found them.
  static bool StartsBefore(const com::ComPtr<IAMTimelineObj>& a, const com::ComPtr<IAMTimelineObj>& b) {
    return From(a.Get())->start_ < From(b.Get())->start_;
  }

  // Keeps a track's lists in order of start after a member's times changed;
  // under the lock.
  void Resort() {
    // stable_sort keeps members with equal starts in their current relative order.
    std::stable_sort(sources_.begin(), sources_.end(), StartsBefore);
    std::stable_sort(transitions_.begin(), transitions_.end(), StartsBefore);
  }

  HRESULT Place(IAMTimelineObj* object, TIMELINE_MAJOR_TYPE kind, NodeList* list) {
    if (!object) return com::E_POINTER;
    TimelineNode* node = From(object);
    // The node's kind must match the list, so a source passed to TransAdd is rejected.
    if (!node || node->shared_ != shared_ || node->kind_ != kind) return com::E_INVALIDARG;
    std::lock_guard lock(shared_->lock);
    if (node->parent_) return com::E_INVALIDARG;
    if (kind == TIMELINE_MAJOR_TYPE_TRANSITION) {
      for (const auto& other : *list) {
        const TimelineNode* o = From(other.Get());
        // Spans are half-open: next to an existing transition [10, 20), a new one [20, 30) is
        // placed while [15, 25) is rejected. Sources are not checked and may overlap.
        if (node->start_ < o->stop_ && o->start_ < node->stop_) return com::E_INVALIDARG;
      }
    }
    // After every member starting at or before it: equal starts keep the
    // order in which they were added.
    auto at = std::upper_bound(list->begin(), list->end(), node->start_,
                               [](REFERENCE_TIME start, const com::ComPtr<IAMTimelineObj>& member) {
                                 return start < From(member.Get())->start_;
                               });
    list->insert(at, com::ComPtr<IAMTimelineObj>(object));
    node->parent_ = this;
    return com::S_OK;
  }

  // Returns the first member, in start order, whose start is at or after *time, and moves *time to
  // that member's stop, so repeated calls skip members overlapping the previous one. Example:
  // sources [0,10), [5,15), [10,20) from time 0 yield the first, then at time 10 the third; once
  // none remains it returns S_FALSE with null.
  HRESULT Next(const NodeList& list, IAMTimelineObj** found, REFERENCE_TIME* time) {
    if (!found || !time) return com::E_POINTER;
    *found = nullptr;
    std::lock_guard lock(shared_->lock);
    for (const auto& member : list) {
      const TimelineNode* node = From(member.Get());
      if (node->start_ >= *time) {
        *time = node->stop_;
        return member.CopyTo(found);
      }
    }
    return com::S_FALSE;
  }

  const std::shared_ptr<TimelineShared> shared_;
  const TIMELINE_MAJOR_TYPE kind_;

  // Guarded by shared_->lock.
  TimelineNode* parent_ = nullptr;  // not counted
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  GUID subObject_{};
  NodeList children_;     // composition or group: tracks and compositions by priority
  NodeList sources_;      // track: by start
  NodeList transitions_;  // track: by start
  CMediaType mediaType_{};  // group
  double outputFps_ = 0;    // group; 0: the timeline's default
  bool preview_ = false;    // group
  REFERENCE_TIME mediaStart_ = 0;  // source
  REFERENCE_TIME mediaStop_ = 0;
  std::u16string mediaName_;
  int stretchMode_ = RESIZEF_STRETCH;
};

// The root object; it keeps its groups in the order they were added, which is the order GetGroup
// indexes.
class Timeline final : public CUnknown, public IAMTimeline {
 public:
  Timeline() : CUnknown("Timeline", nullptr), shared_(std::make_shared<TimelineShared>()) {
    // Uncounted, so the nodes do not keep the timeline alive; the destructor clears it.
    shared_->timeline = this;
  }

  ~Timeline() override {
    std::lock_guard lock(shared_->lock);
    shared_->timeline = nullptr;
  }

  DSHOW_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IAMTimeline::kIid) return GetInterface(static_cast<IAMTimeline*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CreateEmptyNode(IAMTimelineObj** node, TIMELINE_MAJOR_TYPE type) override {
    if (!node) return com::E_POINTER;
    *node = nullptr;
    if (!IsKnownKind(type)) return com::E_INVALIDARG;
    // The new node shares this timeline's TimelineShared, so it can only be placed into nodes of
    // this same timeline.
    auto* made = new (std::nothrow) TimelineNode(shared_, type);
    if (!made) return com::E_OUTOFMEMORY;
    return GetInterface(static_cast<IAMTimelineObj*>(made), reinterpret_cast<void**>(node));
  }

  HRESULT AddGroup(IAMTimelineObj* group) override {
    if (!group) return com::E_POINTER;
    TimelineNode* node = TimelineNode::From(group);
    // Only a group node made by this timeline is accepted.
    if (!node || node->Shared() != shared_ || node->Kind() != TIMELINE_MAJOR_TYPE_GROUP) {
      return com::E_INVALIDARG;
    }
    std::lock_guard lock(shared_->lock);
    // The same group cannot be added twice.
    for (const auto& g : groups_) {
      if (g.Get() == group) return com::E_INVALIDARG;
    }
    groups_.emplace_back(group);
    return com::S_OK;
  }

  HRESULT GetGroupCount(LONG* count) override {
    if (!count) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *count = static_cast<LONG>(groups_.size());
    return com::S_OK;
  }

  HRESULT GetGroup(IAMTimelineObj** group, LONG index) override {
    if (!group) return com::E_POINTER;
    *group = nullptr;
    std::lock_guard lock(shared_->lock);
    if (index < 0 || index >= static_cast<LONG>(groups_.size())) return com::E_INVALIDARG;
    return groups_[index].CopyTo(group);
  }

  HRESULT SetDefaultFPS(double fps) override {
    if (!(fps > 0)) return com::E_INVALIDARG;
    std::lock_guard lock(shared_->lock);
    shared_->defaultFps = fps;
    return com::S_OK;
  }

  HRESULT GetDefaultFPS(double* fps) override {
    if (!fps) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    *fps = shared_->defaultFps;
    return com::S_OK;
  }

  HRESULT GetDuration(REFERENCE_TIME* duration) override {
    if (!duration) return com::E_POINTER;
    std::lock_guard lock(shared_->lock);
    REFERENCE_TIME end = 0;
    // Each group contributes its End, so an empty timeline, or one whose groups hold nothing, has
    // duration 0.
    for (const auto& g : groups_) end = std::max(end, TimelineNode::From(g.Get())->End());
    *duration = end;
    return com::S_OK;
  }

 private:
  std::shared_ptr<TimelineShared> shared_;
  std::vector<com::ComPtr<IAMTimelineObj>> groups_;  // guarded by shared_->lock
};

}  // namespace

HRESULT CreateTimeline(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  // Aggregation is not supported.
  if (outer) return com::CLASS_E_NOAGGREGATION;
  auto* timeline = new (std::nothrow) Timeline();
  if (!timeline) return com::E_OUTOFMEMORY;
  // The temporary reference keeps the object alive across the query; releasing it afterwards
  // leaves only the reference the query handed out, so a failed query destroys the object.
  timeline->NonDelegatingAddRef();
  HRESULT hr = timeline->NonDelegatingQueryInterface(iid, object);
  timeline->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow
