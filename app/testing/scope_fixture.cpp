/*
 * Builds a window scope on a manual clock, by default with a loader over the opened core, and
 * gives tests the waits that bring its flows to a known state. The loader is stored in the scope's
 * locator, where platform and bind look it up again. Both waits alternate turns of the core and of
 * the loop under a real-time limit: idle wants no live flow, rest accepts flows that are parked.
 */
#include "testing/scope_fixture.h"

#include "foundation/ffi/platform_ffi.h"
#include "foundation/theme/refresh_wrapper.h"
#include "testing/flows.h"

#include <QElapsedTimer>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <algorithm>

namespace zr::testing {

QWidget* showRoot(WindowScope& scope, const char* name, int width, int height) {
  auto* root = new QWidget;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new RefreshWrapper([] { return new QWidget; }, name, root));
  scope.setRootWidget(root);
  root->resize(width, height);
  root->show();
  return root;
}

CoreScope::CoreScope(int64_t windowId, Loader loader) {
  core.reset();
  auto c = std::make_unique<ManualClock>();
  // The scope takes ownership in the next statement, so the raw pointer must be taken first; it is
  // valid only while the scope lives.
  clock = c.get();
  scope = std::make_unique<WindowScope>(windowId, std::move(c));
  if (loader == Loader::bridge) {
    auto ffi = scope->locator().put(std::make_shared<PlatformFFI>(*scope));
    ffi->adoptBridge(CorvidexImpl::create(scope.get(), core.lookup()));
  }
}

CoreScope::~CoreScope() { closeScope(); }

PlatformFFI& CoreScope::platform() { return scope->get<PlatformFFI>(); }
Corvidex& CoreScope::bind() { return platform().bind(); }

void CoreScope::initLoader(const std::string& appType) {
  auto ffi = scope->locator().put(std::make_shared<PlatformFFI>(*scope));
  runFlow(*scope, ffi->init(appType, appType, false));
}

void CoreScope::adoptFrameExport() {
  platform().adoptFrameExport(reinterpret_cast<PlatformFFI::RgbaFn>(dlsym(core.handle(), "session_get_rgba")));
}

void CoreScope::coreTurn() { testing::coreTurn(bind()); }

bool CoreScope::idle(int limitMs) {
  QElapsedTimer t;
  t.start();
  const bool withCore = scope->locator().isRegistered<PlatformFFI>() && platform().hasBind();
  for (;;) {
    // Keeps the wait positive: with a limit of 50 and 60 ms gone, max(1, -10) gives 1.
    const int left = std::max(1, limitMs - int(t.elapsed()));
    if (!pumpUntil([&] { return scope->guard()->liveFlows() == 0; }, left)) return false;
    if (withCore)
      coreTurn();
    else if (!pumpPosted(left))
      return false;
    // Checked again because the answer just delivered may have started another flow.
    if (scope->guard()->liveFlows() == 0) return true;
    if (t.elapsed() > limitMs) return false;
  }
}

bool CoreScope::rest(int limitMs) {
  QElapsedTimer t;
  t.start();
  const bool withCore = scope->locator().isRegistered<PlatformFFI>() && platform().hasBind();
  const FlowGuardPtr guard = scope->guard();
  for (;;) {
    // Taken before the turn. A flow that woke and parked again would leave the live count
    // unchanged, so the parks value is compared too.
    const uint64_t parks = guard->parks();
    const size_t live = guard->liveFlows();
    if (withCore) coreTurn();
    if (!pumpPosted(std::max(1, limitMs - int(t.elapsed())))) return false;
    if (guard->parks() == parks && guard->liveFlows() == live && guard->parkedFlows() >= live) return true;
    if (t.elapsed() > limitMs) return false;
  }
}

void CoreScope::closeScope() {
  // Makes a second call harmless, as when TearDown closes the scope and the destructor follows.
  if (!scope) return;
  scope->close();
  // Deferred deletions run while the scope still exists; the second flush takes those that its
  // destruction queued.
  flushDeletes();
  scope.reset();
  flushDeletes();
}

}  // namespace zr::testing
