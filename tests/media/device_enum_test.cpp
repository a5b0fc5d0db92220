// The compressor entries of the registry and the device enumerator over
// them: the first-use entries, listing, property bags, binding, and the
// entries that cannot be bound.
#include "media_fixture.h"
#include "media_sources.h"
#include "platform/filters/media_type.h"
#include "platform/media/compressor_setup.h"
#include "platform/system/text.h"

namespace media_test {
namespace {

using namespace dshow;
using com::ComPtr;

// Fixture whose helpers each create a fresh system device enumerator, so every listing or lookup
// shows the registry as it stands at the moment of the call.
class DeviceEnumTest : public MediaTest {
 protected:
  // The friendly names the enumerator lists for a category, in its order.
  std::vector<std::string> Listed(const GUID& category, HRESULT* result = nullptr) {
    std::vector<std::string> names;
    auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> monikers;
    // For a category with no entries, or one the enumerator does not keep, this returns S_FALSE
    // and leaves the enumerator null. The result is handed to the caller before that check, so a
    // test can assert on S_FALSE itself.
    HRESULT hr = devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0);
    if (result) *result = hr;
    if (hr != com::S_OK) {
      EXPECT_FALSE(monikers);
      return names;
    }
    // Starts the enumeration at the first moniker.
    monikers->Reset();
    for (;;) {
      ComPtr<IMoniker> moniker;
      ULONG fetched = 0;
      // Monikers are fetched one at a time. The loop stops at the first result other than S_OK,
      // which is S_FALSE at the end of the list.
      if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != com::S_OK) break;
      // Names are kept in enumerator order, so tests that compare whole vectors also check the
      // order.
      names.push_back(Property(moniker.Get(), u"FriendlyName"));
    }
    return names;
  }

  // Binds the moniker's property bag and reads one value as text. Any read failure becomes the
  // literal "<unreadable>", so a missing property shows up as a mismatched string instead of a
  // crash.
  static std::string Property(IMoniker* moniker, const char16_t* name) {
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), com::S_OK);
    VARIANT value;
    com::VariantInit(&value);
    // Setting the type before Read asks the bag for a string value.
    value.vt = com::VT_BSTR;
    if (com::FAILED(bag->Read(name, &value, nullptr))) return "<unreadable>";
    std::string text = platform::Utf16ToUtf8(value.bstrVal);
    // Frees the BSTR only after it has been converted to UTF-8.
    com::VariantClear(&value);
    return text;
  }

  // Returns the first moniker whose friendly name matches, or null when the category has no
  // enumerator or the list runs out without a match.
  ComPtr<IMoniker> Find(const GUID& category, const std::string& friendlyName) {
    auto devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0) != com::S_OK) return nullptr;
    for (;;) {
      ComPtr<IMoniker> moniker;
      ULONG fetched = 0;
      if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != com::S_OK) return nullptr;
      // A plain std::string comparison, so any difference in case or spelling is a miss; the test
      // at 113 relies on this.
      if (Property(moniker.Get(), u"FriendlyName") == friendlyName) return moniker;
    }
  }
};

