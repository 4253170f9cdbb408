// The state of a file job, and the key of the text that shows it.
#pragma once

#include <QString>

namespace ui {

enum class JobState { none, inProgress, done, error, paused };

// "Waiting", "Transfer file", "Finished", "Error"; empty for paused.
inline QString jobStateDisplayKey(JobState state) {
  switch (state) {
    case JobState::none: return "Waiting";
    case JobState::inProgress: return "Transfer file";
    case JobState::done: return "Finished";
    case JobState::error: return "Error";
    case JobState::paused: break;
  }
  return {};
}

}  // namespace ui
