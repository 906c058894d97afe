/*
 * Gives the address book hooks empty coroutine bodies that finish at once.
 */
#include "account_hooks.h"

namespace zr {

QCoro::Task<> AddressBooks::pullAb(bool) { co_return; }
QCoro::Task<> AddressBooks::reset() { co_return; }
QCoro::Task<> AddressBooks::loadCache() { co_return; }

}  // namespace zr
