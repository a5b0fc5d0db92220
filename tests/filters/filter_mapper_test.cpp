// The filter mapper: filter registrations by category in the registry.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/filters/filter_mapper.h"
#include "platform/filters/guids.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"
#include "support/temp_prefix.h"

namespace {

using namespace dshow;
using com::ComPtr;

const CLSID kFilter{0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const CLSID kCategory{0xCAFE0001, 0x0000, 0x0000, {1, 1, 1, 1, 1, 1, 1, 1}};
const CLSID kConnectsTo{0xCAFE0002, 0x0000, 0x0000, {2, 2, 2, 2, 2, 2, 2, 2}};

// The second video entry has a `GUID_NULL` subtype. The audio entry's null subtype pointer is
// stored as `GUID_NULL` too, as the decode check shows.
const REGPINTYPES kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                   {&MEDIATYPE_Video, &GUID_NULL}};
const REGPINTYPES kAudioType[] = {{&MEDIATYPE_Audio, nullptr}};
// Field order after the name: rendered, output, zero, many, then the connects-to filter and pin,
// then the media type count and array. So "In" is a zero-instance input, and "Out" is a rendered
// output that allows many instances.
const REGFILTERPINS kPins[] = {
    {u"In", FALSE, FALSE, TRUE, FALSE, nullptr, nullptr, 2, kVideoTypes},
    {u"Out", TRUE, TRUE, FALSE, TRUE, &kConnectsTo, u"Sink", 1, kAudioType},
};
// Version 1 data, normal merit, the two pins above.
const REGFILTER2 kDescription{1, MERIT_NORMAL, 2, kPins};

class FilterMapperTest : public testing::Test {
 protected:
  // `RegisterFilterClasses` must run before `CoCreateInstance` so the mapper's class can be found.
  void SetUp() override {
    ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
    RegisterFilterClasses();
    ASSERT_EQ(com::CoCreateInstance(CLSID_FilterMapper2, nullptr, com::CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper2, reinterpret_cast<void**>(mapper_.GetAddressOf())),
              com::S_OK);
  }
  // The mapper is released before `CoUninitialize`, while COM is still initialized.
  void TearDown() override {
    mapper_.Reset();
    com::CoUninitialize();
  }

