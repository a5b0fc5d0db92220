// quenlay: makes a movie of photos and music. Takes no arguments.
#include <QApplication>

#include "app/slideshow_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quenlay"));
  quenlay::SlideshowApp slideshow;
  slideshow.InitInstance();
  return slideshow.ExitInstance();
}
