// quenlay-make as a user runs it: installed into a temporary prefix, making
// movies of photos and music generated here, each run with a settings folder
// of its own and a time limit. The movies are checked with ffprobe and with
// frames decoded at chosen times; failed jobs by their status and messages;
// an interruption by what it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every child ends within this, or is killed.
constexpr auto kChildLimit = 120s;

using e2e::Child;
using e2e::ReadFile;
using e2e::Result;
using e2e::Start;

// The child's exit status (128 + signal when a signal ended it), or -1 when
// it outlived the limit and was killed.
int Wait(const Child& child) { return e2e::Wait(child, kChildLimit).status; }

Result RunChild(const std::vector<std::string>& arguments, const std::vector<std::string>& settings,
                const std::string& folder) {
  return e2e::Run(arguments, settings, folder, kChildLimit);
}

struct Rgb {
  int r, g, b;
};

// Roughly the colour: each channel within a margin that compression keeps.
::testing::AssertionResult Near(Rgb actual, Rgb expected) {
  constexpr int kMargin = 48;
  if (std::abs(actual.r - expected.r) <= kMargin && std::abs(actual.g - expected.g) <= kMargin &&
      std::abs(actual.b - expected.b) <= kMargin)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.r << "," << actual.g << "," << actual.b << ") is not ("
                                       << expected.r << "," << expected.g << "," << expected.b << ")";
}

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

class QuenlayMakeTest : public ::testing::Test {
 protected:
  // The programs are installed once per test program, as a user installs them.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/quenlay-e2e-XXXXXX";
    installRoot_ = ::mkdtemp(pattern);
    const Result install = RunChild({CMAKE_PROGRAM, "--install", QUENLAY_BUILD_DIR, "--prefix", installRoot_ + "/usr"},
                               {}, installRoot_);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(installRoot_, ec);
  }

  void SetUp() override {
    char pattern[] = "/tmp/quenlay-e2e-run-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ + "/photos");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::string ProgramFolder() { return installRoot_ + "/usr/lib/quenlay/"; }

  // ffmpeg, with the time limit.
  void Ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    const Result result = RunChild(arguments, {}, root_);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  // A one-colour JPEG photo.
  void Photo(const std::string& name, int width, int height, Rgb colour) {
    char source[64];
    std::snprintf(source, sizeof source, "color=c=0x%02x%02x%02x:s=%dx%d", colour.r, colour.g, colour.b, width, height);
    Ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "2", root_ + "/photos/" + name});
  }
  std::string Tone(double seconds) {
    const std::string path = root_ + "/tone.wav";
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "2", path});
    return path;
  }

  // quenlay-make from the installed commands, with this test's settings folder.
  Result Make(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> command = {installRoot_ + "/usr/bin/quenlay-make"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"QUENLAY_PREFIX=" + root_ + "/prefix"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return RunChild(command, environment, root_);
  }

  std::string Probe(const std::string& movie, const std::string& stream, const std::string& entry) {
    Result result = RunChild({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry, "-of",
                         "default=nw=1:nk=1", movie},
                        {}, root_);
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }
  double ProbeSeconds(const std::string& movie, const std::string& stream, const std::string& entry) {
    return std::atof(Probe(movie, stream, entry).c_str());
  }

  // The loudest sample of the sound from `from` for `length` seconds, in dB
  // (the test tone is near -20, silence far below -60).
  double MaxVolume(const std::string& movie, double from, double length) {
    const Result result = RunChild({"ffmpeg", "-nostdin", "-ss", std::to_string(from), "-t", std::to_string(length),
                                    "-i", movie, "-vn", "-af", "volumedetect", "-f", "null", "-"},
                                   {}, root_);
    const size_t at = result.err.find("max_volume:");
    if (at == std::string::npos) return -1000;  // no sound at all
    return std::atof(result.err.c_str() + at + std::strlen("max_volume:"));
  }

  // The frame at `seconds`, RGB24 top-down.
  std::string Frame(const std::string& movie, double seconds, int width = 320, int height = 240) {
    const Result result = RunChild({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", movie,
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                              {}, root_);
    EXPECT_EQ(result.out.size(), static_cast<size_t>(width) * height * 3) << "frame at " << seconds << " s";
    return result.out;
  }
  static Rgb Pixel(const std::string& frame, int x, int y, int width = 320) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    if (at + 2 >= frame.size()) return {-1000, -1000, -1000};
    return {static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
            static_cast<unsigned char>(frame[at + 2])};
  }

  static inline std::string installRoot_;
  std::string root_;
};

