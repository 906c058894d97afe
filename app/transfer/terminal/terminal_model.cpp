/*
 * Carries one remote terminal's traffic between a local emulator and the core's session calls, and
 * keeps the peer sessions that such terminals share. Typed input waits in a buffer until an
 * "opened" event reports success; output waits in a second, capped buffer until the emulator has a
 * real size, and both are then drained in arrival order. Events from the core enter through
 * handleTerminalResponse, which decodes output and tracks opening and closing. After dispose,
 * input, output and events are ignored. Peer sessions are counted, so a getConnection must be
 * paired with a releaseConnection.
 */
#include "transfer/terminal/terminal_model.h"

#include "transfer/terminal/terminal_log.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/util/log_line.h"
#include "foundation/window/desktop_multi_window.h"
#include "session/ffi.h"
#include "session/ffi_model.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

Q_LOGGING_CATEGORY(zr::lcTerminal, "zr.terminal")

namespace zr {

namespace {

std::string describe(const std::exception& e) { return e.what(); }

// Bytes as UTF-8, malformed sequences replaced by U+FFFD.
std::string lenientUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end decode as an error at once, instead of being
  // held in a decoder that is about to be destroyed.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  return text.toStdString();
}

// How many bytes at the end of `bytes` begin a UTF-8 character that the next output completes.
size_t begunCharacter(std::string_view bytes) {
  // Walks back over at most three bytes, since the longest character has four and a fourth byte
  // would complete it. For a tail of E2 82, the first step skips the continuation byte 82, the
  // second finds lead E2 with length 3 > 2 and returns 2. With E2 82 AC the lead is reached at k =
  // 3, and 3 > 3 fails, so nothing is held back.
  for (size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    // Bytes that can't start a valid character, such as C0 or F5, get length 0 and are not held
    // back, so they are decoded now as malformed.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    return length > k ? k : 0;
  }
  return 0;
}

// Length in UTF-16 code units, as the pending cap counts.
int utf16Length(const std::string& s) { return static_cast<int>(QString::fromStdString(s).size()); }

// Wraps a core call in a QCoro::Task so that withTimeout can race it. The future is taken by value
// and so lives in the coroutine's frame for as long as the wait lasts.
template <class F>
QCoro::Task<> awaitCall(F future) {
  co_await std::move(future);
}

}  // namespace

TerminalModel::TerminalModel(FFI& parentSession, int id_)
    : id(parentSession.id), parent(parentSession), terminalId(id_) {
  // The lambdas capture this and test the owner's callbacks at call time, because those public
  // members are assigned after construction and are emptied by dispose.
  terminal_ = std::make_unique<CorvidexTerminal>(
      10000, [this] { return clipboardPermission(); }, writeTerminalClipboard,
      [this](const std::string& text) {
        if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
      },
      [this](const std::string& text) {
        if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
      });
  terminal_->mouseHandler = WheelButtonFixMouseHandler();
  terminal_->onOutput = [this](std::string_view data) {
    // The flag is set by writeChunk while replayed output is being written, so what the emulator
    // emits in response to it does not go out as fresh input.
    if (!suppressTerminalOutput_) onTerminalOutput(data);
  };
  terminal_->onResize = [this](int c, int r, int w, int h) { onTerminalResize(c, r, w, h); };
}

// The flag falls first so that a view check still queued on the clock finds false and leaves this
// object alone.
TerminalModel::~TerminalModel() {
  *alive_ = false;
  dispose();
}

// Worked out again on each request, so a changed option or permission takes effect without
// rebuilding the emulator. If the option can't be read, an empty string is passed on.
TerminalClipboardWritePermission TerminalModel::clipboardPermission() {
  std::string option;
  try {
    option = parent.bind().mainGetLocalOption("allow-terminal-clipboard-write");
  } catch (const std::exception& e) {
    logLine(lcTerminal, "[TerminalModel] Could not read the clipboard option: " + describe(e));
  }
  const auto& perms = parent.ffiModel->permissions();
  auto it = perms.find("clipboard");
  // A peer that has not reported a clipboard permission counts as allowing it; only an explicit
  // false disables it.
  const bool remoteEnabled = it == perms.end() || it->second;
  return terminalClipboardWritePermission(option, remoteEnabled, static_cast<bool>(onClipboardWriteBlocked));
}

