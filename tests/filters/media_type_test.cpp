// Media types own their format block and held object.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com.h"
#include "platform/filters/guids.h"
#include "platform/filters/media_type.h"
#include "test_filters.h"

namespace {

using namespace dshow;

// An object that only counts its references.
struct Counted : IUnknown {
  // refs starts at 1 for the stack object's own reference, and Release never deletes, so the count
  // can be read after each copy, task copy, move and clear.
  ULONG refs = 1;
  HRESULT QueryInterface(com::REFIID, void** object) override {
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(MediaTypeTest, EmptyTypeHasNoFormatAndFixedSamplesOfSizeOne) {
  CMediaType type;
  EXPECT_TRUE(type.IsEmpty());
  EXPECT_EQ(type.majortype, GUID_NULL);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.Video(), nullptr);
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndCountTheHeldObject) {
  Counted held;
  CMediaType original = filters_test::Rgb24(320, 240);
  original.pUnk = &held;
  // This AddRef stands for the reference that original's pUnk holds, so the count is 2 before
  // copying: the copy makes it 3, the task-allocated copy 4, and deleting that copy brings it back
  // to 3.
  held.AddRef();

  CMediaType copy(original);
  EXPECT_NE(copy.pbFormat, original.pbFormat);
  ASSERT_EQ(copy.cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(std::memcmp(copy.pbFormat, original.pbFormat, copy.cbFormat), 0);
  EXPECT_EQ(held.refs, 3u);
  EXPECT_TRUE(IsEqualMediaType(copy, original));

  AM_MEDIA_TYPE* taskCopy = CreateMediaType(&copy);
  ASSERT_NE(taskCopy, nullptr);
  EXPECT_EQ(held.refs, 4u);
  DeleteMediaType(taskCopy);
  EXPECT_EQ(held.refs, 3u);

  CMediaType moved(std::move(copy));
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(held.refs, 3u) << "a move takes the reference along";
  // Clearing the two remaining holders releases one reference each, leaving only the initial one:
  // 3 - 2 = 1.
  moved.Clear();
  original.Clear();
  EXPECT_EQ(held.refs, 1u);
}

TEST(MediaTypeTest, VideoHeaderNeedsTheVideoInfoFormatAndAFullBlock) {
  CMediaType type = filters_test::Rgb24(64, 48);
  ASSERT_NE(type.Video(), nullptr);
  EXPECT_EQ(type.Video()->bmiHeader.biWidth, 64);
  // A 64-pixel row at 24 bits is 192 bytes, already a multiple of 4, so the image is 192 * 48 =
  // 9216 bytes with no row padding.
  EXPECT_EQ(type.Video()->bmiHeader.biSizeImage, 64u * 3 * 48);

  CMediaType shortBlock = type;
  // One byte short of a full VIDEOINFOHEADER is enough for VideoInfo to refuse the block, even
  // though formattype is still FORMAT_VideoInfo.
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  EXPECT_EQ(VideoInfo(shortBlock), nullptr);
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);

  CMediaType otherFormat = type;
  otherFormat.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(otherFormat.Video(), nullptr);
}

TEST(MediaTypeTest, PartialTypesMatchOnTheirNonNullParts) {
  const CMediaType rgb = filters_test::Rgb24(64, 48);
  struct Case {
    GUID major, sub, format;
    bool matches;
  };
  // A GUID_NULL part means any value, so only the non-null parts are compared with the RGB24 type;
  // for example, Video with RGB32 fails on the subtype alone.
  const Case cases[] = {
      {GUID_NULL, GUID_NULL, GUID_NULL, true},
      {MEDIATYPE_Video, GUID_NULL, GUID_NULL, true},
      {MEDIATYPE_Audio, GUID_NULL, GUID_NULL, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB32, GUID_NULL, false},
      {GUID_NULL, GUID_NULL, FORMAT_VideoInfo, true},
      {GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, false},
  };
  for (const Case& c : cases) {
    CMediaType partial;
    partial.majortype = c.major;
    partial.subtype = c.sub;
    partial.formattype = c.format;
    EXPECT_EQ(MatchesPartialType(rgb, partial), c.matches)
        << com::GuidToString(c.major) << " " << com::GuidToString(c.sub) << " "
        << com::GuidToString(c.format);
  }
  // This type has the same major type, subtype and format type as rgb, but its 32-wide header
  // differs in the format block, so a partial type that carries a block must match it too.
  CMediaType otherSize = filters_test::Rgb24(32, 48);
  EXPECT_FALSE(MatchesPartialType(rgb, otherSize)) << "a format block given must match";
}

}  // namespace
