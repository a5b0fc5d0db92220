// Stavrel.dll as an in-process COM server: its exports, what registration
// writes, creation through COM from the registry entry, streaming across the
// library boundary, and the regsvr32 tool. This program does not link the
// filter: everything of it comes from the library file.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/filters/filter_mapper.h"
#include "platform/filters/guids.h"
#include "platform/system/files.h"
#include "platform/system/library.h"
#include "platform/system/prefix.h"
#include "platform/system/process.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"
#include "support/temp_prefix.h"
#include "test_filters.h"

namespace {

using namespace dshow;
using namespace filters_test;

const GUID kStavrel = *com::GuidFromString("{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}");
const std::string kClassKey = "CLSID\\{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}";

// Resolves links and relative parts so paths can be compared with what registration writes; if
// realpath fails, the path comes back unchanged.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// The library loaded by hand, as the program's registration step does.
class Library {
 public:
  // The library is loaded once per fixture in the constructor. A failed load leaves module_ null,
  // which SetUp turns into a fatal assertion that reports the loader's error.
  Library() : module_(platform::LoadLibrary(STAVREL_LIBRARY)) {}
  ~Library() {
    if (module_) platform::FreeLibrary(module_);
  }
  bool Loaded() const { return module_ != nullptr; }
  HRESULT Register() { return Call<com::DllRegisterServerFn>("DllRegisterServer")(); }
  HRESULT Unregister() { return Call<com::DllRegisterServerFn>("DllUnregisterServer")(); }
  HRESULT CanUnloadNow() { return Call<com::DllCanUnloadNowFn>("DllCanUnloadNow")(); }
  HRESULT GetClassObject(const GUID& clsid, const IID& iid, void** object) {
    return Call<com::DllGetClassObjectFn>("DllGetClassObject")(clsid, iid, object);
  }

 private:
  // Looks the export up again on every call. A missing export records a nonfatal failure that
  // names it, and returns whatever GetProcAddress gave.
  template <class Fn>
  Fn Call(const char* name) {
    auto fn = reinterpret_cast<Fn>(platform::GetProcAddress(module_, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  platform::HMODULE module_;
};

class StavrelServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.Loaded()) << platform::LastLibraryError(); }

