// The memory allocator and its samples: slot layout, the free list, waiting,
// commit and decommit, the return path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/filters/guids.h"
#include "platform/filters/media_sample.h"
#include "platform/filters/media_type.h"
#include "platform/filters/mem_allocator.h"

namespace {

using namespace dshow;
using com::ComPtr;
using namespace std::chrono_literals;

// Exposes the protected `Block()` and `BlockSize()` of `CMemAllocator`, so the tests can check
// where each sample buffer sits inside the single block the allocator commits.
class ProbeAllocator : public CMemAllocator {
 public:
  ProbeAllocator() : CMemAllocator("ProbeAllocator", nullptr, nullptr) {}
  BYTE* BlockStart() const { return Block(); }
  size_t BlockBytes() const { return BlockSize(); }
};

ComPtr<ProbeAllocator> NewAllocator() { return ComPtr<ProbeAllocator>(new ProbeAllocator()); }

// Fills `ALLOCATOR_PROPERTIES` in the order buffer count, buffer size, alignment, prefix.
// Alignment 1 and prefix 0 are the defaults. It returns only the `SetProperties` result and drops
// the `actual` values the allocator reports.
HRESULT Configure(IMemAllocator* allocator, LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  ALLOCATOR_PROPERTIES request{count, size, align, prefix}, actual{};
  return allocator->SetProperties(&request, &actual);
}

// Asks for a sample with no start or stop time. A failed `GetBuffer` is recorded by `EXPECT_EQ`,
// but the test goes on with an empty pointer instead of stopping here.
ComPtr<IMediaSample> Take(IMemAllocator* allocator, DWORD flags = 0) {
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, flags), com::S_OK);
  return sample;
}

// Returns `nullptr` after recording a failure if the sample refuses to give its buffer.
BYTE* Pointer(IMediaSample* sample) {
  BYTE* bytes = nullptr;
  EXPECT_EQ(sample->GetPointer(&bytes), com::S_OK);
  return bytes;
}

// `slot` is the expected number of bytes each sample takes in the block, with prefix and alignment
// padding included. So the block must be `slot * count` bytes and slot i's buffer starts at `i *
// slot + prefix`.
struct Layout {
  LONG count, size, align, prefix;
  size_t slot;
};

class SlotLayoutTest : public testing::TestWithParam<Layout> {};

// Takes every sample out of the allocator. The pointers are sorted first because the free list
// hands samples out in its own order, not slot order.
TEST_P(SlotLayoutTest, BuffersSitInOneBlockAtPrefixIntoAlignedSlots) {
  const Layout l = GetParam();
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), l.count, l.size, l.align, l.prefix), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  // For `Layout{3, 100, 64, 0, 128}` the block must be 3 * 128 = 384 bytes.
  EXPECT_EQ(allocator->BlockBytes(), l.slot * l.count);

  std::vector<ComPtr<IMediaSample>> samples;
  std::vector<BYTE*> buffers;
  for (LONG i = 0; i < l.count; ++i) {
    samples.push_back(Take(allocator.Get()));
    buffers.push_back(Pointer(samples.back().Get()));
    EXPECT_EQ(samples.back()->GetSize(), l.size);
  }
  std::sort(buffers.begin(), buffers.end());
  for (LONG i = 0; i < l.count; ++i) {
    // For `Layout{2, 101, 4, 3, 104}` the two buffers must sit at block + 3 and block + 107.
    EXPECT_EQ(buffers[i], allocator->BlockStart() + i * l.slot + l.prefix) << "slot " << i;
  }
  // All samples are released before `Decommit`, so the allocator gets every one back.
  samples.clear();
  EXPECT_EQ(allocator->Decommit(), com::S_OK);
}

// Worked slots: 230400 + 8 = 230408, rounded up to 16, gives 230416. 100 rounded up to 64 gives
// 128. 101 + 3 = 104 is already a multiple of 4. 7 + 5 = 12 needs no rounding.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SlotLayoutTest,
    testing::Values(Layout{1, 230400, 1, 0, 230400},   // one frame, no alignment
                    Layout{1, 230400, 16, 8, 230416},  // prefix rounds the slot up
                    Layout{2, 230400, 16, 8, 230416},  // each slot keeps the prefix
                    Layout{3, 100, 64, 0, 128},        // size rounded to the alignment
                    Layout{2, 101, 4, 3, 104},         // size + prefix already aligned
                    Layout{4, 7, 1, 5, 12}),           // no rounding at alignment 1
    [](const testing::TestParamInfo<Layout>& info) {
      const Layout& l = info.param;
      return "count" + std::to_string(l.count) + "_size" + std::to_string(l.size) + "_align" +
             std::to_string(l.align) + "_prefix" + std::to_string(l.prefix);
    });

