// GO in the window on a fresh machine: the start-up offers XviD and installs
// it, the photos and the music are picked, GO composes "TempData.avi", the
// encoder makes the movie, and the window ends idle with its message and
// nothing but the movie in the output folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/main_dialog.h"
#include "app/scripted_window_port.h"
#include "media_fixtures.h"
#include "platform/com/com.h"
#include "platform/filters/filter_classes.h"
#include "platform/media/compressor_registry.h"
#include "platform/media/media_classes.h"
#include "support/temp_prefix.h"

namespace {

namespace fs = std::filesystem;
using media_test::kBlue;
using media_test::kGreen;
using media_test::kRed;

// Widgets need a QApplication. The static locals create it once per process and keep argc and argv
// alive as long as it lives.
QApplication& Application() {
  static int argc = 1;
  static char name[] = "window_go_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Gives an empty string when the pipe can't be opened; only newlines are trimmed from the end.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(("timeout 60 " + command).c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  // nw=1:nk=1 makes ffprobe print the bare value with no section wrapper or key.
  return Run("ffprobe -v error -select_streams " + stream + " -show_entries " + entry + " -of default=nw=1:nk=1 '" +
             file + "'");
}

media_test::Rgb CentrePixel(const std::string& movie, double seconds) {
  // The 2x2 crop at (160,120) is the centre of a 320x240 frame, so the first three bytes are one
  // centre pixel. Fewer than three bytes give a default colour.
  const std::string frame = Run("ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" + movie +
                                "' -frames:v 1 -vf crop=2:2:160:120 -f rawvideo -pix_fmt rgb24 -");
  if (frame.size() < 3) return {};
  return {uint8_t(frame[0]), uint8_t(frame[1]), uint8_t(frame[2])};
}

TEST(WindowGoTest, GoMakesTheMovieOnAFreshMachine) {
  // Called first so the dialog below can create its widgets.
  Application();
  testing_support::TempPrefix prefix;
  ASSERT_TRUE(com::SUCCEEDED(com::CoInitialize()));
  dshow::RegisterFilterClasses();
  dshow::RegisterMediaClasses();
  dshow::RegisterBuiltinCompressors();

  media_test::ScratchFolder scratch;
  fs::create_directories(scratch / "photos");
  media_test::SolidJpeg(scratch / "photos/a.jpg", 640, 480, kRed);
  media_test::SolidJpeg(scratch / "photos/b.jpg", 480, 640, kGreen);
  media_test::SolidJpeg(scratch / "photos/c.jpg", 800, 600, kBlue);
  ASSERT_TRUE(media_test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-ac", "2",
                                  scratch / "song.wav"}));
  const std::string movie = scratch / "movies/slides.mp4";

  quenlay::ScriptedWindowPort port;
  // The dialog's first start asks once about the video codec; this Yes answers it, and the check
  // below expects exactly that one message.
  port.QueueAnswer(quenlay::Answer::kYes);  // install XviD at the first start
  {
    // The scope destroys the dialog before the output folder is listed and COM is uninitialised.
    quenlay::MainDialog dialog(quenlay::MainDialog::Services{&port, nullptr, nullptr});
    ASSERT_TRUE(dialog.Initialized());
    ASSERT_EQ(port.MessageTexts().size(), 1u);
    EXPECT_TRUE(port.MessageTexts()[0].startsWith("Quenlay need a video codec."));
    port.ClearRecords();
    dialog.show();
    auto button = [&](int id) { return qobject_cast<QPushButton*>(dialog.Control(id)); };
    // Two seconds a photo; the default size 320x240 in high quality.
    dialog.State().options.photoSeconds = 2;
    dialog.State().options.durationText = QStringLiteral("2");
    port.QueueFolder(QString::fromStdString(scratch / "photos"));
    // Each click takes the answer queued just before it: the photo folder for 3003, the music file
    // for 3016.
    button(3003)->click();
    port.QueueFile(QString::fromStdString(scratch / "song.wav"));
    button(3016)->click();
    qobject_cast<QLineEdit*>(dialog.Control(3011))->setText(QString::fromStdString(movie));

    button(3000)->click();
    const quenlay::ProgramState& state = dialog.State();
    ASSERT_TRUE(port.MessageTexts().empty()) << port.MessageTexts()[0].toStdString();
    // When the click returns, composition is over and the bar stands at 81, above the
    // composition's cap of 80. The job stays active for the encoder.
    EXPECT_EQ(port.Progress(), 81);
    EXPECT_EQ(button(3000)->text(), "Processing");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The window's timer is fired by hand every 20 ms until the job ends or 120 s pass; the ASSERT
    // after the loop catches a timeout.
    while (state.jobActive && std::chrono::steady_clock::now() < deadline) {
      port.FireTimer(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(state.jobActive, 0);
    EXPECT_EQ(port.MessageTexts(), std::vector<QString>{"The movie has been created successfully!"});
    EXPECT_EQ(button(3000)->text(), "GO");
  }

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch / "movies")) left.push_back(entry.path().filename());
  // Only the movie is left, so the intermediate file has been removed from the output folder.
  EXPECT_EQ(left, std::vector<std::string>{"slides.mp4"});
  EXPECT_EQ(Probe(movie, "v:0", "stream=codec_name"), "mpeg4");
  EXPECT_EQ(Probe(movie, "v:0", "stream=width"), "320");
  EXPECT_EQ(Probe(movie, "v:0", "stream=height"), "240");
  EXPECT_EQ(Probe(movie, "v:0", "stream=r_frame_rate"), "30000/1001");
  EXPECT_EQ(Probe(movie, "a:0", "stream=codec_name"), "aac");
  // Three photos of 2 s: an 8 s show, the music repeated to it, the last
  // photo held 2 s more.
  EXPECT_NEAR(std::stod(Probe(movie, "v:0", "stream=duration")), 10.0, 1001.0 / 30000 + 1e-3);
  // 1.9, 3.9 and 5.9 s fall just before each 2 s boundary, and 9.5 s falls in the last photo's
  // hold after the 8 s show.
  const std::pair<double, media_test::Rgb> pictures[] = {{1.9, kRed}, {3.9, kGreen}, {5.9, kBlue}, {9.5, kBlue}};
  for (const auto& [seconds, colour] : pictures)
    EXPECT_TRUE(media_test::Near(CentrePixel(movie, seconds), colour, 40)) << seconds;
  // COM is uninitialised only after the dialog's scope has closed.
  com::CoUninitialize();
}

}  // namespace