  // Members are built in declaration order and destroyed in reverse, so prefix_ exists before the
  // library loads and is torn down only after the library is freed.
  testing_support::TempPrefix prefix_;
  Library library_;
};

// Returns distinct placeholder texts for a missing key and a missing value, so a failed comparison
// shows which lookup failed rather than an empty string.
std::u16string StringValue(const std::string& key, const std::string& name) {
  platform::RegKey k;
  std::u16string text;
  if (k.Open(platform::HKEY_CLASSES_ROOT, key) != platform::ERROR_SUCCESS) return u"<no key>";
  if (k.QueryString(name, &text) != platform::ERROR_SUCCESS) return u"<no value>";
  return text;
}

// Instances in the DirectShow filter category whose "CLSID" is Stavrel's.
std::vector<std::string> StavrelInstances() {
  std::vector<std::string> found, names;
  platform::RegKey category;
  if (category.Open(platform::HKEY_CLASSES_ROOT, FilterCategoryKey(CLSID_LegacyAmFilterCategory)) !=
      platform::ERROR_SUCCESS) {
    // A missing category key yields an empty list, so the unregistration checks also pass when the
    // whole category is gone.
    return found;
  }
  category.EnumSubKeys(&names);
  for (const std::string& name : names) {
    // Matching is on the text of each instance's CLSID value, so an instance counts whatever its
    // subkey name is.
    if (StringValue(FilterCategoryKey(CLSID_LegacyAmFilterCategory) + "\\" + name, "CLSID") ==
        u"{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}") {
      found.push_back(name);
    }
  }
  return found;
}

bool KeyExists(const std::string& key) {
  platform::RegKey k;
  return k.Open(platform::HKEY_CLASSES_ROOT, key) == platform::ERROR_SUCCESS;
}

TEST_F(StavrelServerTest, RegistrationWritesTheClassKeysAndTheFilterEntry) {
  // Each later check reads what this one call wrote; the fixture's prefix starts without these
  // keys, as the unregistration test asserts.
  ASSERT_EQ(library_.Register(), com::S_OK);
  EXPECT_EQ(StringValue(kClassKey, ""), u"StavrelFilter");
  EXPECT_EQ(StringValue(kClassKey + "\\InprocServer32", ""),
            platform::Utf8ToUtf16(RealPath(STAVREL_LIBRARY)));
  EXPECT_EQ(StringValue(kClassKey + "\\InprocServer32", "ThreadingModel"), u"Both");

  const std::vector<std::string> instances = StavrelInstances();
  ASSERT_EQ(instances.size(), 1u);
  const std::string key = FilterCategoryKey(CLSID_LegacyAmFilterCategory) + "\\" + instances[0];
  EXPECT_EQ(StringValue(key, "FriendlyName"), u"Stavrel");
  platform::RegKey k;
  ASSERT_EQ(k.Open(platform::HKEY_CLASSES_ROOT, key), platform::ERROR_SUCCESS);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(k.QueryValue("FilterData", &type, &data), platform::ERROR_SUCCESS);
  RegisteredFilter filter;
  // FilterData is a binary blob; it is decoded here and its merit, pins and media types are
  // checked field by field.
  ASSERT_TRUE(DecodeFilterData(data, &filter));
  EXPECT_EQ(filter.merit, 0x200000u);
  ASSERT_EQ(filter.pins.size(), 2u);
  const char16_t* names[] = {u"Input", u"Output"};
  // Index 0 must be the input pin and index 1 the output pin, so pin.output is expected true only
  // when i is 1.
  for (int i = 0; i < 2; ++i) {
    const RegisteredPin& pin = filter.pins[i];
    EXPECT_EQ(pin.name, names[i]);
    EXPECT_EQ(pin.output, i == 1);
    EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
    EXPECT_EQ(pin.connectsToFilter, GUID_NULL);
    EXPECT_TRUE(pin.connectsToPin.empty());
    ASSERT_EQ(pin.mediaTypes.size(), 1u);
    EXPECT_EQ(pin.mediaTypes[0], std::make_pair(MEDIATYPE_Video, GUID_NULL));
  }
}

TEST_F(StavrelServerTest, RegisteringTwiceLeavesOneAndUnregisteringRemovesAll) {
  ASSERT_EQ(library_.Register(), com::S_OK);
  // The second call must succeed and still leave exactly one filter instance, so registration
  // replaces rather than adds.
  ASSERT_EQ(library_.Register(), com::S_OK);
  EXPECT_EQ(StavrelInstances().size(), 1u);

  ASSERT_EQ(library_.Unregister(), com::S_OK);
  EXPECT_TRUE(StavrelInstances().empty());
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists(kClassKey + "\\InprocServer32"));
}

TEST_F(StavrelServerTest, UnregisteringWhatWasNeverRegisteredSucceeds) {
  ASSERT_FALSE(KeyExists(kClassKey));
  EXPECT_EQ(library_.Unregister(), com::S_OK);
}

TEST_F(StavrelServerTest, AUserWithoutRightsGetsTheRegistryError) {
  // The prefix is created before rights are limited. Limiting is switched off before KeyExists
  // runs, so that read is made with full rights and shows nothing was left behind.
  platform::EnsurePrefix();
  testing_support::TempPrefix::SetLimited(true);
  EXPECT_EQ(library_.Register(), com::HRESULT_FROM_WIN32(platform::ERROR_ACCESS_DENIED));
  testing_support::TempPrefix::SetLimited(false);
  EXPECT_FALSE(KeyExists(kClassKey));
}

TEST_F(StavrelServerTest, ClassObjectAnswersAndUnloadFollowsLiveObjects) {
  ComPtr<com::IClassFactory> factory;
  const GUID other = *com::GuidFromString("{00000000-1111-2222-3333-444444444444}");
  // An unknown class ID must be refused with the given HRESULT before any factory exists, and
  // CanUnloadNow is expected to report S_OK at that point.
  EXPECT_EQ(library_.GetClassObject(other, com::IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.GetAddressOf())),
            com::MakeHresult(0x80040111));
  // A known class asked for an interface other than IClassFactory must give E_NOINTERFACE.
  EXPECT_EQ(library_.GetClassObject(kStavrel, IID_IBaseFilter, reinterpret_cast<void**>(factory.GetAddressOf())),
            com::E_NOINTERFACE);
  EXPECT_EQ(library_.CanUnloadNow(), com::S_OK);

  ASSERT_EQ(library_.GetClassObject(kStavrel, com::IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.GetAddressOf())),
            com::S_OK);
  ComPtr<IBaseFilter> filter;
  // Any non-null outer pointer asks for aggregation; the factory itself serves as one, and the
  // call must refuse with CLASS_E_NOAGGREGATION.
  IUnknown* someOuter = factory.Get();
  EXPECT_EQ(factory->CreateInstance(someOuter, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())),
            com::CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())),
            com::S_OK);
  // The factory is released first, so the only live object is the filter, and the S_FALSE that
  // follows comes from the filter alone.
  factory.Reset();
  EXPECT_EQ(library_.CanUnloadNow(), com::S_FALSE) << "a filter is alive";
  filter.Reset();
  EXPECT_EQ(library_.CanUnloadNow(), com::S_OK);
}