TEST_F(DeviceEnumTest, FirstUseRegistersTheBuiltInCompressorsThisBuildCanEncode) {
  std::vector<std::string> video;
  for (const char* name : {"Cinepak Codec by Radius", "Microsoft MPEG-4 Video Codec V2",
                           "Microsoft MPEG-4 Video Codec V3", "Microsoft Video 1"}) {
    video.push_back(name);
  }
  // The four built-in video entries each appear once, in the order the registry holds them;
  // reordering them here fails the test.
  EXPECT_EQ(Listed(CLSID_VideoCompressorCategory), video) << "each once, in the registry's order";
  EXPECT_EQ(Listed(CLSID_AudioCompressorCategory), std::vector<std::string>{"MPEG Layer-3"});

  // ListCompressors reads the registry entries directly, with their encoder, code and filter
  // class. Index 2 is V3, matching the listing order above.
  auto entries = ListCompressors(CLSID_VideoCompressorCategory);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].friendlyName, "Microsoft MPEG-4 Video Codec V3");
  EXPECT_EQ(entries[2].encoder, "msmpeg4");
  EXPECT_EQ(entries[2].fourCC, "MP43");
  EXPECT_EQ(entries[2].filterClass, CLSID_VideoCompressor);

  ComPtr<IMoniker> mp3 = Find(CLSID_AudioCompressorCategory, "MPEG Layer-3");
  ASSERT_TRUE(mp3);
  EXPECT_EQ(Property(mp3.Get(), u"Encoder"), "libmp3lame");
  // The audio entry stores its code as hexadecimal text, where the video entries use four letters.
  EXPECT_EQ(Property(mp3.Get(), u"FourCC"), "0x0055");
  EXPECT_EQ(Property(mp3.Get(), u"CLSID"), com::GuidToString(CLSID_AudioCompressor));
  ComPtr<IPropertyBag> bag;
  mp3->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag));
  VARIANT value;
  com::VariantInit(&value);
  // Reading a name the bag does not hold returns E_INVALIDARG. Property would turn this into
  // "<unreadable>", so the bag is read directly here.
  EXPECT_EQ(bag->Read(u"Colour", &value, nullptr), com::E_INVALIDARG);

  // A category the enumerator does not keep.
  HRESULT hr = com::E_FAIL;
  // hr starts as E_FAIL so the check below shows that Listed actually wrote S_FALSE into it.
  EXPECT_TRUE(Listed(CLSID_LegacyAmFilterCategory, &hr).empty());
  EXPECT_EQ(hr, com::S_FALSE);
}

TEST_F(DeviceEnumTest, ListsWhatInstallersAddAndHonoursARemovedEntry) {
  // Adds an entry the way an installer would, for a compressor outside the built-in set.
  ASSERT_EQ(RegisterCompressor(CLSID_VideoCompressorCategory,
                               {"XviD MPEG-4 Codec", CLSID_VideoCompressor, "libxvid", "XVID"}),
            com::S_OK);
  // A friendly name containing a backslash is refused.
  EXPECT_EQ(RegisterCompressor(CLSID_VideoCompressorCategory, {"A\\B", CLSID_VideoCompressor, "mpeg4", "FMP4"}),
            com::E_INVALIDARG);
  ASSERT_EQ(UnregisterCompressor(CLSID_VideoCompressorCategory, "Cinepak Codec by Radius"), com::S_OK);
  // Removing the same entry a second time returns S_FALSE: there is nothing left to remove.
  EXPECT_EQ(UnregisterCompressor(CLSID_VideoCompressorCategory, "Cinepak Codec by Radius"), com::S_FALSE);
  // Running the first-use registration again neither restores the removed Cinepak entry nor
  // duplicates the others. The installer-added entry comes after the built-ins.
  RegisterBuiltinCompressors();  // a later start of the program
  const std::vector<std::string> expected = {"Microsoft MPEG-4 Video Codec V2", "Microsoft MPEG-4 Video Codec V3",
                                             "Microsoft Video 1", "XviD MPEG-4 Codec"};
  EXPECT_EQ(Listed(CLSID_VideoCompressorCategory), expected);

  // The friendly name is matched whole and case-sensitively by the callers;
  // the enumerator hands it out exactly as registered.
  EXPECT_FALSE(Find(CLSID_VideoCompressorCategory, "xvid mpeg-4 codec"));

  ASSERT_EQ(UnregisterCompressor(CLSID_AudioCompressorCategory, "MPEG Layer-3"), com::S_OK);
  HRESULT hr = com::E_FAIL;
  EXPECT_TRUE(Listed(CLSID_AudioCompressorCategory, &hr).empty());
  // Removing the only audio entry empties the category, so the enumerator reports S_FALSE exactly
  // as it does for a category it never kept.
  EXPECT_EQ(hr, com::S_FALSE) << "an empty category has no enumerator";
}

