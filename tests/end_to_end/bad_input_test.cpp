// The bad-input corpus (make_bad_inputs.py) run through quenlay-make as a
// user runs it: every kind of photo and music that cameras, phones and
// downloads produce, awkward names, outputs that cannot be written, disks
// that fill up, an encoder that dies, a damaged or busy settings database.
// Each case is one job in a settings folder of its own, from a copy of the
// programs installed for it, with its expected status and messages. Whatever
// the case, the job must end within its limit, stay within bounded memory,
// leave no process and no temporary file behind, keep an earlier movie
// unless it made a complete one, and exit 0 only over a movie that ffprobe
// reads and ffmpeg decodes to the end without an error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ReadFile;
using e2e::Result;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// Sanitized programs run several times slower and use more memory; the
// limits catch hangs and runaway growth, not slowness.
constexpr int kSlowdown = kSanitized ? 6 : 1;
constexpr long kMemoryLimitKb = 1024 * 1024;  // 1 GiB: the job decodes one photo or two at a time
constexpr uid_t kOtherUser = 65534;           // nobody

// What stands around the job.
enum class Setting {
  kPlain,
  kAsOtherUser,             // run as a user without rights on root's files
  kReadOnlyOutput,          // the output folder is a read-only mount
  kSmallDisk,               // the output folder is a 24 KB file system: the intermediate file does not fit
  kDiskFillsWhileEncoding,  // the output folder fills up just as the encoder starts
  kEncoderKilled,           // the encoder dies half-way through the movie
  kReadOnlyRegistry,        // the settings database is a read-only mount
  kLockedRegistry,          // another program holds the settings database for a while
};

// What the settings folder holds before the job.
enum class Registry { kFresh, kPrimed, kPrimedThenDeleted, kZeroBytes, kCorrupt };

struct Case {
  const char* name;
  // Corpus entries copied into the job's photos folder; an entry ending in
  // "/" is a corpus folder added as it is (a second --photos).
  std::vector<std::string> photos;
  std::string music = "music/tone.wav";
  int status = 0;
  // Each stands in standard error; {photos}, {music}, {out} and {prefix}
  // are replaced by the job's paths.
  std::vector<std::string> said = {};
  Setting setting = Setting::kPlain;
  std::vector<std::string> options = {};  // beyond --seconds 2 --standard-quality
  double movieSeconds = 0;  // the made movie's length: the show, the last photo 2 s longer (0: not checked)
  Registry registry = Registry::kFresh;
  bool earlierMovie = false;  // an earlier movie stands at the output
  std::string unreadable;     // a photo of the job made unreadable (mode 000)
  std::string output = "out/movie.mp4";  // below the job's folder
  int limitSeconds = 90;
};

const char kFailed[] = "Quenlay: Failed to create the movie.\n";
const char kEarlierMovie[] = "an earlier movie: it must survive a failed job";