class StavrelThroughComTest : public StavrelServerTest {
 protected:
  void SetUp() override {
    StavrelServerTest::SetUp();
    // COM is initialised after the library check and released in TearDown. The ComPtr locals of
    // each test body are destroyed before TearDown runs, so no interface outlives CoUninitialize.
    ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
  }
  void TearDown() override { com::CoUninitialize(); }

  ComPtr<IBaseFilter> Create(HRESULT* hr) {
    ComPtr<IBaseFilter> filter;
    *hr = com::CoCreateInstance(kStavrel, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter.GetAddressOf()));
    return filter;
  }
};

TEST_F(StavrelThroughComTest, CoCreateInstanceLoadsTheRegisteredLibrary) {
  HRESULT hr = com::S_OK;
  // A ComPtr converts to false when empty, so this checks that a failed creation hands back no
  // object.
  EXPECT_FALSE(Create(&hr));
  EXPECT_EQ(hr, com::REGDB_E_CLASSNOTREG) << "not registered yet";

  ASSERT_EQ(library_.Register(), com::S_OK);
  ComPtr<IBaseFilter> filter = Create(&hr);
  ASSERT_EQ(hr, com::S_OK);
  // The first vtable entry is a code address inside whichever module made the object. ModulePath
  // maps it to a file, which shows that COM loaded the registered library and not code linked into
  // this program.
  void** vtable = *reinterpret_cast<void***>(filter.Get());
  EXPECT_EQ(platform::ModulePath(vtable[0]), RealPath(STAVREL_LIBRARY)) << "the code is the library's";
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), com::S_OK);
  EXPECT_EQ(clsid, kStavrel);
  ComPtr<IResize> resize;
  EXPECT_EQ(filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf())), com::S_OK);
}