TEST(MemAllocatorTest, RecommitWithUnchangedPropertiesKeepsSamplesAndBuffers) {
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 1, 230400), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  // A `Commit` on an already committed allocator still returns `S_OK`.
  ASSERT_EQ(allocator->Commit(), com::S_OK) << "a second Commit is no error";
  ComPtr<IMediaSample> first = Take(allocator.Get());
  // The raw pointers are kept so the sample and buffer can be compared by identity after `Reset`
  // gives the sample back to the allocator.
  IMediaSample* firstSample = first.Get();
  BYTE* firstBuffer = Pointer(firstSample);
  first.Reset();

  // After a `Decommit`/`Commit` cycle with the same properties, the very same sample object and
  // buffer must come back.
  ASSERT_EQ(allocator->Decommit(), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  ComPtr<IMediaSample> again = Take(allocator.Get());
  EXPECT_EQ(again.Get(), firstSample);
  EXPECT_EQ(Pointer(again.Get()), firstBuffer);
  again.Reset();

  // Changed properties rebuild the samples.
  ASSERT_EQ(allocator->Decommit(), com::S_OK);
  // `SetProperties` is accepted here because the allocator is decommitted. Compare the committed
  // case, which gets `VFW_E_ALREADY_COMMITTED`.
  ASSERT_EQ(Configure(allocator.Get(), 1, 1000), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  ComPtr<IMediaSample> rebuilt = Take(allocator.Get());
  EXPECT_EQ(rebuilt->GetSize(), 1000);
  // Size 1000 with alignment 1 and prefix 0 gives a 1000-byte slot, and one buffer gives a
  // 1000-byte block.
  EXPECT_EQ(allocator->BlockBytes(), 1000u);
}

// The free list behaves as a stack: whatever was pushed or returned last is handed out first.
TEST(MemAllocatorTest, FreeListHandsOutTheLastMadeOrReturnedSampleFirst) {
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 3, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  BYTE* const block = allocator->BlockStart();
  ComPtr<IMediaSample> slots[3];
  for (int i = 0; i < 3; ++i) {
    slots[i] = Take(allocator.Get());
    // The samples are pushed in slot order 0, 1, 2. So the first `Take` gets slot 2 (offset 128),
    // then 64, then 0.
    EXPECT_EQ(Pointer(slots[i].Get()), block + (2 - i) * 64) << "slots were pushed in order";
  }
  IMediaSample* first = slots[0].Get();
  IMediaSample* last = slots[2].Get();
  // Slot 0 is returned before slot 2, so slot 2 is on top of the list.
  slots[0].Reset();
  slots[2].Reset();
  ComPtr<IMediaSample> next = Take(allocator.Get());
  EXPECT_EQ(next.Get(), last) << "the latest return goes out first";
  next = Take(allocator.Get());
  EXPECT_EQ(next.Get(), first);
}

TEST(MemAllocatorTest, GetBufferWaitsForAReturnedSample) {
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 1, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  ComPtr<IMediaSample> held = Take(allocator.Get());
  IMediaSample* heldSample = held.Get();

  ComPtr<IMediaSample> none;
  // `AM_GBF_NOWAIT` makes `GetBuffer` fail with `VFW_E_TIMEOUT` at once while the only sample is
  // held.
  EXPECT_EQ(allocator->GetBuffer(none.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // `std::launch::async` forces a separate thread, so this `GetBuffer` can block while the test
  // thread goes on to release the held sample.
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    return std::make_pair(hr, sample);
  });
  // The 50 ms wait only checks that the waiter is still blocked. The 10 s wait below bounds how
  // long the test waits for the wake-up.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "no free sample yet";
  held.Reset();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  auto [hr, sample] = waiter.get();
  EXPECT_EQ(hr, com::S_OK);
  // The waiter must receive the same sample object that was just returned.
  EXPECT_EQ(sample, heldSample);
  // The raw pointer from `GetBuffer` carries a reference and is not wrapped in a `ComPtr`, so it
  // is released by hand.
  sample->Release();
}

TEST(MemAllocatorTest, DecommitWakesWaitersAndCompletesWhenTheLastSampleReturns) {
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 1, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  ComPtr<IMediaSample> held = Take(allocator.Get());

  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* sample = nullptr;
    return allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  // `Decommit` succeeds even with a sample still out. It wakes the blocked waiter, which gets
  // `VFW_E_NOT_COMMITTED` instead of a sample.
  ASSERT_EQ(allocator->Decommit(), com::S_OK);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);

  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  // Even when decommitted, the allocator refuses new properties while any sample is outstanding.
  // Once the last one is back it accepts them, and `GetFreeCount` reports the single sample as
  // free.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  held.Reset();
  EXPECT_EQ(allocator->SetProperties(&request, &actual), com::S_OK) << "all samples back";
  LONG free = 0;
  EXPECT_EQ(allocator->GetFreeCount(&free), com::S_OK);
  EXPECT_EQ(free, 1);
}

