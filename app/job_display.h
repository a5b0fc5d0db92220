// What a window shows of a job: the idle or busy controls and the progress
// bar. The main window implements it; a window port draws through it.
// Window thread only.
#pragma once

namespace quenlay {

class JobDisplay {
 public:
  virtual ~JobDisplay() = default;
  // Enables or disables GO and the editing buttons and sets their texts;
  // returning to idle puts the progress bar at 0.
  virtual void ShowIdleState(bool idle) = 0;
  virtual void SetProgressPosition(int position) = 0;  // 0..100
  virtual int ProgressPosition() const = 0;
};

}  // namespace quenlay
