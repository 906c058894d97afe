/*
 * Default bodies that finish at once and change nothing, until overridden.
 */
#include "peers/account_hooks.h"

namespace zr {

QCoro::Task<> AddressBooks::pullListAndCurrent() { co_return; }
QCoro::Task<> AddressBooks::reset() { co_return; }
QCoro::Task<> AddressBooks::loadCache() { co_return; }

}  // namespace zr
