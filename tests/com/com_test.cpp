/*
 * Checks the COM runtime from the outside: GUID text parsing and printing, HRESULT mapping,
 * per-thread initialisation counts, creating classes from libraries registered under
 * InprocServer32, and the unloading of those libraries by CoFreeUnusedLibraries and
 * CoFreeUnusedLibrariesEx. The ComTest fixture gives each test its own TempPrefix, initialises COM
 * once in SetUp and expects one CoUninitialize in TearDown to bring the count back to zero, so a
 * test that initialises again must balance it. RegisterServer writes a library's path and
 * ThreadingModel, and LibraryLoaded looks for the test server without loading it. Further cases
 * cover error codes for broken registrations, a library held loaded while DllGetClassObject runs,
 * concurrent creation and freeing, built-in classes taking precedence, and the descriptors a
 * registry-using library releases when unloaded.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/system/registry.h"
#include "platform/system/text.h"
#include "support/temp_prefix.h"
#include "test_server.h"

namespace {

using namespace com;

TEST(GuidTest, ParseAndPrintTheBracedForm) {
  const char* text = "{D781FD6A-DBF5-4E25-BA0E-AEF70729C491}";
  auto guid = GuidFromString(text);
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->Data1, 0xD781FD6Au);
  EXPECT_EQ(guid->Data2, 0xDBF5);
  EXPECT_EQ(guid->Data3, 0x4E25);
  EXPECT_EQ(guid->Data4[0], 0xBA);
  EXPECT_EQ(guid->Data4[7], 0x91);
  EXPECT_EQ(GuidToString(*guid), text);
  EXPECT_EQ(GuidFromString("{d781fd6a-dbf5-4e25-ba0e-aef70729c491}"), guid) << "either case parses";
  EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");

  // These are, in order: empty, unbraced, one digit short, one digit too many, a hyphen replaced,
  // a non-hex digit, and a missing closing brace.
  for (const char* bad : {"", "D781FD6A-DBF5-4E25-BA0E-AEF70729C491", "{D781FD6A-DBF5-4E25-BA0E-AEF70729C49}",
                          "{D781FD6A-DBF5-4E25-BA0E-AEF70729C4911}", "{D781FD6ADDBF5-4E25-BA0E-AEF70729C491}",
                          "{G781FD6A-DBF5-4E25-BA0E-AEF70729C491}", "{D781FD6A-DBF5-4E25-BA0E-AEF70729C491"})
    EXPECT_FALSE(GuidFromString(bad)) << bad;
}

TEST(HresultTest, Win32ErrorsMapIntoTheWin32Facility) {
  // Code 2 lands in facility 7 with the failure bit set, giving 0x80070002; 0 maps to S_OK, not to
  // a failure.
  EXPECT_EQ(HRESULT_FROM_WIN32(2), MakeHresult(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_TRUE(FAILED(CLASS_E_CLASSNOTAVAILABLE));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

class ComTest : public ::testing::Test {
 protected:
  testing_support::TempPrefix prefix;
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    CoUninitialize();
    EXPECT_FALSE(IsComInitialized());
  }
  static void RegisterServer(const CLSID& clsid, const std::string& path) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32"),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("", platform::Utf8ToUtf16(path)), platform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("ThreadingModel", u"Both"), platform::ERROR_SUCCESS);
  }
  static bool LibraryLoaded() {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, and that handle carries
    // a reference of its own, so it is closed again at once.
    void* handle = ::dlopen(TEST_SERVER, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  }
};

TEST_F(ComTest, InitialisationIsCountedPerThread) {
  // A second CoInitialize on the same thread returns S_FALSE but still counts, so one
  // CoUninitialize leaves the thread initialised.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  EXPECT_TRUE(IsComInitialized());
  std::thread([] {
    EXPECT_FALSE(IsComInitialized());
    ComPtr<ITestCounter> counter;
    // A new thread starts uninitialised, whatever the main thread's count is.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)),
              CO_E_NOTINITIALIZED);
  }).join();
}

TEST_F(ComTest, CreatesARegisteredClassFromItsLibraryAndUnloadsItWhenUnused) {
  RegisterServer(CLSID_TestCounter, TEST_SERVER);
  ASSERT_FALSE(LibraryLoaded());
  {
    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), S_OK);
    EXPECT_EQ(counter->Next(), 1);
    EXPECT_EQ(counter->Next(), 2);
    EXPECT_TRUE(LibraryLoaded());

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(counter.As(&unknown), S_OK);
    ComPtr<IClassFactory> notThere;
    EXPECT_EQ(counter.As(&notThere), E_NOINTERFACE);
    EXPECT_FALSE(notThere);

    // With a live object the library reports that it is in use, so even a zero delay keeps it
    // loaded.
    CoFreeUnusedLibrariesEx(0);
    EXPECT_TRUE(LibraryLoaded()) << "an object of the library is alive";
  }
  // Unused now, but a library goes only once it has stayed unused for the delay.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(LibraryLoaded());
  CoFreeUnusedLibrariesEx(60 * 60 * 1000);
  EXPECT_TRUE(LibraryLoaded());
  CoFreeUnusedLibrariesEx(0);
  EXPECT_FALSE(LibraryLoaded());
}

TEST_F(ComTest, UnknownClassesAndBrokenRegistrations) {
  ComPtr<ITestCounter> counter;
  // No registration at all gives REGDB_E_CLASSNOTREG, before any library is looked at.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)),
            REGDB_E_CLASSNOTREG);
  const struct {
    const CLSID* clsid;
    const char* library;
    HRESULT expected;
    const char* what;
  } cases[] = {
      {&CLSID_NotServed, TEST_SERVER, CLASS_E_CLASSNOTAVAILABLE, "the library does not serve that class"},
      {&CLSID_TestCounter, "/nonexistent/server.so", CO_E_DLLNOTFOUND, "no such library"},
      {&CLSID_TestCounter, NO_ENTRY_LIBRARY, CO_E_ERRORINDLL, "a library without DllGetClassObject"},
      {&CLSID_NoFactory, TEST_SERVER, CO_E_ERRORINDLL, "DllGetClassObject succeeds without a factory"},
      {&CLSID_NoObject, TEST_SERVER, CO_E_ERRORINDLL, "CreateInstance succeeds without an object"},
  };
  for (const auto& c : cases) {
    RegisterServer(*c.clsid, c.library);
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), c.expected)
        << c.what;
    // Each failing call must also leave the out pointer empty.
    EXPECT_FALSE(counter) << c.what;
  }
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(CLSID_NoFactory, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)),
            CO_E_ERRORINDLL);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::kIid, nullptr),
            E_POINTER);
}

// While DllGetClassObject runs, the library has no object yet and its
// DllCanUnloadNow says S_OK: only the runtime knows that it is in use.
TEST_F(ComTest, ALibraryStaysLoadedWhileTheRuntimeCallsIntoIt) {
  RegisterServer(CLSID_GatedCounter, TEST_SERVER);
  // entered tells the main thread that DllGetClassObject is running, and proceed lets it finish;
  // the gate passes the write end of one and the read end of the other as "w,r", for example
  // "5,8".
  int entered[2], proceed[2];
  ASSERT_EQ(::pipe(entered), 0);
  ASSERT_EQ(::pipe(proceed), 0);
  const std::string gate = std::to_string(entered[1]) + "," + std::to_string(proceed[0]);
  ::setenv(kTestServerGate, gate.c_str(), 1);
  HRESULT created = E_FAIL;
  int first = 0;
  std::thread creator([&] {
    CoInitialize();
    ComPtr<ITestCounter> counter;
    created = CoCreateInstance(CLSID_GatedCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter));
    if (counter) first = counter->Next();
    counter.Reset();
    CoUninitialize();
  });
  char byte = 0;
  // Blocks until the creator thread is inside DllGetClassObject.
  ASSERT_EQ(::read(entered[0], &byte, 1), 1);
  CoFreeUnusedLibrariesEx(0);
  EXPECT_TRUE(LibraryLoaded()) << "unloaded under a running DllGetClassObject";
  // Lets DllGetClassObject go on only after the unload attempt has been checked.
  ASSERT_EQ(::write(proceed[1], &byte, 1), 1);
  creator.join();
  ::unsetenv(kTestServerGate);
  for (int fd : {entered[0], entered[1], proceed[0], proceed[1]}) ::close(fd);
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(first, 1);
  // With the object released and the call finished, nothing holds the library any longer.
  CoFreeUnusedLibrariesEx(0);
  EXPECT_FALSE(LibraryLoaded());
}

// Threads making and dropping objects of a library while another frees
// unused libraries, as the program's threads may.
TEST_F(ComTest, CreatingInSeveralThreadsWhileUnusedLibrariesAreFreed) {
  RegisterServer(CLSID_TestCounter, TEST_SERVER);
  // Every round must create a fresh object whose first Next is 1; failures are counted across both
  // threads rather than reported from them.
  constexpr int kRounds = 10000;
  std::atomic<int> running{2};
  std::atomic<int> failures{0};
  auto create = [&] {
    CoInitialize();
    for (int i = 0; i < kRounds; ++i) {
      ComPtr<ITestCounter> counter;
      if (CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)) != S_OK ||
          counter->Next() != 1)
        ++failures;
    }
    CoUninitialize();
    --running;
  };
  std::thread a(create), b(create);
  std::thread freer([&] {
    while (running > 0) CoFreeUnusedLibraries();
  });
  a.join();
  b.join();
  freer.join();
  EXPECT_EQ(failures, 0);
  CoFreeUnusedLibrariesEx(0);
  EXPECT_FALSE(LibraryLoaded());
}

// A built-in class, found before the registry is consulted.
class Builtin final : public ITestCounter {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == ITestCounter::kIid) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Starts at one reference held by Create, which releases it after the query.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG r = --refs;
    if (!r) delete this;
    return r;
  }
  int Next() override { return 100; }
  std::atomic<ULONG> refs{1};

  static HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    // Aggregation is refused with CLASS_E_NOAGGREGATION.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* b = new Builtin();
    HRESULT hr = b->QueryInterface(iid, object);
    b->Release();
    return hr;
  }
};
const BuiltinClass kBuiltinTable[] = {{&CLSID_TestCounter, "Builtin", &Builtin::Create}};

TEST_F(ComTest, BuiltinClassesComeFirst) {
  RegisterServer(CLSID_TestCounter, TEST_SERVER);
  // Registered twice on purpose; the built-in class must still win over the server registered
  // above it, so Next gives 100 rather than 1.
  CoRegisterBuiltinClasses(kBuiltinTable, 1);
  CoRegisterBuiltinClasses(kBuiltinTable, 1);
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), S_OK);
  EXPECT_EQ(counter->Next(), 100);
  ComPtr<IUnknown> outer;
  counter.As(&outer);
  ComPtr<ITestCounter> aggregated;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer.Get(), CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&aggregated)),
            CLASS_E_NOAGGREGATION);
  void* memory = CoTaskMemAlloc(0);
  // A zero-size request still gives a non-null block, and freeing a null pointer is accepted.
  EXPECT_NE(memory, nullptr);
  CoTaskMemFree(memory);
  CoTaskMemFree(nullptr);
}

}  // namespace

namespace {

// Counts every entry of /proc/self/fd, including "." and ".." and the descriptor of the open
// directory itself; the extra count is the same on every call, so it cancels out when two calls
// are compared.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// A server library that links its own copy of the registry code (as every
// filter library does) must give back its database connection when unloaded:
// the program loads and unloads such libraries at every start.
TEST(LibraryUnloadTest, ALibrarysRegistryConnectionGoesWithIt) {
  testing_support::TempPrefix prefix;
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"), platform::ERROR_SUCCESS);
  // SQLite may keep one descriptor of a closed connection for reuse while the
  // process holds the same database open elsewhere; what must not happen is
  // growth with every load.
  int afterFirst = 0;
  // The baseline is taken after the first round, so a descriptor kept for reuse is counted in it;
  // later rounds must not add to it.
  for (int round = 0; round < 4; ++round) {
    void* library = ::dlopen(REGISTRY_USER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto touch = reinterpret_cast<int (*)()>(::dlsym(library, "TouchRegistry"));
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch(), 0);
    ASSERT_EQ(::dlclose(library), 0);
    if (round == 0) afterFirst = OpenDescriptors();
  }
  EXPECT_EQ(OpenDescriptors(), afterFirst);
}

}  // namespace