TEST_F(DeviceEnumTest, BindingMakesAConfiguredCompressorOrFailsCleanly) {
  // A bound video compressor takes RGB24 and offers its four-character code.
  {
    ComPtr<IMoniker> moniker = Find(CLSID_VideoCompressorCategory, "Microsoft MPEG-4 Video Codec V2");
    ASSERT_TRUE(moniker);
    ComPtr<IBaseFilter> filter;
    // Binding creates the filter for the entry's class and configures it from the entry's
    // properties.
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)), com::S_OK);
    auto source = PushSource::MovingStrip(32, 24, 1);
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    graph->AddFilter(source.Get(), u"Source");
    graph->AddFilter(filter.Get(), u"Compressor");
    // A null media type lets the two pins agree on a type between themselves.
    ASSERT_EQ(graph->ConnectDirect(source->Output(), Pin(filter.Get(), PINDIR_INPUT).Get(), nullptr), com::S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(Pin(filter.Get(), PINDIR_OUTPUT)->EnumMediaTypes(types.GetAddressOf()), com::S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(1, &offered, &fetched), com::S_OK);
    // The V2 entry's code MP42 becomes both the output subtype and the bitmap compression below.
    EXPECT_EQ(offered->subtype, FourCCSubtype(MakeFourCC('M', 'P', '4', '2')));
    ASSERT_NE(VideoInfo(*offered), nullptr);
    EXPECT_EQ(VideoInfo(*offered)->bmiHeader.biCompression, MakeFourCC('M', 'P', '4', '2'));
    // The width of 32 carries over from the 32x24 source.
    EXPECT_EQ(VideoInfo(*offered)->bmiHeader.biWidth, 32);
    // Frees the type that the media-type enumerator allocated.
    DeleteMediaType(offered);
  }

  struct Case {
    const char* what;
    CompressorEntry entry;
    HRESULT expected;
  };
  // A class identifier that no filter is registered under.
  const GUID unknownClass{0x7E57C0DE, 0x0099, 0x0099, {9, 9, 9, 9, 9, 9, 9, 9}};
  const Case cases[] = {
      {"an encoder this build lacks", {"Intel Indeo(R) Video R3.2", CLSID_VideoCompressor, "indeo3", "IV32"},
       kEncoderMissing},
      {"an audio encoder for video", {"Odd Video", CLSID_VideoCompressor, "libmp3lame", "ODDV"}, kEncoderMissing},
      {"a class nobody registered", {"Ghost Codec", unknownClass, "mpeg4", "GHST"}, com::REGDB_E_CLASSNOTREG},
      {"a malformed four-character code", {"Short Code", CLSID_VideoCompressor, "mpeg4", "MP4"}, com::E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registration accepts every one of these entries; each fault only shows up when the entry is
    // bound.
    ASSERT_EQ(RegisterCompressor(CLSID_VideoCompressorCategory, c.entry), com::S_OK);
    ComPtr<IMoniker> moniker = Find(CLSID_VideoCompressorCategory, c.entry.friendlyName);
    ASSERT_TRUE(moniker) << "listed even so";
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)), c.expected);
    // Each failed bind leaves the out-pointer null.
    EXPECT_FALSE(filter);
  }
}

TEST_F(DeviceEnumTest, TheBuiltInEntriesAreWrittenEvenForALimitedUser) {
  {
    // The prefix is fresh, so the first-use registration below really writes the built-in entries.
    testing_support::TempPrefix fresh;  // a prefix of its own, not yet used
    testing_support::TempPrefix::SetLimited(true);
    RegisterBuiltinCompressors();
    EXPECT_EQ(ListCompressors(CLSID_VideoCompressorCategory).size(), 4u);
    // A limited user still gets the built-in entries, but an installer-style registration is
    // refused with E_ACCESSDENIED.
    EXPECT_EQ(RegisterCompressor(CLSID_VideoCompressorCategory, {"X", CLSID_VideoCompressor, "mpeg4", "FMP4"}),
              com::E_ACCESSDENIED)
        << "what an installer adds needs the rights an installer has";
    // The limited flag is cleared before the block ends, so later code runs with full rights.
    testing_support::TempPrefix::SetLimited(false);
  }
  // Back to the test's own prefix (and its registry connection).
  ::setenv("QUENLAY_PREFIX", prefix_.Prefix().c_str(), 1);
  // One audio entry again shows that the test's own registry, with its MP3 entry, is the one in
  // use after the restore.
  EXPECT_EQ(ListCompressors(CLSID_AudioCompressorCategory).size(), 1u);
}

}  // namespace
}  // namespace media_test