void TerminalModel::onTerminalOutput(std::string_view data) {
  if (disposed_) return;
  sendPayload(prepareTerminalInputPayload(std::string(data), TerminalInputSource::keyboard,
                                          terminal_->bracketedPasteMode(), false, false));
}

void TerminalModel::sendPayload(std::string payload) {
  if (disposed_) return;
  // Before the terminal is open, payloads queue up in inputBuffer_, which sendBuffered empties
  // after the "opened" event.
  if (terminalOpened_) {
    parent.sessionScope().spawn(sendOne(std::move(payload)), "sendTerminalInput");
  } else {
    inputBuffer_.push_back(std::move(payload));
  }
}

QCoro::Task<> TerminalModel::sendOne(std::string payload) {
  try {
    co_await parent.bind().sessionSendTerminalInput(parent.sessionId, terminalId, payload);
  } catch (const std::exception& e) {
    logLine(lcTerminal, "[TerminalModel] Error sending terminal input: " + describe(e));
  }
}

void TerminalModel::onTerminalResize(int cols, int rows, int cellWidth, int cellHeight) {
  // A view that is not laid out yet can report zero sizes; neither the remote side nor the owner's
  // callback gets to see them.
  if (cols <= 0 || rows <= 0 || cellWidth <= 0 || cellHeight <= 0) {
    logLine(lcTerminal, "[TerminalModel] Invalid terminal dimensions: " + std::to_string(cols) + "x" +
                            std::to_string(rows) + ", cell " + std::to_string(cellWidth) + "x" +
                            std::to_string(cellHeight));
    return;
  }
  if (onResizeExternal) onResizeExternal(cols, rows, cellWidth, cellHeight);
  if (!terminalViewReady_) scheduleViewReadyCheck();
  // A size that arrives before opening needs no call of its own: openTerminal reads the emulator's
  // current rows and columns. Note that resizeRemote takes rows first, while the emulator reports
  // columns first.
  if (terminalOpened_) parent.sessionScope().spawn(resizeRemote(rows, cols), "resizeTerminal");
}

QCoro::Task<> TerminalModel::resizeRemote(int rows, int cols) {
  try {
    co_await parent.bind().sessionResizeTerminal(parent.sessionId, terminalId, static_cast<uint32_t>(rows),
                                                 static_cast<uint32_t>(cols));
  } catch (const std::exception& e) {
    logLine(lcTerminal, "[TerminalModel] Error resizing terminal: " + describe(e));
  }
}

void TerminalModel::onReady() {
  parent.dialogManager().dismissAll();
  // Passing the opened state as force makes a repeated ready, as after a reconnect, open the
  // terminal again; without it openTerminal would return early because the flag is still set.
  parent.sessionScope().spawn(openTerminal(terminalOpened_), "openTerminal");
}

// Only asks for the terminal. terminalOpened_ stays as it is until onOpened sees a successful
// answer, so a call that finishes in time does not yet mean that input can be sent.
QCoro::Task<> TerminalModel::openTerminal(bool force) {
  if (terminalOpened_ && !force) co_return;
  // Before the first layout the emulator may have no size, and the remote shell still needs one:
  // 24 rows by 80 columns stand in until a resize follows.
  const int rows = terminal_->rows() > 0 ? terminal_->rows() : 24;
  const int cols = terminal_->cols() > 0 ? terminal_->cols() : 80;
  try {
    auto call = parent.bind().sessionOpenTerminal(parent.sessionId, terminalId, static_cast<uint32_t>(rows),
                                                  static_cast<uint32_t>(cols));
    const bool finished =
        co_await withTimeout(parent.sessionScope(), awaitCall(std::move(call)), std::chrono::seconds(5));
    // The timeout changes no state besides the message, so an "opened" event that comes later is
    // still accepted.
    if (!finished) {
      logLine(lcTerminal, "[TerminalModel] Error opening terminal: sessionOpenTerminal timed out after 5 seconds");
      writeOutput("Failed to open terminal: Connection timeout\r\n");
    }
  } catch (const std::exception& e) {
    logLine(lcTerminal, "[TerminalModel] Error opening terminal: " + describe(e));
  }
}

