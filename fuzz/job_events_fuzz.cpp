// The job list's reading of the peer's job events: a hostile event goes to a session's job
// controller over the stand-in core, as the dispatcher hands it, and the rows are then shown as
// the job list shows them (status line, percent, bar value). Whatever the values, the flows end,
// a row's percent stays between 0 and 1, and the sanitizers catch any conversion out of range.
//
// The first byte chooses the handler (bits 0-2: progress, done, error, last job, folder files)
// and which of the kept rows an event
// without an "id" is about (bits 3-4); bit 5 turns every value that is not a text into its JSON
// text (the core sends texts). The rest is a JSON object.
#include "testing/scope_fixture.h"

#include "fuzzed_event.h"
#include "foundation/ffi/session_scope.h"
#include "transfer/entries.h"
#include "transfer/job_controller.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using OJson = nlohmann::ordered_json;

// A window over the stand-in core with one session's job controller and a row of each kind.
struct Jobs {
  zr::testing::CoreScope window;
  std::unique_ptr<zr::SessionScope> session;
  std::unique_ptr<zr::JobController> jobs;
  int events = 0;

  Jobs() { renew(); }
  // Rows pile up (a last job adds one each time): a fresh controller now and then.
  void renew() {
    jobs.reset();
    if (session) {
      session->close();
      settle("the session closed");
    }
    session = std::make_unique<zr::SessionScope>(*window.scope, zr::Uuid::v4());
    jobs = std::make_unique<zr::JobController>(
        *session, [s = session.get()] { return s->sessionId(); }, [] { return nullptr; });
    zr::Entry file;
    file.path = "/home/bob/a.bin";
    file.size = 4096;
    jobs->addTransferJob(file, true);
    jobs->addTransferJob(file, false);
    jobs->addDeleteFileJob(file, true);
    zr::Entry dir;
    dir.path = "/home/bob/d";
    dir.entryType = 0;
    jobs->addDeleteDirJob(dir, true, 3);
  }
  void settle(const char* after) {
    if (!window.rest(20000)) {
      std::fprintf(stderr, "job_events: a flow keeps running after %s\n", after);
      std::abort();
    }
  }
};

Jobs* world = nullptr;

OJson eventOf(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t mode = data[0];
  OJson evt = zr::fuzzing::fuzzedEvent(data, size, mode & 32);
  const auto& table = world->jobs->jobTable();
  if (!evt.contains("id") && !table.empty()) evt["id"] = std::to_string(table[((mode >> 3) & 3) % table.size()]->id);
  return evt;
}

}  // namespace

// The leak check stops every thread to scan them, and the stand-in core's threads make that stop
// fault; leaks are the job tests' to find under the sanitize preset.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qgetenv("QT_LOGGING_RULES").isEmpty()) qputenv("QT_LOGGING_RULES", "*=false");
  static QTemporaryDir config;
  if (qgetenv("ZANTORREMOTE_CONFIG_DIR").isEmpty()) qputenv("ZANTORREMOTE_CONFIG_DIR", config.path().toLocal8Bit());
  // Both live for the process: the core's thread may still call into the window at exit.
  new QApplication(*argc, *argv);
  world = new Jobs;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (++world->events > 500) {
    world->events = 0;
    world->renew();
  }
  OJson evt = eventOf(data, size);
  zr::JobController& jobs = *world->jobs;
  zr::SessionScope& session = *world->session;
  switch ((data[0] & 7) % 5) {
    case 0: jobs.tryUpdateJobProgress(evt); break;
    case 1: session.spawn(jobs.jobDone(std::move(evt)), "fuzzed job done"); break;
    case 2: jobs.jobError(evt); break;
    case 3: session.spawn(jobs.loadLastJob(std::move(evt)), "fuzzed last job"); break;
    case 4: jobs.updateFolderFiles(evt); break;
  }
  world->settle("the event");
  // What the job list draws of each row.
  for (const auto& r : jobs.jobTable()) {
    const double p = r->percent();
    if (!(p >= 0 && p <= 1)) {
      std::fprintf(stderr, "job_events: a percent of %f\n", p);
      std::abort();
    }
    (void)r->percentText();
    (void)r->getStatus(*world->window.scope);
  }
  return 0;
}