// Alignments 0 and 3 are refused by `SetProperties`, so `Commit` then finds no size set. Zero
// count or zero size pass `SetProperties` but are refused at `Commit`. A negative prefix and the
// two oversized requests pass `SetProperties` and fail `Commit` with `E_OUTOFMEMORY`.
TEST(MemAllocatorTest, RefusesBadPropertiesAndBuffersWhenNotCommitted) {
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT setProperties;
    HRESULT commit;
  };
  const Case cases[] = {
      {{1, 64, 0, 0}, VFW_E_BADALIGN, VFW_E_SIZENOTSET},
      {{1, 64, 3, 0}, VFW_E_BADALIGN, VFW_E_SIZENOTSET},
      {{0, 64, 1, 0}, com::S_OK, VFW_E_SIZENOTSET},
      {{1, 0, 1, 0}, com::S_OK, VFW_E_SIZENOTSET},
      {{1, 64, 1, -1}, com::S_OK, com::E_OUTOFMEMORY},
      {{2, 0x40000000, 1, 0}, com::S_OK, com::E_OUTOFMEMORY},  // 2^31 bytes: too large
      {{1, 0x7FFFFFF0, 16, 16}, com::S_OK, com::E_OUTOFMEMORY},  // slot overflows 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request.cBuffers << " x " << c.request.cbBuffer << " align "
                                    << c.request.cbAlign << " prefix " << c.request.cbPrefix);
    // A fresh allocator for each case, so a refused request never meets properties left over from
    // an earlier case.
    auto allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request = c.request, actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.setProperties);
    EXPECT_EQ(allocator->Commit(), c.commit);
    ComPtr<IMediaSample> sample;
    // Every case ends with a failed `Commit`, so `GetBuffer` must report the allocator as not
    // committed.
    EXPECT_EQ(allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  }

  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 1, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  // A committed allocator refuses new properties outright.
  EXPECT_EQ(Configure(allocator.Get(), 2, 64), VFW_E_ALREADY_COMMITTED);
}

TEST(MemAllocatorTest, ReturnedSampleStartsFreshAndSampleKeepsItsAllocator) {
  // `CUnknown::ObjectCount()` counts live objects. The baseline taken here lets the end of the
  // test prove that allocator and sample were both destroyed.
  const long objectsBefore = CUnknown::ObjectCount();
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 1, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);

  ComPtr<IMediaSample> sample = Take(allocator.Get());
  REFERENCE_TIME start = 10, end = 20;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(32);
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  sample->SetMediaType(&type);
  // The sample goes back to the free list with time, sync point, data length and media type all
  // set.
  sample.Reset();

  sample = Take(allocator.Get());
  // The next `Take` hands out the same single sample with every one of those cleared. `S_FALSE`
  // from `GetMediaType` means no type is attached.
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), com::S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 0);
  AM_MEDIA_TYPE* changed = nullptr;
  EXPECT_EQ(sample->GetMediaType(&changed), com::S_FALSE);

  // A sample in use holds its allocator; the allocator goes with the sample.
  allocator->Decommit();
  allocator.Reset();
  // With the test's allocator reference gone, the object count is still above the baseline,
  // because the held sample keeps its allocator alive.
  EXPECT_GT(CUnknown::ObjectCount(), objectsBefore);
  sample.Reset();
  // Releasing the sample frees it and its allocator together, back to the baseline.
  EXPECT_EQ(CUnknown::ObjectCount(), objectsBefore);
}