const Case kCases[] = {
    // Photos: the job fails on a photo it cannot use, naming it and the fault.
    {.name = "zero_byte_photo", .photos = {"photos/good.jpg", "photos/zero-bytes.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/zero-bytes.jpg\": the file is empty"}},
    {.name = "truncated_jpeg", .photos = {"photos/good.jpg", "photos/truncated.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/truncated.jpg\": the file is truncated or corrupt"}},
    {.name = "text_named_jpg", .photos = {"photos/good.jpg", "photos/text.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/text.jpg\": it is not a picture in a supported format"}},
    {.name = "folder_named_jpg", .photos = {"photos/good.jpg", "photos/x.jpg"}, .movieSeconds = 6},
    {.name = "header_claims_60000x60000", .photos = {"photos/good.jpg", "photos/huge-header.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/huge-header.jpg\": the picture is too large (60000x60000"}},
    {.name = "twelve_bit_jpeg", .photos = {"photos/good.jpg", "photos/twelve-bit.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/twelve-bit.jpg\": it is a 12-bit JPEG"}},
    {.name = "unreadable_photo", .photos = {"photos/good.jpg", "photos/progressive.jpg"}, .status = 1,
     .said = {kFailed, "Cannot decode the photo \"{photos}/progressive.jpg\": the file cannot be opened (Permission denied)"},
     .setting = Setting::kAsOtherUser, .unreadable = "progressive.jpg"},
    // Photos of every kind the loader accepts.
    {.name = "jpeg_kinds", .photos = {"photos/arithmetic.jpg", "photos/cmyk.jpg", "photos/grey.jpg", "photos/progressive.jpg",
                    "photos/png-named.jpg"}, .movieSeconds = 14},
    {.name = "bmp_kinds", .photos = {"photos/indexed-1.bmp", "photos/indexed-4.bmp", "photos/indexed-8.bmp", "photos/rle8.bmp",
                   "photos/rle4.bmp", "photos/top-down.bmp"}, .movieSeconds = 16},
    {.name = "gif_kinds", .photos = {"photos/global-palette.gif", "photos/local-palette.gif", "photos/animated.gif"},
     .movieSeconds = 10},
    {.name = "gif_without_any_palette", .photos = {"photos/good.jpg", "photos/no-palette.gif"}, .movieSeconds = 8},
    {.name = "awkward_names", .photos = {"names/"}, .movieSeconds = 16},
    {.name = "five_hundred_photos", .photos = {"many/"}, .options = {"--effect", "none"}, .movieSeconds = 1004,
     .limitSeconds = 400},
    // Music.
    {.name = "zero_byte_music", .photos = {"photos/good.jpg"}, .music = "music/zero-bytes.mp3", .status = 1,
     .said = {"Error: Failed to put filename\n", "Cannot use the music \"{music}\": the file is empty"}},
    {.name = "text_named_mp3", .photos = {"photos/good.jpg"}, .music = "music/text.mp3", .status = 1,
     .said = {"Error: Failed to put filename\n", "Cannot use the music \"{music}\": it cannot be read as music"}},
    {.name = "mp3_with_cover_art", .photos = {"photos/good.jpg"}, .music = "music/cover-art.mp3", .movieSeconds = 6},
    {.name = "vbr_mp3_without_xing", .photos = {"photos/good.jpg"}, .music = "music/vbr-no-xing.mp3", .movieSeconds = 6},
    {.name = "wav_8_bit", .photos = {"photos/good.jpg"}, .music = "music/u8.wav", .movieSeconds = 6},
    {.name = "wav_24_bit", .photos = {"photos/good.jpg"}, .music = "music/s24.wav", .movieSeconds = 6},
    {.name = "wav_float", .photos = {"photos/good.jpg"}, .music = "music/float.wav", .movieSeconds = 6},
    {.name = "wav_six_channels", .photos = {"photos/good.jpg"}, .music = "music/six-channel.wav", .movieSeconds = 6},
    {.name = "wav_header_without_samples", .photos = {"photos/good.jpg"}, .music = "music/header-only.wav", .movieSeconds = 6},
    {.name = "video_without_audio", .photos = {"photos/good.jpg"}, .music = "music/video-no-audio.mpg", .movieSeconds = 6},
    {.name = "music_longer_than_the_show", .photos = {"photos/good.jpg"}, .music = "music/long.mp3", .movieSeconds = 6},
    {.name = "whole_long_music", .photos = {"photos/good.jpg"}, .music = "music/long.mp3", .options = {"--whole-music"},
     .movieSeconds = 62},
    {.name = "music_seventy_times_shorter", .photos = {"photos/good.jpg", "photos/grey.jpg"}, .music = "music/tiny.wav",
     .movieSeconds = 8},
    // Outputs.
    {.name = "output_two_folders_deep", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {"Quenlay: Failed to create the directory. Please create the directory manually.",
              "{out}/a/b: No such file or directory"},
     .output = "out/a/b/movie.mp4"},
    {.name = "output_below_a_file", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {"Quenlay: Failed to create the directory. Please create the directory manually.",
              "{out}/blocker: Not a directory"},
     .output = "out/blocker/movie.mp4"},
    {.name = "read_only_output_folder", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {"Quenlay: The output file can't be created. Please check the directory attributes.",
              "{out}/movie.mp4: Read-only file system"},
     .setting = Setting::kReadOnlyOutput},
    {.name = "disk_full_while_composing", .photos = {"photos/good.jpg", "photos/grey.jpg"}, .status = 1,
     .said = {kFailed, "{out}/TempData.avi", "No space left on device"}, .setting = Setting::kSmallDisk},
    {.name = "disk_full_while_encoding", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {kFailed, "The encoder ended with: ", "No space left on device"},
     .setting = Setting::kDiskFillsWhileEncoding},
    {.name = "encoder_killed", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {kFailed, "The encoder stopped in the middle of the movie."}, .setting = Setting::kEncoderKilled},
    {.name = "earlier_movie_replaced", .photos = {"photos/good.jpg"}, .movieSeconds = 6, .earlierMovie = true},
    {.name = "earlier_movie_kept_when_a_photo_fails", .photos = {"photos/good.jpg", "photos/text.jpg"}, .status = 1,
     .said = {kFailed}, .earlierMovie = true},
    {.name = "earlier_movie_kept_when_the_encoder_dies", .photos = {"photos/good.jpg"}, .status = 1, .said = {kFailed},
     .setting = Setting::kEncoderKilled, .earlierMovie = true},
    {.name = "output_folder_not_utf8", .photos = {"photos/good.jpg"}, .movieSeconds = 6, .output = "out/caf\xe9 \xff/movie.mp4"},
    // The settings database.
    {.name = "registry_zero_bytes", .photos = {"photos/good.jpg"}, .movieSeconds = 6, .registry = Registry::kZeroBytes},
    {.name = "registry_deleted", .photos = {"photos/good.jpg"}, .movieSeconds = 6, .registry = Registry::kPrimedThenDeleted},
    {.name = "registry_corrupt", .photos = {"photos/good.jpg"},
     .said = {"The settings database \"{prefix}/registry.db\" is damaged", "{prefix}/registry.db.damaged"},
     .movieSeconds = 6, .registry = Registry::kCorrupt},
    // Left in place, the damaged database registers no filter: the job
    // cannot compose, and says first where the fault lies.
    {.name = "registry_corrupt_and_read_only", .photos = {"photos/good.jpg"}, .status = 1,
     .said = {"The settings database \"{prefix}/registry.db\" is damaged", "cannot be moved aside"},
     .setting = Setting::kReadOnlyRegistry, .registry = Registry::kCorrupt},
    {.name = "registry_read_only", .photos = {"photos/good.jpg"},
     .said = {"\"{prefix}/registry.db\"", "read-only"}, .setting = Setting::kReadOnlyRegistry,
     .movieSeconds = 6, .registry = Registry::kPrimed},
    {.name = "registry_locked", .photos = {"photos/good.jpg"}, .said = {"\"{prefix}/registry.db\" is busy"},
     .setting = Setting::kLockedRegistry, .movieSeconds = 6, .registry = Registry::kPrimed},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Replace(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename());
  return names;
}

