#pragma once
// Keeps a controlling peer, whose mouse moves this computer's pointer, away
// from local pages.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace zr {

class Corvidex;
class Options;
class WindowScope;

// Sets `block` from how recently the peer's mouse moved; `use` may rule blocking out.
QCoro::Task<> shouldBeBlocked(WindowScope& scope, Corvidex& bind, std::shared_ptr<Observable<bool>> block,
                              std::function<QCoro::Task<bool>()> use = {});
// The test of the settings and home pages.
QCoro::Task<bool> canBeBlocked(Corvidex& bind);

// Wraps `child`: while blocked it takes no input (and, with `mask`, is dimmed).
QWidget* buildRemoteBlock(WindowScope& scope, QWidget* child, Corvidex& bind, std::shared_ptr<Observable<bool>> block,
                          bool mask, std::function<QCoro::Task<bool>()> use = {});
void preventMouseKey(QWidget* child, bool block);

}  // namespace zr
