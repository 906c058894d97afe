#pragma once
// The states of a file job, shared by the file-transfer page's job list and the connection
// manager's file log.

#include <string>

namespace zr {

class WindowScope;

enum class JobState { none, inProgress, done, error, paused };

std::string jobStateName(JobState s);
// The state's text as the job list and the connection manager's log show it.
std::string jobStateDisplay(WindowScope& scope, JobState s);

}  // namespace zr
