/*
 * Saves an owner's cache in the background, one run at a time. run() takes a copy through the
 * owner, turns it into text on the worker and hands that to storeCache; drop() makes a run discard
 * what it copied earlier.
 */
#include "peers/aside.h"

#include "peers/api_client.h"
#include "foundation/core/redact.h"
#include "foundation/util/log_line.h"

#include <stdexcept>

namespace zr {

AsideSave::AsideSave(Scope& outer, std::string what, Owner& owner, const std::atomic<bool>& stop)
    : what_(std::move(what)), owner_(owner), stop_(&stop), scope_(outer, what_) {}

AsideSave::~AsideSave() = default;

// Requests during a run collapse into one further pass.
void AsideSave::ask() {
  if (running_) {
    again_ = true;
    return;
  }
  running_ = true;
  scope_->spawn(run(), what_);
}

void AsideSave::drop() {
  ++round_;
  again_ = false;
}

namespace {
// A text written on the worker, or why it was not.
struct Written {
  std::string text;
  std::string error;
};
}  // namespace

QCoro::Task<> AsideSave::run() {
  do {
    again_ = false;
    // Noted before the copy, so a drop() during the copy or the writing shows as a changed number.
    const uint64_t round = round_;
    try {
      copied_ = 0;
      Writer writer = co_await owner_.copyForCache(*this);
      const std::atomic<bool>* stop = stop_;
      auto written = runAside(scope_->guard(), owner_.worker(), receiver_.get(), [stop, writer = std::move(writer)] {
        Written w;
        try {
          w.text = writer(*stop);
        } catch (const std::exception& e) {
          w.error = exceptionText(e);
        }
        return w;
      });
      Written w = co_await written;
      if (!w.error.empty()) throw std::runtime_error(w.error);
      // Cleared meanwhile: what was copied before must not come back.
      if (round != round_) continue;
      CoreFuture<void> saved = owner_.storeCache(w.text).resumingThrough(scope_->guard());
      co_await saved;
    } catch (const ScopeClosed&) {
      // The scope is gone, so the run ends here with `running_` still set, and a later ask()
      // spawns nothing.
      throw;
    } catch (const std::exception& e) {
      logLine(lcPeerModels, what_ + ":" + exceptionText(e));
    }
  } while (again_);
  running_ = false;
}

}  // namespace zr