  testing_support::TempPrefix prefix_;
  ComPtr<IFilterMapper2> mapper_;
};

// The registry stores the CLSID value as UTF-16 text, so the GUID string is converted before
// comparing.
std::u16string GuidText(const GUID& guid) { return platform::Utf8ToUtf16(com::GuidToString(guid)); }

TEST_F(FilterMapperTest, RegisterWritesNameClassAndDataUnderTheCategory) {
  ASSERT_EQ(mapper_->RegisterFilter(kFilter, u"Test Filter", nullptr, nullptr, nullptr, &kDescription),
            com::S_OK);
  platform::RegKey key;
  ASSERT_EQ(key.Open(platform::HKEY_CLASSES_ROOT,
                     "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                         com::GuidToString(kFilter)),
            platform::ERROR_SUCCESS)
      << "the default category, the class as instance name";
  std::u16string text;
  ASSERT_EQ(key.QueryString("FriendlyName", &text), platform::ERROR_SUCCESS);
  EXPECT_EQ(text, u"Test Filter");
  ASSERT_EQ(key.QueryString("CLSID", &text), platform::ERROR_SUCCESS);
  EXPECT_EQ(text, GuidText(kFilter));

  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue("FilterData", &type, &data), platform::ERROR_SUCCESS);
  EXPECT_EQ(type, platform::REG_BINARY);
  // The binary `FilterData` value decodes back to the merit, pins, flags and media types given in
  // `kDescription`.
  RegisteredFilter decoded;
  ASSERT_TRUE(DecodeFilterData(data, &decoded));
  EXPECT_EQ(decoded.merit, MERIT_NORMAL);
  ASSERT_EQ(decoded.pins.size(), 2u);
  const RegisteredPin& in = decoded.pins[0];
  EXPECT_EQ(in.name, u"In");
  EXPECT_FALSE(in.output);
  EXPECT_TRUE(in.zero);
  EXPECT_FALSE(in.rendered || in.many);
  EXPECT_EQ(in.connectsToFilter, GUID_NULL);
  ASSERT_EQ(in.mediaTypes.size(), 2u);
  EXPECT_EQ(in.mediaTypes[0], std::make_pair(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  EXPECT_EQ(in.mediaTypes[1], std::make_pair(MEDIATYPE_Video, GUID_NULL));
  const RegisteredPin& out = decoded.pins[1];
  EXPECT_TRUE(out.output && out.rendered && out.many);
  EXPECT_EQ(out.connectsToFilter, kConnectsTo);
  EXPECT_EQ(out.connectsToPin, u"Sink");
  ASSERT_EQ(out.mediaTypes.size(), 1u);
  EXPECT_EQ(out.mediaTypes[0], std::make_pair(MEDIATYPE_Audio, GUID_NULL));
}

TEST_F(FilterMapperTest, UnregisterRemovesTheEntryAndReportsAMissingOne) {
  // Removing a filter that was never registered reports `HRESULT_FILE_NOT_FOUND`, not success.
  EXPECT_EQ(mapper_->UnregisterFilter(nullptr, nullptr, kFilter), com::HRESULT_FILE_NOT_FOUND);
  ASSERT_EQ(mapper_->RegisterFilter(kFilter, u"Named", nullptr, &kCategory, u"Instance 1", &kDescription),
            com::S_OK);
  platform::RegKey key;
  EXPECT_EQ(key.Open(platform::HKEY_CLASSES_ROOT, FilterInstanceKey(kCategory, u"Instance 1")),
            platform::ERROR_SUCCESS);
  // A null category means the default category, so the instance registered under `kCategory` is
  // not found there.
  EXPECT_EQ(mapper_->UnregisterFilter(nullptr, u"Instance 1", kFilter), com::HRESULT_FILE_NOT_FOUND)
      << "another category";
  EXPECT_EQ(mapper_->UnregisterFilter(&kCategory, u"Instance 1", kFilter), com::S_OK);
  EXPECT_EQ(key.Open(platform::HKEY_CLASSES_ROOT, FilterInstanceKey(kCategory, u"Instance 1")),
            platform::ERROR_FILE_NOT_FOUND);
}

// Instance names with a backslash, a parent path, or nothing at all are refused by both register
// and unregister. Nothing may appear under the default category afterwards, and version 2 data is
// refused as well.
TEST_F(FilterMapperTest, InstanceNamesCannotReachOtherKeys) {
  for (const char16_t* name : {u"..\\..\\CLSID", u"a\\b", u"\\", u""}) {
    EXPECT_EQ(mapper_->RegisterFilter(kFilter, u"Evil", nullptr, nullptr, name, &kDescription),
              com::E_INVALIDARG);
    EXPECT_EQ(mapper_->UnregisterFilter(nullptr, name, kFilter), com::E_INVALIDARG);
  }
  platform::RegKey key;
  std::vector<std::string> names;
  if (key.Open(platform::HKEY_CLASSES_ROOT, FilterCategoryKey(CLSID_LegacyAmFilterCategory)) ==
      platform::ERROR_SUCCESS) {
    key.EnumSubKeys(&names);
  }
  EXPECT_TRUE(names.empty()) << "nothing written";
  const REGFILTER2 version2{2, MERIT_NORMAL, 0, nullptr};
  EXPECT_EQ(mapper_->RegisterFilter(kFilter, u"V2", nullptr, nullptr, nullptr, &version2),
            com::E_INVALIDARG);
}

// Every proper prefix of a valid encoding must fail to decode, as must one trailing byte.
TEST(FilterDataTest, RefusesEveryTruncationAndForgedCounts) {
  const std::vector<uint8_t> data = EncodeFilterData(kDescription);
  RegisteredFilter decoded;
  ASSERT_TRUE(DecodeFilterData(data, &decoded));
  for (size_t length = 0; length < data.size(); ++length) {
    std::vector<uint8_t> cut(data.begin(), data.begin() + length);
    EXPECT_FALSE(DecodeFilterData(cut, &decoded)) << "cut at " << length;
  }
  std::vector<uint8_t> longer = data;
  longer.push_back(0);
  EXPECT_FALSE(DecodeFilterData(longer, &decoded)) << "trailing bytes";

  std::vector<uint8_t> forged = data;
  // Bytes 8 to 11 hold the pin count. A count that large cannot fit in the data and must be
  // refused.
  forged[8] = forged[9] = forged[10] = forged[11] = 0xFF;  // pin count 2^32 - 1
  EXPECT_FALSE(DecodeFilterData(forged, &decoded));
  forged = data;
  // The first byte holds the version. Only version 1 decodes.
  forged[0] = 2;
  EXPECT_FALSE(DecodeFilterData(forged, &decoded)) << "another version";
}

}  // namespace