// `ReleaseBuffer` takes back only its own samples. One from another allocator and one built
// standalone are both refused with `E_INVALIDARG`, and a null sample gives `E_POINTER`.
TEST(MemAllocatorTest, ReleaseBufferRefusesSamplesOfOthers) {
  auto allocator = NewAllocator();
  auto other = NewAllocator();
  for (auto* a : {allocator.Get(), other.Get()}) {
    ASSERT_EQ(Configure(a, 1, 64), com::S_OK);
    ASSERT_EQ(a->Commit(), com::S_OK);
  }
  ComPtr<IMediaSample> foreign = Take(other.Get());
  EXPECT_EQ(allocator->ReleaseBuffer(foreign.Get()), com::E_INVALIDARG);
  BYTE buffer[16];
  // A sample over a stack buffer with no allocator behind it. The `AddRef` gives it the reference
  // that the `Release` below drops.
  auto* loose = new CMediaSample("loose", nullptr, nullptr, buffer, sizeof buffer);
  loose->AddRef();
  EXPECT_EQ(allocator->ReleaseBuffer(loose), com::E_INVALIDARG);
  loose->Release();
  EXPECT_EQ(allocator->ReleaseBuffer(nullptr), com::E_POINTER);
}

TEST(MemAllocatorTest, NotifiesEachReturn) {
  // Lives on the stack, so `AddRef` and `Release` return fixed counts and never delete it.
  // `QueryInterface` offers nothing.
  struct Counter : IMemAllocatorNotifyCallbackTemp {
    int calls = 0;
    HRESULT QueryInterface(com::REFIID, void** object) override {
      *object = nullptr;
      return com::E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT NotifyRelease() override {
      ++calls;
      return com::S_OK;
    }
  } counter;
  auto allocator = NewAllocator();
  ASSERT_EQ(Configure(allocator.Get(), 2, 64), com::S_OK);
  ASSERT_EQ(allocator->Commit(), com::S_OK);
  ASSERT_EQ(allocator->SetNotify(&counter), com::S_OK);
  // Each `Take` returns a temporary that is released at the end of its statement. So each of the
  // two samples is returned once, and each return must call `NotifyRelease`.
  Take(allocator.Get());
  Take(allocator.Get());
  EXPECT_EQ(counter.calls, 2);
  // Detaches the callback, so the allocator holds no pointer to the stack object once it goes out
  // of scope.
  allocator->SetNotify(nullptr);
}

TEST(MediaSampleTest, TimesFlagsAndLengthFollowTheirRules) {
  BYTE buffer[100];
  auto* sample = new CMediaSample("sample", nullptr, nullptr, buffer, sizeof buffer);
  sample->AddRef();
  REFERENCE_TIME start = 0, end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME s = 100;
  // With a start time and no stop time, `GetTime` returns `VFW_S_NO_STOP_TIME` and reports the
  // stop as start + 1, here 100 → 101.
  sample->SetTime(&s, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(end, 101);
  REFERENCE_TIME e = 200;
  sample->SetTime(&s, &e);
  EXPECT_EQ(sample->GetTime(&start, &end), com::S_OK);
  EXPECT_EQ(end, 200);
  // Passing both times as null clears them again.
  sample->SetTime(nullptr, nullptr);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

  // The data length must lie in 0..100, the buffer size. Both 101 and -1 are refused.
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(100), com::S_OK);

  sample->SetPreroll(TRUE);
  sample->SetDiscontinuity(TRUE);
  AM_SAMPLE2_PROPERTIES props{};
  // `GetProperties` reports the buffer, its size, the current length 100, and the preroll and
  // discontinuity flags as set above.
  ASSERT_EQ(sample->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), com::S_OK);
  EXPECT_EQ(props.pbBuffer, buffer);
  EXPECT_EQ(props.cbBuffer, 100);
  EXPECT_EQ(props.lActual, 100);
  EXPECT_EQ(props.dwSampleFlags, AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY);

  // The flags are replaced as a whole. The splice point makes the sample a sync point, and preroll
  // is cleared because it is not in the new set.
  props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  props.tStart = 5;
  props.tStop = 6;
  props.lActual = 50;
  ASSERT_EQ(sample->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), com::S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), com::S_OK);
  EXPECT_EQ(sample->IsPreroll(), com::S_FALSE);
  EXPECT_EQ(sample->GetTime(&start, &end), com::S_OK);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(sample->GetActualDataLength(), 50);
  // `SetProperties` may change times, flags and length, but not the buffer pointer.
  props.pbBuffer = buffer + 1;
  EXPECT_EQ(sample->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), com::E_INVALIDARG)
      << "the buffer cannot be exchanged";
  sample->Release();
}

}  // namespace
