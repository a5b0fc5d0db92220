// The FFmpeg libraries print warnings about damaged input to the console;
// the system keeps no log and reports failures itself, so they are silenced
// once, before the first file is opened.
#pragma once

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace dshow {

inline void QuietAvLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace dshow
