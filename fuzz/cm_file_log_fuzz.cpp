// The connection manager's file log, fed the core's "cm_file_transfer_log" events for two
// connections of a connection-manager window over the stand-in core. Whatever the records, a bad
// one is refused with its own error, a transfer row never shows more done than its size, speeds
// stay finite and unread counts never go below zero; the sanitizers catch any overflow on the way.
//
// The input is a run of events split at line breaks. Each event's first byte chooses its kind
// (bits 0-1: transfer, remove, new folder, rename), bit 2 hands the record as raw JSON rather than
// the text the core sends, bit 3 lets a second pass on the window's clock first (so the speed is
// sampled), bit 4 toggles the side page (which decides what counts as unread) and bit 5 shows the
// other connection's log. The rest of the line is the record.
#include "bridge/outside_json.h"
#include "cm/chat_model.h"
#include "cm/cm_file_model.h"
#include "cm/connection_list.h"
#include "session/ffi.h"
#include "testing/client_record.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <QApplication>
#include "qt_loop.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::array<const char*, 4> kKeys{"transfer", "remove", "create_dir", "rename"};
constexpr std::array<int, 2> kConnections{3, 4};
constexpr int kMaxEvents = 64;

// A connection-manager window with its list, chat and file log, for the whole run; every input
// gets a fresh session object with two file connections.
class Window : public zr::testing::CoreScope {
public:
  Window() {
    core.reset();
    scope->desktopType = zr::DesktopType::cm;
    zr::installConnectionList(*scope);
    zr::installChat(*scope);
    zr::installCmFileLog(*scope);
  }

  void fresh() {
    drop();
    ffi = std::make_shared<zr::FFI>(*scope);
    list = zr::connectionListOf(*ffi);
    chat = zr::chatOf(*ffi);
    log = zr::cmFileLogOf(*ffi);
    if (!list || !chat || !log) std::abort();
    ffi->chatModel->isConnManager = true;
    for (int id : kConnections)
      list->addConnection({{"name", "add_connection"},
                           {"client", zr::testing::clientRecord(id, std::to_string(id * 111), true).dump()}});
    for (int id : kConnections) log->updateCurrentClientId(id);
    turn();
  }
  void drop() {
    if (!ffi) return;
    ffi->sessionScope().close();
    ffi.reset();
    zr::testing::flushDeletes();
  }
  void turn() { clock->advance(std::chrono::milliseconds(0)); }

  std::shared_ptr<zr::FFI> ffi;
  zr::ConnectionList* list = nullptr;
  zr::Chat* chat = nullptr;
  zr::CmFileLogModel* log = nullptr;
};

Window* window = nullptr;

void feed(std::string_view line) {
  if (line.empty()) return;
  const auto mode = static_cast<std::uint8_t>(line[0]);
  const std::string_view record = line.substr(1);
  if (mode & 8) window->clock->advance(std::chrono::milliseconds(zr::CmFileLogModel::kSpeedSampleMs));
  if (mode & 16) window->chat->toggleCMSidePage();
  if (mode & 32) window->log->updateCurrentClientId(kConnections[(mode >> 6) & 1]);
  OJson evt = OJson::object();
  const char* key = kKeys[mode & 3];
  if (mode & 4) {
    OJson raw = zr::parseOutsideJsonOrDiscard(record);
    evt[key] = raw.is_discarded() ? OJson() : std::move(raw);
  } else {
    evt[key] = std::string(record);
  }
  window->ffi->cmFileModel->onFileTransferLog(evt);
  window->turn();
}

void check() {
  for (int id : kConnections) {
    auto table = window->log->table(id);
    if (!table) std::abort();
    for (const auto& row : (*table)()) {
      if (!row) std::abort();
      if (row->isTransfer() && row->finishedSize > row->totalSize) std::abort();
      if (!std::isfinite(row->speed)) std::abort();
    }
    auto c = window->list->find(id);
    if (!c || c->unreadChatMessageCount() < 0) std::abort();
  }
  if (!window->log->currentJobTable()) std::abort();
}

}  // namespace

// The leak check stops every thread to scan them, and the stand-in core's threads make that stop
// fault; the log's leaks are the connection-manager tests' to find under the sanitize preset.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Both live for the process: the core's thread may still call into the window at exit.
  zr::fuzz::startCoreApp<QApplication>(argc, argv);
  window = new Window;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  window->fresh();
  size_t start = 0;
  for (int events = 0; start <= text.size() && events < kMaxEvents; ++events) {
    const size_t end = std::min(text.find('\n', start), text.size());
    feed(text.substr(start, end - start));
    start = end + 1;
  }
  check();
  window->drop();
  return 0;
}
