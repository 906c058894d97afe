/*
 * Runs an outside program and turns whatever happens to it into exactly one ChildResult. The
 * process signals and the time limit all report to a shared RunState, whose finish method lets the
 * first ending win and ignores later ones. runChild connects the handlers, sets the limit, starts
 * the process, feeds its input and then awaits the result. The process object can outlive that
 * wait, because it deletes itself only after the child has ended or failed to start.
 */
#include "admin/child_process.h"

#include "admin/admin_log.h"
#include "foundation/async/async.h"

#include <QCoreApplication>
#include <QProcess>

namespace zr {

Q_LOGGING_CATEGORY(lcAdmin, "zr.admin")

namespace {

struct RunState {
  SharedCompleter<ChildResult> done;
  QByteArray output;
  // A child may end after its window: the handle then cancels nothing, its clock having gone.
  TimerHandle limit;
  std::shared_ptr<bool> running;
  std::optional<qsizetype> outputLimit;
  bool killOnFailure = false;

  // The first call wins. After a time-out with a kill, for example, the finished signal still
  // arrives and calls this with crashed, but the result stays timedOut. Exit code -1 stands for
  // endings that have none.
  void finish(ChildResult::Ending ending, int exitCode = -1) {
    if (done.isCompleted()) return;
    limit.cancel();
    ChildResult result;
    result.ending = ending;
    result.exitCode = exitCode;
    result.output = std::move(output);
    done.complete(std::move(result));
  }
};

}  // namespace

const char* endingName(ChildResult::Ending ending) {
  switch (ending) {
    case ChildResult::Ending::exited:
      return "exited";
    case ChildResult::Ending::crashed:
      return "crashed";
    case ChildResult::Ending::timedOut:
      return "timed out";
    case ChildResult::Ending::failedToStart:
      return "failed to start";
    case ChildResult::Ending::outputTooLong:
      return "output too long";
  }
  return "?";
}

QCoro::Task<ChildResult> runChild(Scope& scope, ChildRequest request, std::shared_ptr<ChildWatch>* watch) {
  auto state = std::make_shared<RunState>(RunState{SharedCompleter<ChildResult>(scope), {}, {}, {}, {}, {}});
  auto childWatch = std::make_shared<ChildWatch>();
  // The flag is shared with the caller's watch and stays true after a time-out until the process
  // has really ended.
  state->running = childWatch->flag();
  state->outputLimit = request.outputLimitBytes;
  state->killOnFailure = request.killOnFailure;
  // Filled in before the first suspension, so the caller can use the watch while the run is still
  // going on.
  if (watch) *watch = childWatch;

  // Owned by the application, not the window: a child left running after its limit keeps its
  // process object until it ends, and one that still runs when the application ends is stopped.
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProcessChannelMode(QProcess::SeparateChannels);
  QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, state] {
    state->output += process->readAllStandardOutput();
    // Exactly the limit is still accepted: with a limit of 10 bytes, 10 pass and 11 fail.
    if (state->outputLimit && state->output.size() > *state->outputLimit && !state->done.isCompleted()) {
      state->finish(ChildResult::Ending::outputTooLong);
      if (state->killOnFailure) process->kill();
    }
  });
  // Error output is read and dropped so that it does not pile up in the process object.
  QObject::connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });
  QObject::connect(process, &QProcess::finished, process, [process, state](int code, QProcess::ExitStatus status) {
    // Output may still be waiting when the child ends, so the rest is collected and the size limit
    // checked once more.
    state->output += process->readAllStandardOutput();
    *state->running = false;
    if (state->outputLimit && state->output.size() > *state->outputLimit)
      state->finish(ChildResult::Ending::outputTooLong);
    else
      state->finish(status == QProcess::NormalExit ? ChildResult::Ending::exited : ChildResult::Ending::crashed, code);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, state](QProcess::ProcessError error) {
    // Qt sends no finished signal after FailedToStart, so this handler has to do the clean-up;
    // after a crash, finished does it.
    if (error != QProcess::FailedToStart) return;
    *state->running = false;
    state->finish(ChildResult::Ending::failedToStart);
    process->deleteLater();
  });
  // The process goes only once it ended or failed to start, and either completes `done` first.
  state->limit = scope.clock().singleShot(request.limit, [state, process] {
    if (state->done.isCompleted()) return;
    const bool kill = state->killOnFailure;
    state->finish(ChildResult::Ending::timedOut);
    if (kill) process->kill();
  });
  qCDebug(lcAdmin).noquote() << "start" << request.program << request.arguments.value(0);
  process->start(request.program, request.arguments, QIODevice::ReadWrite);
  if (request.input) process->write(*request.input);
  // Qt closes the channel after the pending input is written. A child that reads to the end of its
  // input would otherwise wait until the limit.
  process->closeWriteChannel();
  ChildResult result = co_await state->done.future();
  qCDebug(lcAdmin).noquote() << request.program.section('/', -1) << request.arguments.value(0)
                             << endingName(result.ending) << result.exitCode;
  co_return result;
}

}  // namespace zr
