#pragma once
// One run of an outside program beside the window's loop: its arguments go as a
// list (never through a shell), its standard output is collected, its exit is
// awaited within a limit on the scope's clock. A child that outlives its limit
// either is killed or runs on unobserved; a watch tells whether it still runs.

#include "foundation/core/scope.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zr {

struct ChildRequest {
  QString program;
  QStringList arguments;
  // Written to standard input, which is then closed; without it standard input is closed at once.
  std::optional<QByteArray> input;
  std::chrono::milliseconds limit{15000};
  // More output bytes than this fail the run at once; none: no limit.
  std::optional<qsizetype> outputLimitBytes;
  // A run that fails after the start (time-out, too much output) kills the child.
  bool killOnFailure = false;
};

struct ChildResult {
  enum class Ending { exited, crashed, timedOut, failedToStart, outputTooLong };
  Ending ending = Ending::failedToStart;
  int exitCode = -1;
  QByteArray output;
  bool ok() const { return ending == Ending::exited && exitCode == 0; }
};

// Whether a started child still runs (false once it has ended or never started).
class ChildWatch {
public:
  bool running() const { return *running_; }
  std::shared_ptr<bool> flag() const { return running_; }

private:
  std::shared_ptr<bool> running_ = std::make_shared<bool>(true);
};

// Never throws but the scope's closed error; `watch`, when given, follows the child.
QCoro::Task<ChildResult> runChild(Scope& scope, ChildRequest request, std::shared_ptr<ChildWatch>* watch = nullptr);

const char* endingName(ChildResult::Ending ending);

}  // namespace zr
