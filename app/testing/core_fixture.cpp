/*
 * Opens the core library and gives tests two ways into it. The bridge resolves its exports through
 * lookup(), which counts each request and can pretend that a symbol is missing; the control calls
 * go through fn(), which does neither. JSON crosses the C boundary as text.
 */
#include "testing/core_fixture.h"
#include "bridge/corvidex_impl.h"
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <dlfcn.h>

#include <stdexcept>
#include <thread>

namespace zr::testing {

// The failure is recorded before the throw, so the test fails even if something catches the
// exception.
void coreAnswerLate() {
  ADD_FAILURE() << "the core did not answer in time";
  throw std::runtime_error("the core did not answer in time");
}

void coreTurn(Corvidex& bridge) {
  // An operation no module path calls, so that no test's count of calls sees it.
  await(bridge.mainGetBuildDate());
}

BridgeFixture::BridgeFixture() {
  core.reset();
  bridge = CorvidexImpl::create(&window, core.lookup());
}

// Members go in reverse order: the bridge first, then its window, then the core its lookup points
// to.
BridgeFixture::~BridgeFixture() = default;

CoreLibrary::CoreLibrary() {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("libcorvidex.so");
  // The library is looked for beside the test executable. RTLD_NOW makes unresolved functions fail
  // here instead of at a later call, and RTLD_LOCAL keeps its symbols from serving libraries
  // loaded afterwards.
  handle_ = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(dlerror());
}

CoreLibrary::~CoreLibrary() {
  // The core keeps its thread and stores for the process; it stays loaded.
}

SymbolLookup CoreLibrary::lookup() {
  // The lookup captures this object, which must outlive every copy of it.
  return [this](const char* name, std::string* error) -> void* {
    // Counted before the hidden check, so a refused request counts too.
    ++lookups_[name];
    if (hidden_.count(name)) {
      *error = std::string("undefined symbol: ") + name;
      return nullptr;
    }
    // Clears any older error, so that the text read below belongs to this dlsym.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) *error = dlerror();
    return address;
  };
}

int CoreLibrary::lookups(const std::string& symbol) const {
  auto it = lookups_.find(symbol);
  return it == lookups_.end() ? 0 : it->second;
}

// F must match the export's real signature, as the cast checks nothing.
template <class F>
F CoreLibrary::fn(const char* name) {
  void* address = dlsym(handle_, name);
  if (!address) throw std::runtime_error(std::string("control export missing: ") + name);
  return reinterpret_cast<F>(address);
}

void CoreLibrary::reset() { fn<void (*)()>("corvidex_test_reset")(); }

void CoreLibrary::script(const std::string& op, const nlohmann::json& how) {
  if (!fn<bool (*)(const char*, const char*)>("corvidex_test_script")(op.c_str(), how.dump().c_str()))
    throw std::runtime_error("bad script for " + op);
}

int64_t CoreLibrary::calls(const std::string& op) {
  return fn<int64_t (*)(const char*)>("corvidex_test_call_count")(op.c_str());
}

nlohmann::json CoreLibrary::lastArgs(const std::string& op) {
  auto f = fn<int64_t (*)(const char*, char*, int64_t)>("corvidex_test_last_args");
  // The first call, without a buffer, only asks for the size. That size includes the closing zero,
  // which is dropped before parsing: "[1]" takes 4 bytes and leaves 3.
  std::string buffer(static_cast<size_t>(f(op.c_str(), nullptr, 0)), '\0');
  f(op.c_str(), buffer.data(), static_cast<int64_t>(buffer.size()));
  buffer.pop_back();
  return nlohmann::json::parse(buffer);
}

int64_t CoreLibrary::lastPort(const std::string& op) {
  return fn<int64_t (*)(const char*)>("corvidex_test_last_port")(op.c_str());
}

bool CoreLibrary::postFromCoreThread(int64_t port, const nlohmann::json& message) {
  return fn<bool (*)(int64_t, const char*)>("corvidex_test_post_from_thread")(port, message.dump().c_str());
}

bool CoreLibrary::postExternal(int64_t port, int32_t size) {
  return fn<bool (*)(int64_t, int32_t)>("corvidex_test_post_external")(port, size);
}

int64_t CoreLibrary::externalReleased() { return fn<int64_t (*)()>("corvidex_test_external_released")(); }
int64_t CoreLibrary::freedResults() { return fn<int64_t (*)()>("corvidex_test_freed_results")(); }
int64_t CoreLibrary::liveRecords() { return fn<int64_t (*)()>("corvidex_test_live_records")(); }
void CoreLibrary::misalignIntLists(bool on) { fn<void (*)(bool)>("corvidex_test_misalign_int_lists")(on); }

}  // namespace zr::testing