TEST_F(StavrelThroughComTest, FramesCrossTheLibraryBoundary) {
  ASSERT_EQ(library_.Register(), com::S_OK);
  HRESULT hr = com::S_OK;
  ComPtr<IBaseFilter> filter = Create(&hr);
  ASSERT_EQ(hr, com::S_OK);
  ComPtr<IResize> resize;
  ASSERT_EQ(filter->QueryInterface(IID_IResize, reinterpret_cast<void**>(resize.GetAddressOf())), com::S_OK);
  // The filter is configured through IResize before it joins the graph, while the source still
  // offers 64 by 48 frames.
  const CMediaType requested = Rgb24(96, 72);
  ASSERT_EQ(resize->put_MediaType(&requested), com::S_OK);
  ASSERT_EQ(resize->put_Size(72, 96, 0), com::S_OK);

  auto graph = TestGraph::Create();
  auto source = TestSource::Create(Rgb24(64, 48));
  auto sink = TestSink::Create();
  graph->AddFilter(source.Get(), u"source");
  graph->AddFilter(filter.Get(), u"Stavrel");
  graph->AddFilter(sink.Get(), u"sink");
  ComPtr<IPin> in = FindPin(filter.Get(), PINDIR_INPUT);
  ComPtr<IPin> out = FindPin(filter.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(in && out);
  // Source to filter is connected first, then filter to sink, and only then does the graph run;
  // delivery needs both connections and a running graph.
  ASSERT_EQ(graph->ConnectDirect(source->Output(), in.Get(), nullptr), com::S_OK);
  ASSERT_EQ(graph->ConnectDirect(out.Get(), sink->Input(), nullptr), com::S_OK);
  ASSERT_EQ(graph->Run(), com::S_OK);

  ASSERT_EQ(source->DeliverUniform(0x42), com::S_OK);
  auto sample = sink->Take();
  ASSERT_TRUE(sample);
  BYTE* bytes = nullptr;
  ASSERT_EQ(sample->GetPointer(&bytes), com::S_OK);
  // A uniform 0x42 frame must come out uniform at the requested size: 96 × 72 pixels × 3 bytes of
  // RGB24 gives 20736 bytes, all 0x42.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sample->GetSize()), std::vector<uint8_t>(96 * 72 * 3, 0x42));
  sample.Reset();

  ASSERT_EQ(source->DeliverUniform(0x43), com::S_OK);
  sample = sink->Take();
  ASSERT_TRUE(sample);
  // While the sink still holds the second output sample, the source has no free buffer.
  EXPECT_EQ(source->FreeBuffers(), 0);
  sample.Reset();
  EXPECT_EQ(source->FreeBuffers(), 1) << "unread, its input went back at once";

  // The graph is stopped before its pins are disconnected.
  graph->Stop();
  graph->DisconnectAll();
}

// regsvr32 ---------------------------------------------------------------------

struct ToolRun {
  // Stays -1 when the tool did not start or overran the time limit.
  int exitCode = -1;
  std::string output;
};

// Runs the tool with a time limit; a run that overstays it is ended.
ToolRun Regsvr32(const std::vector<std::string>& arguments, const std::string& folder = "") {
  std::vector<std::string> argv{"regsvr32"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.workingFolder = folder;
  ToolRun run;
  auto process = platform::Process::Start(REGSVR32_PROGRAM, argv, options);
  if (!process) {
    ADD_FAILURE() << "regsvr32 did not start";
    return run;
  }
  // Waits at most 30000 ms. A run that overruns is terminated and its output is not read.
  if (!process->Wait(30000, &run.exitCode)) {
    process->Terminate();
    ADD_FAILURE() << "regsvr32 ran for more than 30 s";
    return run;
  }
  char buffer[4096];
  // Output is read only after the process has ended, in 4096-byte chunks until ReadOutput returns
  // zero or less.
  for (long n; (n = process->ReadOutput(buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  return run;
}

TEST_F(StavrelServerTest, Regsvr32ExitCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    bool registeredAfter;
  };
  // The cases run in order against one shared registry, so registeredAfter carries over from
  // earlier cases. "no library" expects true only because the case before it registered, and the
  // cases after it never unregister.
  const Case cases[] = {
      {"register silently", {"/s", STAVREL_LIBRARY}, 0, true},
      {"unregister silently", {"/u", "/s", STAVREL_LIBRARY}, 0, false},
      {"options in any case and with '-'", {"-S", STAVREL_LIBRARY}, 0, true},
      {"no library", {"/s"}, 1, true},
      {"an unknown option", {"/s", "/x", STAVREL_LIBRARY}, 1, true},
      {"a missing library", {"/s", "/nonexistent/Stavrel.dll"}, 3, true},
      {"a library without the entry point", {"/s", "/u", PROBE_LIBRARY}, 4, true},
      {"an entry point that fails", {"/s", PROBE_LIBRARY}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = Regsvr32(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Every case passes /s or -S, so each one must print nothing, the failures included.
    EXPECT_EQ(run.output, "") << "silent";
    EXPECT_EQ(KeyExists(kClassKey), c.registeredAfter);
  }
}

TEST_F(StavrelServerTest, Regsvr32ReportsUnlessSilentAndFindsABareNameInTheCurrentFolder) {
  ToolRun run = Regsvr32({STAVREL_LIBRARY});
  EXPECT_EQ(run.exitCode, 0);
  // STAVREL_LIBRARY must be a string literal, since it is joined to the text around it at compile
  // time.
  EXPECT_NE(run.output.find("DllRegisterServer in " STAVREL_LIBRARY " succeeded"), std::string::npos)
      << run.output;
  // Without /s the failing entry point is reported, with "failed" and the code 0x80004005 in the
  // output.
  run = Regsvr32({PROBE_LIBRARY});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_NE(run.output.find("failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("0x80004005"), std::string::npos) << run.output;

  // The library is unregistered first, so the check after the bare-name run sees only what that
  // run wrote.
  ASSERT_EQ(library_.Unregister(), com::S_OK);
  const std::string path = STAVREL_LIBRARY;
  // Splitting at the last '/' turns ".../Stavrel.dll" into its folder and "Stavrel.dll"; the tool
  // runs in that folder with the bare name and must still register the resolved full path.
  const std::string folder = path.substr(0, path.rfind('/'));
  run = Regsvr32({"/s", path.substr(path.rfind('/') + 1)}, folder);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(StringValue(kClassKey + "\\InprocServer32", ""), platform::Utf8ToUtf16(RealPath(path)))
      << "the full path is registered";
}

}  // namespace