QCoro::Task<> TerminalModel::closeTerminal() {
  if (!terminalOpened_) co_return;
  try {
    auto call = parent.bind().sessionCloseTerminal(parent.sessionId, terminalId);
    const bool finished =
        co_await withTimeout(parent.sessionScope(), awaitCall(std::move(call)), std::chrono::seconds(3));
    if (!finished)
      logLine(lcTerminal, "[TerminalModel] Error closing terminal: sessionCloseTerminal timed out after 3 seconds");
  } catch (const std::exception& e) {
    logLine(lcTerminal, "[TerminalModel] Error closing terminal: " + describe(e));
  }
  // Reached after success, timeout and error alike: this side regards the terminal as closed
  // whatever the core answered, and later input is buffered again.
  terminalOpened_ = false;
  emit changed();
}

int TerminalModel::getTerminalIdFromEvt(const OJson& evt) {
  const int id = terminalIdFromEvt(evt);
  auto it = evt.find("terminal_id");
  // Zero is a usable id, the default in fact, so a 0 is logged only when the field is neither an
  // integer nor a string.
  if (it == evt.end() || (id == 0 && !(it->is_number_integer() || it->is_string())))
    logLine(lcTerminal, "[TerminalModel] Missing or malformed terminal_id");
  return id;
}

// Accepts a JSON boolean or a string in any letter case, so "True" succeeds. Other strings, such
// as "1", count as failure without a log line; a missing field or another type is logged and also
// counts as failure.
bool TerminalModel::getSuccessFromEvt(const OJson& evt) {
  auto it = evt.find("success");
  if (it != evt.end() && it->is_boolean()) return it->get<bool>();
  if (it != evt.end() && it->is_string()) {
    std::string s = it->get<std::string>();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s == "true";
  }
  logLine(lcTerminal, "[TerminalModel] Missing or malformed success");
  return false;
}

int TerminalModel::getExitCodeFromEvt(const OJson& evt) {
  auto it = evt.find("exit_code");
  if (it != evt.end() && it->is_number_integer()) return it->get<int>();
  if (it != evt.end() && it->is_string()) {
    try {
      size_t used = 0;
      const std::string s = it->get<std::string>();
      const int v = std::stoi(s, &used);
      // The whole string must be the number: for "12abc" stoi returns 12 with used = 2, which
      // differs from the size 5, so the value is rejected. Text without a number, or out of int
      // range, throws and ends in the same log line and 0.
      if (used == s.size()) return v;
    } catch (const std::exception&) {}
  }
  logLine(lcTerminal, "[TerminalModel] Missing or malformed exit_code");
  return 0;
}