TEST_F(QuenlayMakeTest, AnInstalledCopyMakesTheMovieWithItsWipesAndNoBandsWhenStretching) {
  Photo("a.jpg", 320, 240, kRed);
  Photo("b.jpg", 640, 240, kGreen);  // wide
  Photo("c.JPG", 240, 480, kBlue);   // tall
  // Three photos of 2 s: 8 s of show, the music repeated to fill it, the
  // last photo staying 2 s longer.
  const std::string music = Tone(5);
  const std::string movie = root_ + "/out/movie.mp4";
  const Result result = Make({"--photos", root_ + "/photos", "--music", music, "--output", root_ + "/out/movie.avi",
                              "--seconds", "2"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, movie + "\n") << "the extension becomes mp4; the missing folder is made";
  EXPECT_NE(result.err.find("Congratulation: The movie has been created successfully!\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Composing: 100%"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Encoding: 100%"), std::string::npos) << result.err;
  // The temporary files are gone: the intermediate movie, the encoder program.
  EXPECT_FALSE(fs::exists(root_ + "/out/TempData.avi"));
  EXPECT_FALSE(fs::exists(ProgramFolder() + "Korvat.dll"));
  // The program found its folder through the command's link.
  EXPECT_TRUE(fs::exists(root_ + "/prefix/system32/Stavrel.dll"));

  EXPECT_EQ(Probe(movie, "v:0", "stream=codec_name"), "mpeg4");
  EXPECT_EQ(Probe(movie, "v:0", "stream=width"), "320");
  EXPECT_EQ(Probe(movie, "v:0", "stream=height"), "240");
  EXPECT_EQ(Probe(movie, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_NEAR(ProbeSeconds(movie, "v:0", "stream=duration"), 10.0, 0.1);
  // The music, repeated, fills the show and ends with it.
  EXPECT_GT(MaxVolume(movie, 0.5, 4.0), -40);
  EXPECT_GT(MaxVolume(movie, 5.5, 2.0), -40) << "the second copy";
  EXPECT_LT(MaxVolume(movie, 8.3, 1.5), -60);

  // Move Right: each photo wipes in from the left over its first 2 s, the
  // first one over black. Half-way the left half is the new photo.
  struct Check {
    double seconds;
    Rgb left, right;
  };
  const Check checks[] = {{1.0, kRed, kBlack}, {3.0, kGreen, kRed}, {5.0, kBlue, kGreen}, {8.0, kBlue, kBlue}};
  for (const Check& check : checks) {
    SCOPED_TRACE(check.seconds);
    const std::string frame = Frame(movie, check.seconds);
    EXPECT_TRUE(Near(Pixel(frame, 40, 120), check.left));
    EXPECT_TRUE(Near(Pixel(frame, 280, 120), check.right));
    // Stretching fills the frame: no bands at its edges, whatever the
    // photo's shape.
    EXPECT_TRUE(Near(Pixel(frame, 40, 2), check.left));
    EXPECT_TRUE(Near(Pixel(frame, 280, 237), check.right));
  }
  const std::string blue = Frame(movie, 9.5);
  EXPECT_TRUE(Near(Pixel(blue, 2, 120), kBlue)) << "the tall photo covers the frame's width";
}

TEST_F(QuenlayMakeTest, PreserveShowsBandsAndTheLastPhotoOutlastsTheWholeMusic) {
  Photo("1.jpg", 240, 480, kRed);    // tall: bands left and right
  Photo("2.jpg", 640, 240, kGreen);  // wide: bands above and below
  // Two photos of 2 s make 6 s of show; the whole music lengthens it to 7 s
  // and the last photo stays 2 s beyond.
  const std::string music = Tone(7);
  const std::string movie = root_ + "/preserve.mp4";
  const Result result = Make({"--photos", root_ + "/photos", "--music", music, "--output", movie, "--seconds", "2",
                              "--fit", "preserve", "--effect", "none", "--whole-music", "--standard-quality"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, movie + "\n");
  EXPECT_EQ(Probe(movie, "v:0", "stream=codec_name"), "mpeg4");
  EXPECT_EQ(Probe(movie, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_NEAR(ProbeSeconds(movie, "v:0", "stream=duration"), 9.0, 0.1);
  EXPECT_GT(MaxVolume(movie, 6.0, 0.8), -40);
  EXPECT_LT(MaxVolume(movie, 7.3, 1.5), -60);

  // Without effects each photo simply covers the one before at its start.
  const std::string tall = Frame(movie, 1.0);
  EXPECT_TRUE(Near(Pixel(tall, 160, 120), kRed));
  EXPECT_TRUE(Near(Pixel(tall, 160, 2), kRed));
  EXPECT_TRUE(Near(Pixel(tall, 30, 120), kBlack));
  EXPECT_TRUE(Near(Pixel(tall, 290, 120), kBlack));
  for (double seconds : {3.0, 8.5}) {  // 8.5 s: after the music has ended
    SCOPED_TRACE(seconds);
    const std::string wide = Frame(movie, seconds);
    EXPECT_TRUE(Near(Pixel(wide, 160, 120), kGreen));
    EXPECT_TRUE(Near(Pixel(wide, 2, 120), kGreen));
    EXPECT_TRUE(Near(Pixel(wide, 160, 20), kBlack));
    EXPECT_TRUE(Near(Pixel(wide, 160, 220), kBlack));
  }
}

TEST_F(QuenlayMakeTest, AJobThatCannotStartSaysWhyWithItsStatus) {
  const std::string music = Tone(1);
  fs::create_directories(root_ + "/empty");
  // A movie of an earlier job at the default output, which no failed job
  // may report as its own.
  fs::create_directories(root_ + "/Quenlay");
  std::ofstream(root_ + "/Quenlay/Output.mp4") << "an earlier movie";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> said;  // each stands in standard error
  };
  const Case cases[] = {
      {"no photos", {"--photos", root_ + "/empty", "--music", music}, 1,
       {"Quenlay: Please select photos before starting.\n"}},
      {"no music", {"--photos", root_ + "/photos"}, 1, {"Quenlay: Please select a background music.\n"}},
      {"a music file that is not there", {"--music", root_ + "/gone.mp3"}, 2,
       {"quenlay-make: --music \"" + root_ + "/gone.mp3\": no such file\n", "Usage: quenlay-make"}},
      {"a photos folder that is a file", {"--photos", music}, 2, {"not a folder", "Usage: quenlay-make"}},
      {"a size not in the list", {"--size", "100x100"}, 2,
       {"quenlay-make: --size 100x100: not one of 320x240, 640x480", "Usage: quenlay-make"}},
      {"two seconds with a large size", {"--seconds", "2", "--size", "720x480"}, 2,
       {"--seconds 2 and --size 720x480 exclude each other", "Usage: quenlay-make"}},
      {"an output two folders deep", {"--music", music, "--output", root_ + "/a/b/movie.mp4"}, 1,
       {"Quenlay: Failed to create the directory. Please create the directory manually.\n"}},
      {"an output below a file", {"--music", music, "--output", music + "/movie.mp4"}, 1,
       {"Quenlay: Failed to create the directory. Please create the directory manually.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = Make(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, "") << "only a movie's path goes to standard output";
    for (const std::string& text : c.said) EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
  }
  // The output is checked before the inputs, as GO does.
  const Result both = Make({"--output", root_ + "/a/b/movie.mp4"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err.find("Please select"), std::string::npos) << both.err;
  EXPECT_EQ(ReadFile(root_ + "/Quenlay/Output.mp4"), "an earlier movie");

  const Result help = Make({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quenlay-make"), std::string::npos);
  EXPECT_NE(help.out.find("--whole-music"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

TEST_F(QuenlayMakeTest, CtrlCEndsTheEncoderAndLeavesNoTemporaryFiles) {
  Photo("a.jpg", 320, 240, kRed);
  const std::string music = Tone(2);
  // An encoder that has got half-way and then hangs.
  const std::string fakes = root_ + "/fakes";
  fs::create_directories(fakes);
  const std::string pidFile = root_ + "/encoder.pid";
  std::ofstream(fakes + "/ffmpeg") << "#!/bin/sh\n"
                                      "echo $$ > '" + pidFile + "'\n"
                                      "echo \"Input #0, avi, from 'TempData.avi':\" >&2\n"
                                      "echo '  Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s' >&2\n"
                                      "printf 'frame=  150 q=2.0 size= 100kB time=00:00:05.00 bitrate= 1kbits/s\\r' >&2\n"
                                      "exec sleep 100\n";
  ::chmod((fakes + "/ffmpeg").c_str(), 0755);

  const std::string movie = root_ + "/out/movie.mp4";
  fs::create_directories(root_ + "/out");
  std::vector<std::string> command = {installRoot_ + "/usr/bin/quenlay-make", "--photos", root_ + "/photos",
                                      "--music", music, "--output", movie, "--standard-quality"};
  const Child child = Start(command,
                            {"QUENLAY_PREFIX=" + root_ + "/prefix", "PATH=" + fakes + ":" + ::getenv("PATH")}, root_);
  ASSERT_GT(child.pid, 0);
  // The encoder's own time against the movie's length: half-way.
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  while (ReadFile(child.err).find("Encoding: 50%") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && ::waitpid(child.pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(ReadFile(child.err).find("Encoding: 50%"), std::string::npos) << ReadFile(child.err);
  ASSERT_TRUE(fs::exists(root_ + "/out/TempData.avi"));
  ASSERT_TRUE(fs::exists(ProgramFolder() + "Korvat.dll"));

  ::kill(child.pid, SIGINT);
  EXPECT_EQ(Wait(child), 130);
  EXPECT_EQ(ReadFile(child.out), "");
  EXPECT_NE(ReadFile(child.err).find("quenlay-make: interrupted"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/out/TempData.avi"));
  EXPECT_FALSE(fs::exists(ProgramFolder() + "Korvat.dll"));
  EXPECT_FALSE(fs::exists(movie));
  // The encoder has been ended with the program, not left behind.
  const pid_t encoder = std::atoi(ReadFile(pidFile).c_str());
  ASSERT_GT(encoder, 0);
  const auto gone = std::chrono::steady_clock::now() + 10s;
  while (::kill(encoder, 0) == 0 && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(encoder, 0), 0) << "the encoder still runs";
}

}  // namespace
