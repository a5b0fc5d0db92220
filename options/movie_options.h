// The options of the next movie and the rules that turn the Setting dialog's
// texts into numbers. Plain data; not kept between runs.
#pragma once

#include <QString>
#include <QStringList>

namespace quenlay {

struct MovieOptions {
  int photoSeconds = 4;         // 2, 4 or 6: length of each photo and transition
  double frameRate = 29.97;     // always 29.97
  int durationIndex = 1;        // position of the duration in the list as it was shown
  int sizeIndex = 0;            // position in FrameSizeTexts()
  int frameWidth = 320;
  int frameHeight = 240;
  int playWholeMusic = 0;       // 0/1: the movie lasts as long as the music
  int highQuality = 1;          // 0/1
  int fitMode = 0;              // 0 Stretch, 1 Preserve aspect
  int motionEffect = 3;         // 0 None, 1 Move Left, 2 Double Direction, 3 Move Right
  QString durationText = QStringLiteral("4");
  QString sizeText = QStringLiteral("320x240");
};

inline constexpr double kFrameRate = 29.97;

// The nine frame sizes, "320x240" to "480x272". The first kAlwaysOfferedSizes
// are offered with every duration; the others only when the duration is not "2".
const QStringList& FrameSizeTexts();
inline constexpr int kAlwaysOfferedSizes = 4;

// Turns durationText and sizeText into photoSeconds, frameWidth and
// frameHeight and resets frameRate; run after the Setting dialog's OK.
// A size text without an "x" after its first character keeps the old size.
void ApplySettings(MovieOptions& options);

}  // namespace quenlay
