/*
 * Maps a file job's state to a fixed, untranslated name or to display text translated through the
 * given window scope.
 */
#include "session/job_state.h"

#include "dialogs/manager/dialog_text.h"

namespace zr {

std::string jobStateName(JobState s) {
  switch (s) {
    case JobState::none: return "JobState.none";
    case JobState::inProgress: return "JobState.inProgress";
    case JobState::done: return "JobState.done";
    case JobState::error: return "JobState.error";
    case JobState::paused: return "JobState.paused";
  }
  // Reached only when s holds a value outside the enumerators, such as one cast from an integer;
  // the result is then empty.
  return {};
}

std::string jobStateDisplay(WindowScope& scope, JobState s) {
  switch (s) {
    case JobState::none: return translate(scope, "Waiting");
    case JobState::inProgress: return translate(scope, "Transfer file");
    case JobState::done: return translate(scope, "Finished");
    case JobState::error: return translate(scope, "Error");
    case JobState::paused: return "";
  }
  return {};
}

}  // namespace zr