// A shell script as an executable file.
void Script(const std::string& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  ::chmod(path.c_str(), 0755);
}

class BadInput : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // Whatever the jobs leave running comes back here when its parent ends,
    // and is found.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    corpus_ = BAD_INPUTS_DIR;
    if (!fs::exists(corpus_ + "/complete")) {
      // Run alone, outside ctest's fixture that makes it first.
      fs::remove_all(corpus_);
      const Result made = e2e::Run({"python3", MAKE_BAD_INPUTS, corpus_}, {}, "/tmp", 300s);
      ASSERT_EQ(made.status, 0) << made.err;
      std::ofstream(corpus_ + "/complete") << made.out;
    }
    // A mount namespace in which a small file system can be mounted (a
    // container may allow the one and not the other).
    char probe[] = "/tmp/quenlay-mount-probe-XXXXXX";
    if (::mkdtemp(probe)) {
      namespaces_ = e2e::Run({"unshare", "-m", "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe}, {}, "/tmp", 30s)
                        .status == 0;
      ::rmdir(probe);
    }
    otherUser_ = ::geteuid() == 0 &&
                 e2e::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"}, {}, "/tmp", 30s)
                         .status == 0;
    ffmpeg_ = e2e::FindOnPath("ffmpeg");
  }

  void SetUp() override {
    char pattern[] = "/tmp/quenlay-bad-input-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Result Run(const std::vector<std::string>& command, const std::vector<std::string>& settings, int seconds) {
    return e2e::Run(command, settings, root_, std::chrono::seconds(seconds));
  }

  // The programs, installed for this job alone: the encoder program is
  // written into their folder, and must be gone afterwards.
  void Install() {
    const Result install =
        Run({CMAKE_PROGRAM, "--install", QUENLAY_BUILD_DIR, "--prefix", root_ + "/usr"}, {}, 120);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  std::string ProgramFolder() const { return root_ + "/usr/lib/quenlay"; }
  std::string Prefix() const { return root_ + "/prefix"; }

  // A job that ends at once, after the start has set the settings folder up.
  void Prime() {
    fs::create_directories(root_ + "/empty");
    const Result primed = Run({root_ + "/usr/bin/quenlay-make", "--photos", root_ + "/empty", "--music",
                               corpus_ + "/music/tone.wav", "--output", root_ + "/primer/movie.mp4"},
                              {"QUENLAY_PREFIX=" + Prefix()}, 60 * kSlowdown);
    ASSERT_EQ(primed.status, 1) << primed.err;
    ASSERT_TRUE(fs::exists(Prefix() + "/registry.db"));
    fs::remove_all(root_ + "/primer");
  }

  // Processes whose parent is this test program, other than `except`.
  static std::vector<pid_t> OwnChildren() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = ReadFile(entry.path() / "stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
        children.push_back(std::atoi(name.c_str()));
    }
    return children;
  }

  static void CheckNothingLeftRunning() {
    // Children of the job that outlived it were handed to this process.
    for (pid_t orphan : OwnChildren()) {
      ADD_FAILURE() << "process " << orphan << " (" << ReadFile("/proc/" + std::to_string(orphan) + "/cmdline")
                    << ") outlived the job; it is killed";
      ::kill(orphan, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // A made movie: read by ffprobe and decoded to its end without an error.
  void CheckPlayable(const std::string& movie, double seconds) {
    const Result probe = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name:format=duration", "-of", "default=nw=1", movie},
                             {}, 60);
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=mpeg4"), std::string::npos) << probe.out;
    if (seconds > 0) {
      const size_t at = probe.out.find("duration=");
      ASSERT_NE(at, std::string::npos) << probe.out;
      EXPECT_NEAR(std::atof(probe.out.c_str() + at + 9), seconds, 0.5);
    }
    const Result decode = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-f", "null", "-"}, {}, 300);
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "") << "the movie does not decode cleanly";
  }

  static inline std::string corpus_;
  static inline bool namespaces_ = false;
  static inline bool otherUser_ = false;
  static inline std::string ffmpeg_;
  std::string root_;
};

TEST_P(BadInput, TheJobSurvives) {
  const Case& c = GetParam();
  const bool needsNamespace = c.setting == Setting::kReadOnlyOutput || c.setting == Setting::kSmallDisk ||
                              c.setting == Setting::kDiskFillsWhileEncoding ||
                              c.setting == Setting::kReadOnlyRegistry;
  if (needsNamespace && !namespaces_) {
    GTEST_SKIP() << "mount namespaces are not permitted here (unshare -m, mount -t tmpfs)";
  }
  if (c.setting == Setting::kAsOtherUser && !otherUser_) {
    GTEST_SKIP() << "another user's rights need root and setpriv";
  }
  ASSERT_NO_FATAL_FAILURE(Install());

  // The job's inputs.
  const std::string photos = root_ + "/photos";
  fs::create_directories(photos);
  std::vector<std::string> arguments = {root_ + "/usr/bin/quenlay-make", "--photos", photos};
  for (const std::string& entry : c.photos) {
    if (entry.ends_with("/")) {
      arguments.insert(arguments.end(), {"--photos", corpus_ + "/" + entry.substr(0, entry.size() - 1)});
    } else if (fs::is_directory(corpus_ + "/" + entry)) {
      fs::copy(corpus_ + "/" + entry, photos + "/" + fs::path(entry).filename().string(),
               fs::copy_options::recursive);
    } else {
      fs::copy_file(corpus_ + "/" + entry, photos + "/" + fs::path(entry).filename().string());
    }
  }
  if (!c.unreadable.empty()) ::chmod((photos + "/" + c.unreadable).c_str(), 0);
  const std::string music = corpus_ + "/" + c.music;
  const std::string out = root_ + "/out";
  fs::create_directories(out);
  const std::string movie = root_ + "/" + c.output;
  if (c.output.find("blocker") != std::string::npos) std::ofstream(out + "/blocker") << "a file";
  if (c.earlierMovie) std::ofstream(movie) << kEarlierMovie;
  arguments.insert(arguments.end(), {"--music", music, "--output", movie, "--seconds", "2", "--standard-quality"});
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());

  // The settings folder.
  if (c.registry != Registry::kFresh) fs::create_directories(Prefix());
  switch (c.registry) {
    case Registry::kFresh:
      break;
    case Registry::kPrimed:
      ASSERT_NO_FATAL_FAILURE(Prime());
      break;
    case Registry::kPrimedThenDeleted:
      ASSERT_NO_FATAL_FAILURE(Prime());
      fs::remove(Prefix() + "/registry.db");
      break;
    case Registry::kZeroBytes:
      std::ofstream(Prefix() + "/registry.db").flush();
      break;
    case Registry::kCorrupt: {
      std::string damaged = "SQLite format 3";
      damaged.push_back('\0');
      for (int i = 0; i < 4096; ++i) damaged.push_back(static_cast<char>(i * 37 % 251));
      std::ofstream(Prefix() + "/registry.db", std::ios::binary) << damaged;
      break;
    }
  }
  const std::string damagedBytes = ReadFile(Prefix() + "/registry.db");

  std::vector<std::string> environment = {"QUENLAY_PREFIX=" + Prefix(), "HOME=" + root_ + "/home"};
  std::string listing;  // what a private mount held when the job ended
  std::vector<std::string> command;
  const std::string fakes = root_ + "/fakes";
  switch (c.setting) {
    case Setting::kPlain:
      break;
    case Setting::kAsOtherUser:
      // The user owns its settings, output and home; the photos stay root's.
      for (const std::string& mine : {out, root_ + "/home", Prefix()}) {
        fs::create_directories(mine);
        ASSERT_EQ(::chown(mine.c_str(), kOtherUser, kOtherUser), 0);
      }
      command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
      break;
    case Setting::kReadOnlyOutput:
      command = {"unshare", "-m", "sh", "-c",
                 "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; shift; exec \"$@\"",
                 "sh", out};
      break;
    case Setting::kSmallDisk:
    case Setting::kDiskFillsWhileEncoding:
      // The job runs below the mount; the folder is listed before the mount
      // goes with the namespace.
      listing = root_ + "/listing.txt";
      command = {"unshare", "-m", "sh", "-c",
                 "mount -t tmpfs -o size=" + std::string(c.setting == Setting::kSmallDisk ? "24k" : "64m") +
                     " tmpfs \"$1\" || exit 99; dir=$1; list=$2; shift 2; \"$@\"; status=$?; ls -A \"$dir\" > "
                     "\"$list\"; exit $status",
                 "sh", out, listing};
      if (c.setting == Setting::kDiskFillsWhileEncoding) {
        // The encoder finds the disk full but for 100 KB.
        fs::create_directories(fakes);
        Script(fakes + "/ffmpeg",
               "free=$(df -B1 --output=avail '" + out + "' | tail -n 1)\n"
               "head -c $((free - 102400)) /dev/zero > '" + out + "/filler'\n"
               "exec '" + ffmpeg_ + "' \"$@\"\n");
        environment.push_back("PATH=" + fakes + ":" + ::getenv("PATH"));
      }
      break;
    case Setting::kEncoderKilled:
      // Half-way through: its output file started, its progress told, then killed.
      fs::create_directories(fakes);
      Script(fakes + "/ffmpeg",
             "for last; do :; done\n"
             "echo \"Input #0, avi, from 'TempData.avi':\" >&2\n"
             "echo '  Duration: 00:00:08.00, start: 0.000000, bitrate: 1 kb/s' >&2\n"
             "echo '[mpeg4 @ 0x1] a warning' >&2\n"
             "printf 'frame=  120 q=2.0 size= 100kB time=00:00:04.00 bitrate= 1kbits/s\\r' >&2\n"
             "head -c 100000 /dev/urandom > \"$last\"\n"
             "kill -9 $$\n");
      environment.push_back("PATH=" + fakes + ":" + ::getenv("PATH"));
      break;
    case Setting::kReadOnlyRegistry:
      command = {"unshare", "-m", "sh", "-c",
                 "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 99; shift; exec \"$@\"",
                 "sh", Prefix() + "/registry.db"};
      break;
    case Setting::kLockedRegistry:
      break;
  }
  command.insert(command.end(), arguments.begin(), arguments.end());

  e2e::Child holder;
  if (c.setting == Setting::kLockedRegistry) {
    // Another program writes to the settings for 15 s.
    const std::string ready = root_ + "/locked";
    holder = e2e::Start({"python3", "-c",
                         "import sqlite3, sys, time\n"
                         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                         "db.execute('BEGIN EXCLUSIVE')\n"
                         "open(sys.argv[2], 'w').close()\n"
                         "time.sleep(15)\n",
                         Prefix() + "/registry.db", ready},
                        {}, root_);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(ready)) << "the database could not be locked";
  }

  const Result result = Run(command, environment, c.limitSeconds * kSlowdown);
  if (holder.pid > 0) {
    ::kill(holder.pid, SIGKILL);
    e2e::Wait(holder, 10s);
  }
  const std::map<std::string, std::string> paths = {
      {"{photos}", photos}, {"{music}", music}, {"{out}", out}, {"{prefix}", Prefix()}};

  // It ended, within bounded memory, leaving nothing running.
  ASSERT_NE(result.status, -1) << "no end within " << c.limitSeconds * kSlowdown << " s\n" << result.err;
  ASSERT_NE(result.status, 99) << "the mount could not be made\n" << result.err;
  CheckNothingLeftRunning();
  if (!kSanitized) EXPECT_LT(result.maxResidentKb, kMemoryLimitKb) << "peak resident memory";
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const std::string& text : c.said) {
    EXPECT_NE(result.err.find(Replace(text, paths)), std::string::npos)
        << "missing: " << Replace(text, paths) << "\n" << result.err;
  }
  RecordProperty("seconds", std::to_string(result.took.count() / 1000.0));

  // No temporary file: neither the intermediate movie nor the encoder program.
  EXPECT_FALSE(fs::exists(ProgramFolder() + "/Korvat.dll"));
  const std::string folder = fs::path(movie).parent_path();
  std::set<std::string> left = Listing(folder);
  if (!listing.empty()) {
    std::istringstream lines(ReadFile(listing));
    for (std::string line; std::getline(lines, line);) left.insert(line);
  }
  if (folder != out) {
    const std::string first = fs::path(movie).lexically_relative(out).begin()->string();
    for (const std::string& name : Listing(out)) {
      if (name != first) left.insert(name);
    }
  }
  left.erase("filler");
  left.erase("blocker");
  const bool movieLeft = left.erase(fs::path(movie).filename()) > 0;
  EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();

  // Exit 0 only over a complete, playable movie; else no movie, or the
  // earlier one as it was.
  if (result.status == 0) {
    EXPECT_EQ(result.out, movie + "\n");
    EXPECT_TRUE(movieLeft);
    CheckPlayable(movie, c.movieSeconds);
  } else {
    EXPECT_EQ(result.out, "") << "only a movie's path goes to standard output";
    if (c.earlierMovie) {
      EXPECT_EQ(ReadFile(movie), kEarlierMovie) << "the earlier movie was lost";
    } else {
      EXPECT_FALSE(movieLeft) << "a failed job left a file at the movie's name";
    }
  }
  if (c.registry == Registry::kCorrupt) {
    // Moved aside where it can be, else left where it is; never written over.
    const bool movable = c.setting != Setting::kReadOnlyRegistry;
    EXPECT_EQ(ReadFile(Prefix() + (movable ? "/registry.db.damaged" : "/registry.db")), damagedBytes)
        << "the damaged database is kept";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
