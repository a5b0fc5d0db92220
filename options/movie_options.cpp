#include "options/movie_options.h"

namespace quenlay {
namespace {

// The decimal number at the start of the text, 0 when it does not start with
// a digit (the C runtime's reading of such texts, without its overflow).
int LeadingNumber(QStringView text) {
  long long value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c.unicode() - u'0');
    if (value > 0x7fffffff) return 0x7fffffff;
  }
  return static_cast<int>(value);
}

}  // namespace

const QStringList& FrameSizeTexts() {
  static const QStringList sizes = {
      QStringLiteral("320x240"), QStringLiteral("640x480"), QStringLiteral("320x480"),
      QStringLiteral("480x320"), QStringLiteral("480x368"), QStringLiteral("512x384"),
      QStringLiteral("176x144"), QStringLiteral("720x480"), QStringLiteral("480x272")};
  return sizes;
}

void ApplySettings(MovieOptions& options) {
  options.photoSeconds = LeadingNumber(options.durationText);
  options.frameRate = kFrameRate;
  const qsizetype x = options.sizeText.indexOf(u'x');
  if (x > 0) {
    options.frameWidth = LeadingNumber(QStringView(options.sizeText).left(x));
    options.frameHeight = LeadingNumber(QStringView(options.sizeText).mid(x + 1));
  }
}

}  // namespace quenlay