// Entry point for the core's events. The id is checked before the type, so an event meant for
// another terminal can't alter this one's flags or carried bytes.
void TerminalModel::handleTerminalResponse(const OJson& evt) {
  if (disposed_) return;
  const std::string type = evt.contains("type") && evt["type"].is_string() ? evt["type"].get<std::string>() : "";
  const int tid = getTerminalIdFromEvt(evt);
  if (tid != terminalId) {
    logLine(lcTerminal, "[TerminalModel] Ignoring event for terminal " + std::to_string(tid) + " (not mine)");
    return;
  }
  if (type == "opened") {
    onOpened(evt);
  } else if (type == "data") {
    auto it = evt.find("data");
    if (it == evt.end() || it->is_null()) return;
    // Taken and cleared before decoding, so the suppression covers exactly one data event even if
    // that event turns out to be unusable. An event with null or absent data returns earlier and
    // leaves it set for the next.
    const bool suppress = suppressNextTerminalDataOutput_;
    suppressNextTerminalDataOutput_ = false;
    try {
      std::string text;
      // The shell's output comes in pieces of any size: a character cut between two of them waits
      // for its rest instead of showing as two replacement characters.
      QByteArray bytes = QByteArray::fromStdString(utf8Begun_);
      // Cleared as soon as the bytes are copied, so that a failure below can't prepend them a
      // second time.
      utf8Begun_.clear();
      bool decoded = true;
      if (it->is_string()) {
        const std::string& raw = it->get_ref<const std::string&>();
        auto b64 = QByteArray::fromBase64Encoding(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
        // A string that is not valid base64 is taken as plain text and shown as it came, after any
        // carried bytes. Nothing is then held back, because the text is no longer a byte stream.
        if (b64)
          bytes += *b64;
        else
          text = lenientUtf8(bytes) + raw;
        decoded = bool(b64);
      } else if (it->is_array()) {
        // The mask accepts signed as well as unsigned byte values: -1 and 255 both become FF.
        for (const auto& b : *it) bytes.append(static_cast<char>(b.get<int>() & 0xFF));
      } else {
        logLine(lcTerminal, std::string("[TerminalModel] Unknown data type: ") + it->type_name());
        return;
      }
      if (decoded) {
        const size_t begun = begunCharacter(std::string_view(bytes.constData(), size_t(bytes.size())));
        // The tail must be saved before chop removes it. If a euro sign arrives as E2 82 and then
        // AC, the first event keeps two bytes and writes nothing visible; the second decodes all
        // three together.
        utf8Begun_.assign(bytes.constData() + bytes.size() - qsizetype(begun), begun);
        bytes.chop(qsizetype(begun));
        text = lenientUtf8(bytes);
      }
      writeOutput(text, suppress);
    } catch (const std::exception& e) {
      logLine(lcTerminal, "[TerminalModel] Failed to process terminal data: " + describe(e));
    }
  } else if (type == "closed") {
    const std::string cut = lenientUtf8(QByteArray::fromStdString(utf8Begun_));  // a character never ended
    utf8Begun_.clear();
    // A character left incomplete is shown as a replacement now, as no further output will finish
    // it.
    writeOutput(cut + "\r\nTerminal closed with exit code: " + std::to_string(getExitCodeFromEvt(evt)) + "\r\n");
    terminalOpened_ = false;
    emit changed();
    // Comes last, after the state is updated and listeners are told, so the owner's handler sees a
    // terminal that is no longer open.
    if (onClosed) onClosed();
  } else if (type == "error") {
    auto it = evt.find("message");
    const std::string message = it != evt.end() && it->is_string() ? it->get<std::string>() : "Unknown error";
    writeOutput("\r\nTerminal error: " + message + "\r\n");
  }
}

void TerminalModel::onOpened(const OJson& evt) {
  std::string message;
  if (auto it = evt.find("message"); it != evt.end())
    message = it->is_string() ? it->get<std::string>() : it->dump();
  // On failure the terminal stays unopened and the buffered input is kept for a later successful
  // open.
  if (!getSuccessFromEvt(evt)) {
    writeOutput("Failed to open terminal: " + message + "\r\n");
    return;
  }
  if (auto it = evt.find("service_id"); it != evt.end())
    logLine(lcTerminal, "[TerminalModel] Terminal " + std::to_string(terminalId) + " opened, service " +
                            (it->is_string() ? it->get<std::string>() : it->dump()));
  // Set before sendBuffered is spawned, so input typed from here on goes to sendPayload's direct
  // path instead of the buffer being drained.
  terminalOpened_ = true;
  auto replay = evt.find("replay_terminal_output");
  // Replay is recognised by either the boolean field or this exact message text; changing the text
  // here would lose the second way.
  if ((replay != evt.end() && replay->is_boolean() && replay->get<bool>()) ||
      message == "Reconnected to existing terminal with pending output")
    suppressNextTerminalDataOutput_ = true;
  // Covers an emulator that already had its size before the terminal opened and may report no
  // further resize.
  if (!terminalViewReady_ && terminal_->cols() > 0 && terminal_->rows() > 0) scheduleViewReadyCheck();
  parent.sessionScope().spawn(sendBuffered(), "sendBufferedInput");
  requestRestore(evt);
}

QCoro::Task<> TerminalModel::sendBuffered() {
  std::vector<std::string> buffered = std::move(inputBuffer_);
  // A moved-from vector is valid but has no promised content, so it is emptied explicitly.
  inputBuffer_.clear();
  // One payload is awaited before the next is sent, which keeps the typed order. A failed one is
  // logged and skipped, and the rest still go out.
  for (auto& payload : buffered) {
    try {
      co_await parent.bind().sessionSendTerminalInput(parent.sessionId, terminalId, payload);
    } catch (const std::exception& e) {
      logLine(lcTerminal, "[TerminalModel] Error sending buffered input: " + describe(e));
    }
  }
  if (!disposed_) emit changed();
}

// Asks the window to reopen terminals the peer has kept. Ids that are not integers, are already in
// this session or are repeated get dropped: with terminal 3 present, [3, 5, 5] leaves [5].
void TerminalModel::requestRestore(const OJson& evt) {
  auto it = evt.find("persistent_sessions");
  if (it == evt.end() || !it->is_array()) return;
  std::vector<int> ids;
  for (const auto& v : *it)
    if (v.is_number_integer() && !parent.terminals().count(v.get<int>()) &&
        std::find(ids.begin(), ids.end(), v.get<int>()) == ids.end())
      ids.push_back(v.get<int>());
  if (ids.empty()) return;
  // A peer could name any number of terminals; each one is a tab and a shell, so only so many are opened.
  if (static_cast<int>(ids.size()) > kMaxRestoredTerminals) {
    // Counted before the list is cut: 20 ids give 4 left over and 16 restored.
    const size_t left = ids.size() - kMaxRestoredTerminals;
    ids.resize(kMaxRestoredTerminals);
    writeOutput("\r\n" + std::to_string(left) + " more kept terminals were not reopened: at most " +
                std::to_string(kMaxRestoredTerminals) + " are restored at once.\r\n");
  }
  WindowScope& window = parent.scope();
  if (window.windowId() == 0) return;
  auto windows = window.locator().tryFind<DesktopMultiWindow>();
  if (!windows) return;
  OJson args{{"peer_id", id}, {"persistent_sessions", ids}};
  parent.sessionScope().spawn(windows->invokeMethod(window.windowId(), "restore_terminal_sessions", Json(args.dump())),
                              "restoreTerminalSessions");
}

// Before the view is ready, text is queued with its suppress flag, and the two vectors must stay
// equal in length because flushPending pairs them by index.
void TerminalModel::writeOutput(const std::string& text, bool suppress) {
  if (disposed_) return;
  if (terminalViewReady_) {
    writeChunk(text, suppress);
    return;
  }
  const int length = utf16Length(text);
  // A text that fills the cap alone replaces all that was queued, and only its last 8192 code
  // units are kept.
  if (length >= kMaxOutputBufferChars) {
    const QString whole = QString::fromStdString(text);
    pendingOutputChunks_ = {whole.right(kMaxOutputBufferChars).toStdString()};
    pendingOutputSuppressFlags_ = {suppress};
    pendingOutputSize_ = kMaxOutputBufferChars;
    return;
  }
  pendingOutputChunks_.push_back(text);
  pendingOutputSuppressFlags_.push_back(suppress);
  pendingOutputSize_ += length;
  // Drops whole chunks from the oldest on: 5000 pending plus 4000 new is 9000, above 8192, so the
  // first 5000 go and 4000 remain.
  while (pendingOutputSize_ > kMaxOutputBufferChars && pendingOutputChunks_.size() > 1) {
    pendingOutputSize_ -= utf16Length(pendingOutputChunks_.front());
    pendingOutputChunks_.erase(pendingOutputChunks_.begin());
    pendingOutputSuppressFlags_.erase(pendingOutputSuppressFlags_.begin());
  }
}

void TerminalModel::writeChunk(const std::string& text, bool suppress) {
  if (!suppress) {
    terminal_->write(text);
    return;
  }
  // The earlier value is restored rather than false, so a nested write can't end the suppression
  // of an outer one. The catch does the same when write throws; otherwise typed input would stay
  // blocked.
  const bool previous = suppressTerminalOutput_;
  suppressTerminalOutput_ = true;
  try {
    terminal_->write(text);
  } catch (...) {
    suppressTerminalOutput_ = previous;
    throw;
  }
  suppressTerminalOutput_ = previous;
}

void TerminalModel::scheduleViewReadyCheck() {
  // At most one check is queued at a time, however many resizes arrive before it runs.
  if (disposed_ || terminalViewReady_ || markViewReadyScheduled_) return;
  markViewReadyScheduled_ = true;
  // After the next frame: the view has laid out by the loop's next turn.
  std::weak_ptr<bool> alive = alive_;
  parent.sessionScope().clock().post(std::chrono::milliseconds(0), [this, alive] {
    if (auto a = alive.lock(); a && *a) markViewReady();
  });
}

void TerminalModel::markViewReady() {
  // Cleared before the size test, so that if the view still has no size, a later resize can
  // schedule another check.
  markViewReadyScheduled_ = false;
  if (disposed_ || terminalViewReady_ || terminal_->cols() <= 0 || terminal_->rows() <= 0) return;
  // Set before flushing, so that output arriving afterwards goes straight to the emulator. The
  // flag is never reset, even when the terminal closes.
  terminalViewReady_ = true;
  flushPending();
}

void TerminalModel::flushPending() {
  if (pendingOutputChunks_.empty()) return;
  // Taken into locals and the members reset first, so the queue is already consistent if a write
  // calls back into this object or throws.
  auto chunks = std::move(pendingOutputChunks_);
  auto flags = std::move(pendingOutputSuppressFlags_);
  pendingOutputChunks_.clear();
  pendingOutputSuppressFlags_.clear();
  pendingOutputSize_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeChunk(chunks[i], flags[i]);
}

// Safe to call twice, which matters because the destructor calls it again after an owner has. The
// emulator itself lives on until destruction; only its callbacks are cut.
void TerminalModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  terminal_->onOutput = nullptr;
  terminal_->onResize = nullptr;
  onResizeExternal = nullptr;
  onClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  inputBuffer_.clear();
  pendingOutputChunks_.clear();
  pendingOutputSuppressFlags_.clear();
  pendingOutputSize_ = 0;
  markViewReadyScheduled_ = false;
  suppressNextTerminalDataOutput_ = false;
  // Detaches every listener of changed, so a coroutine that finishes after this reaches nobody
  // with its signal.
  disconnect(this, &TerminalModel::changed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------

TerminalConnectionManager& TerminalConnectionManager::of(WindowScope& scope) {
  auto found = scope.locator().tryFind<TerminalConnectionManager>();
  if (!found) found = scope.locator().put(std::make_shared<TerminalConnectionManager>(scope));
  return *found;
}

namespace {
// Holds its own reference, which keeps the session alive until the asynchronous close has
// finished.
QCoro::Task<> closeConnection(std::shared_ptr<FFI> ffi) { co_await ffi->close(); }
}  // namespace

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const std::string& peerId,
                                                              const std::optional<std::string>& password,
                                                              bool isSharedPassword, bool forceRelay,
                                                              const std::optional<std::string>& connToken) {
  auto it = connections_.find(peerId);
  // An open session is reused and the password, relay and token arguments are ignored. A closed
  // one does not count as found: it is replaced below and its count starts again at 1.
  if (it != connections_.end() && !it->second->closed) {
    connectionRefCount_[peerId] += 1;
    return it->second;
  }
  auto ffi = std::make_shared<FFI>(scope_);
  StartArgs args;
  args.isTerminal = true;
  args.password = password;
  args.isSharedPassword = isSharedPassword;
  args.forceRelay = forceRelay;
  args.connToken = connToken;
  // Started before it is registered, so a start that throws leaves no entry behind.
  ffi->start(peerId, args);
  connections_[peerId] = ffi;
  connectionRefCount_[peerId] = 1;
  scope_.locator().put<FFI>(ffi, "terminal_" + peerId);
  logLine(lcTerminal, "[TerminalConnectionManager] New connection for " + redactText(peerId));
  return ffi;
}

// With three users the count goes 3, 2, 1, and the third release closes the session. A peer
// without a session is ignored.
void TerminalConnectionManager::releaseConnection(const std::string& peerId) {
  auto count = connectionRefCount_.find(peerId);
  const int n = count == connectionRefCount_.end() ? 0 : count->second;
  if (n > 1) {
    count->second = n - 1;
    return;
  }
  auto it = connections_.find(peerId);
  if (it == connections_.end()) return;
  std::shared_ptr<FFI> ffi = it->second;
  // Unregistered before the close begins, so a getConnection made while it is running starts a new
  // session instead of receiving the one being shut.
  connections_.erase(it);
  connectionRefCount_.erase(peerId);
  scope_.locator().remove<FFI>("terminal_" + peerId);
  scope_.spawn(closeConnection(std::move(ffi)), "closeTerminalConnection");
  logLine(lcTerminal, "[TerminalConnectionManager] Closed connection for " + redactText(peerId));
}

bool TerminalConnectionManager::hasConnection(const std::string& peerId) const {
  auto it = connections_.find(peerId);
  return it != connections_.end() && !it->second->closed;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const std::string& peerId) const {
  auto it = connections_.find(peerId);
  // Unlike hasConnection, this also returns a session that has already closed, so callers that
  // need a live one must check.
  return it == connections_.end() ? nullptr : it->second;
}

int TerminalConnectionManager::getTerminalCount(const std::string& peerId) const {
  auto it = connectionRefCount_.find(peerId);
  return it == connectionRefCount_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------

TerminalRestoreQueue::TerminalRestoreQueue(WindowScope& scope, std::function<void(int)> add)
    : scope_(scope), add_(std::move(add)) {}

void TerminalRestoreQueue::enqueue(const std::vector<int>& ids) {
  queue_.insert(queue_.end(), ids.begin(), ids.end());
  // While a timer is pending, new ids only join the queue, which keeps the spacing. Otherwise the
  // first id is added at once, inside this call.
  if (!running_) next();
}

void TerminalRestoreQueue::next() {
  if (queue_.empty()) {
    running_ = false;
    return;
  }
  // Set, and the id removed, before add_ runs, so an enqueue made from within add_ appends without
  // starting a second chain.
  running_ = true;
  const int id = queue_.front();
  queue_.erase(queue_.begin());
  add_(id);
  // Also armed after the last id: for two ids, adds happen at 0 and 300 ms, and the turn at 600 ms
  // finds the queue empty and stops. An id enqueued in that last gap still waits its interval.
  timer_ = scope_.clock().singleShot(std::chrono::milliseconds(kIntervalMs), [this] { next(); });
}

}  // namespace zr
