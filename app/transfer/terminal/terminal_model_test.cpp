/*
 * Drives the terminal model, its restore queue and the shared-session manager against a recording
 * core and a clock moved by hand. The fixture files one model under terminal id 1; tests feed it
 * JSON events or emulator input, then read the outcome from the emulator's rows or from the calls
 * the core recorded. Output is held until the view has a size and input until the terminal is
 * open, so a test picks its state with makeViewReady() and open(). Posted work runs on advance(),
 * and calls to the core are counted after idle().
 */
#include "transfer/terminal/terminal_model.h"

#include "testing/log_capture.h"
#include "testing/pump.h"
#include "testing/session_fixture.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace zr {
namespace {

using testing::kLinuxPeer;

// Raw bytes go in as base64 so that escape codes and invalid UTF-8 can travel inside a JSON
// string.
std::string b64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

// The extra fields are copied in last, so one named like a preset key replaces it.
OJson event(const std::string& type, int terminalId, OJson fields = OJson::object()) {
  OJson e{{"name", "terminal_response"}, {"type", type}, {"terminal_id", terminalId}};
  for (auto& [k, v] : fields.items()) e[k] = v;
  return e;
}

class TerminalModelTest : public testing::SessionWindow {
protected:
  FFI* ffi = nullptr;
  std::shared_ptr<TerminalModel> model;

  // The id given to the model, the id it is filed under and the id in the events must agree, or
  // the model ignores the events.
  void SetUp() override {
    SessionWindow::SetUp();
    ffi = &makeSession(kLinuxPeer);
    model = std::make_shared<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, model);
  }
  // Undone in reverse: the model is unfiled before it is disposed, and the base fixture goes last
  // because the model was built on its session.
  void TearDown() override {
    ffi->unregisterTerminalModel(1);
    model->dispose();
    model.reset();
    SessionWindow::TearDown();
  }
  // The first size only posts the readiness, and the zero advance runs that post. A failed ASSERT
  // leaves this helper alone, not the calling test.
  void makeViewReady() {
    model->terminal().resize(100, 30, 8, 16);
    clock->advance(std::chrono::milliseconds(0));
    ASSERT_TRUE(model->viewReady());
  }
  void open(OJson fields = OJson::object()) {
    fields["success"] = true;
    model->handleTerminalResponse(event("opened", 1, fields));
  }
  // Input reaches the core through queued work, so idle() must run before the count. lastSent()
  // does not wait by itself: call sends() first.
  int64_t sends() {
    idle();
    return core.calls("session_send_terminal_input");
  }
  // The arguments in their order: session id, terminal id, data.
  std::string lastSent() { return core.lastArgs("session_send_terminal_input").at(2).get<std::string>(); }
};

TEST_F(TerminalModelTest, OutputBeforeTheViewHasASizeIsCappedByWholeChunks) {
  model->writeOutput(std::string(4096, 'a'));
  model->writeOutput(std::string(4096, 'b'));
  EXPECT_EQ(model->pendingChunks(), 2u);
  EXPECT_EQ(model->pendingOutputSize(), 8192);
  // 4096 + 4096 filled the cap of 8192 exactly. With 5000 more the total is 13192, and dropping
  // one old chunk still leaves 9096, so the second goes too.
  model->writeOutput(std::string(5000, 'c'));
  EXPECT_EQ(model->pendingChunks(), 1u);  // both older chunks had to go
  EXPECT_EQ(model->pendingOutputSize(), 5000);
  model->writeOutput(std::string(5000, 'd'));
  EXPECT_EQ(model->pendingChunks(), 1u);
  EXPECT_EQ(model->pendingOutputSize(), 5000);
  // A single chunk of 10000 is over the cap by itself, so it is cut to its last 8192 characters
  // instead of being dropped.
  model->writeOutput(std::string(9990, 'e') + "0123456789");
  EXPECT_EQ(model->pendingChunks(), 1u);
  EXPECT_EQ(model->pendingOutputSize(), 8192);
  makeViewReady();
  EXPECT_EQ(model->pendingOutputSize(), 0);
  // The last 8192 characters: 81 lines of 100 and 92 more, ending in the digits.
  const CellPos cursor = model->terminal().cursor();
  // The last row fills columns 0 to 91, which puts the ten digits at 82 to 91; textBetween
  // includes its end cell.
  EXPECT_EQ(model->terminal().textBetween({82, cursor.row}, {91, cursor.row}), "0123456789");
}

TEST_F(TerminalModelTest, TheViewBecomesReadyOnTheTurnAfterItsFirstSize) {
  model->handleTerminalResponse(event("data", 1, {{"data", b64("hello\r\n")}}));
  EXPECT_EQ(model->terminal().lineText(0), "");
  model->terminal().resize(0, 30, 8, 16);  // not a size: ignored
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_FALSE(model->viewReady());
  model->terminal().resize(100, 30, 8, 16);
  // Still false inside the same turn: the resize posts the change and does not make it at once.
  EXPECT_FALSE(model->viewReady());
  clock->advance(std::chrono::milliseconds(0));
  EXPECT_TRUE(model->viewReady());
  EXPECT_EQ(model->terminal().lineText(0), "hello");
  // Once the view is ready, output skips the pending list and shows within the call.
  model->handleTerminalResponse(event("data", 1, {{"data", b64("again")}}));
  EXPECT_EQ(model->terminal().lineText(1), "again");
}

TEST_F(TerminalModelTest, InputWaitsForTheTerminalToOpenAndGoesOutInOrder) {
  model->terminal().textInput("a");
  model->terminal().textInput("b");
  // A refused open must neither send nor drop what was typed: "a" and "b" stay buffered and "c"
  // joins them.
  model->handleTerminalResponse(event("opened", 1, {{"success", false}, {"message", "refused"}}));
  model->terminal().textInput("c");
  EXPECT_EQ(model->bufferedInputs(), 3u);
  EXPECT_EQ(sends(), 0);
  open();
  // The successful open flushes all three; "c" being the last one sent shows that the order was
  // kept.
  EXPECT_EQ(sends(), 3);
  EXPECT_EQ(lastSent(), "c");
  EXPECT_EQ(model->bufferedInputs(), 0u);
  model->terminal().textInput("d");
  EXPECT_EQ(sends(), 4);
  EXPECT_EQ(lastSent(), "d");
}

// ESC[6n asks for the cursor position, and the emulator's answer leaves as terminal input.
// Answering a replayed query would type stray bytes into the remote shell, so the first event that
// carries data after such an open is written without answers.
TEST_F(TerminalModelTest, AReplayedDataEventAnswersNothingButTheNextOneDoes) {
  makeViewReady();
  open({{"replay_terminal_output", true}});
  // Taken after the open, so the difference counts only what the data events below cause.
  const int64_t before = sends();
  model->handleTerminalResponse(event("data", 1));  // no data: the suppression waits for the next
  model->handleTerminalResponse(event("data", 1, {{"data", b64("\x1b[6n")}}));
  EXPECT_EQ(sends(), before);
  model->handleTerminalResponse(event("data", 1, {{"data", b64("\x1b[6n")}}));
  EXPECT_EQ(sends(), before + 1);
  // The queries print nothing, so the cursor is still at the top left, reported counting from one
  // as row 1, column 1.
  EXPECT_EQ(lastSent(), "\x1b[1;1R");
}

// Here the message text alone marks the replay. The two queries have different answers, so the
// last one sent tells which chunk was answered: ESC[5n gives ESC[0n, while ESC[6n would give a
// cursor position.
TEST_F(TerminalModelTest, PendingOutputKeepsTheSuppressionItArrivedWith) {
  open({{"message", "Reconnected to existing terminal with pending output"}});
  model->handleTerminalResponse(event("data", 1, {{"data", b64("\x1b[6n")}}));  // replayed
  model->handleTerminalResponse(event("data", 1, {{"data", b64("\x1b[5n")}}));  // live
  const int64_t before = sends();
  // Both chunks are written only now, long after they arrived; the suppression has to be stored
  // with the chunk, not read at the flush.
  makeViewReady();
  EXPECT_EQ(sends(), before + 1);
  EXPECT_EQ(lastSent(), "\x1b[0n");
}

TEST_F(TerminalModelTest, AnOpenThatGetsNoAnswerTimesOutAfterFiveSeconds) {
  makeViewReady();
  core.script("session_open_terminal", {{"silent", true}});
  scope->spawn(model->openTerminal(), "open");
  // The request must have reached the core before the clock moves, or the 4999 ms could pass
  // before the timeout starts counting.
  ASSERT_TRUE(testing::pumpUntil([&] { return core.calls("session_open_terminal") == 1; }));
  clock->advance(std::chrono::milliseconds(4999));
  // Gives a timeout that fired too early the chance to write its message before the row is
  // checked.
  coreTurn();
  EXPECT_EQ(model->terminal().lineText(0), "");
  // 4999 + 1 reaches the 5000 ms limit; the message is written by the waiting task, so the loop is
  // pumped until it shows.
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(testing::pumpUntil([&] { return model->terminal().lineText(0) == "Failed to open terminal: Connection timeout"; }));
  EXPECT_FALSE(model->isOpened());
  open();  // a later answer still opens it
  EXPECT_TRUE(model->isOpened());
}

TEST_F(TerminalModelTest, EventsShowFailuresErrorsAndTheEnd) {
  makeViewReady();
  bool closed = false;
  model->onClosed = [&] { closed = true; };
  model->handleTerminalResponse(event("opened", 1, {{"success", "TRUE"}}));
  EXPECT_TRUE(model->isOpened());
  model->handleTerminalResponse(event("closed", 2));  // another terminal's
  EXPECT_TRUE(model->isOpened());
  // Notes start with a line break and end with one: from row 0 this one lands on row 1 and leaves
  // the cursor on row 2, the closing note lands on row 3, and later data starts on row 4.
  model->handleTerminalResponse(event("error", 1));
  EXPECT_EQ(model->terminal().lineText(1), "Terminal error: Unknown error");
  model->handleTerminalResponse(event("closed", 1));
  EXPECT_EQ(model->terminal().lineText(3), "Terminal closed with exit code: 0");
  EXPECT_FALSE(model->isOpened());
  EXPECT_TRUE(closed);
  // Output is still shown after the close. The byte 0xff is no valid UTF-8 and becomes the
  // replacement character, text that is not base64 is shown as it stands, and an array is taken as
  // byte values, here "ok".
  model->handleTerminalResponse(event("data", 1, {{"data", b64("\xff!")}}));
  model->handleTerminalResponse(event("data", 1, {{"data", "not base64 at all!"}}));
  model->handleTerminalResponse(event("data", 1, {{"data", OJson::array({0x6f, 0x6b})}}));
  EXPECT_EQ(model->terminal().lineText(4), "\xef\xbf\xbd!not base64 at all!ok");
}

TEST_F(TerminalModelTest, ACharacterCutBetweenTwoOutputsComesOutWhole) {
  makeViewReady();
  // Characters of two, three and four bytes, 15 bytes in all, so the cuts 1 to 14 fall on every
  // inner byte boundary.
  const std::string line = "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80.";
  std::string shown;
  for (size_t cut = 1; cut < line.size(); ++cut) {
    model->handleTerminalResponse(event("data", 1, {{"data", b64(line.substr(0, cut))}}));
    model->handleTerminalResponse(event("data", 1, {{"data", b64(line.substr(cut) + "\r\n")}}));
    // The line break has moved the cursor one row down, so the finished line is the row above it.
    shown += model->terminal().lineText(model->terminal().cursor().row - 1) + "|";
  }
  std::string expected;
  for (size_t cut = 1; cut < line.size(); ++cut) expected += line + "|";
  EXPECT_EQ(shown, expected);
  // One the shell never ends shows as the replacement character.
  model->handleTerminalResponse(event("data", 1, {{"data", b64("x\xe6\x97")}}));
  // The close flushes the unfinished bytes before its own note. The note takes the next row and
  // ends with a break, so the "x" row is two above the cursor.
  model->handleTerminalResponse(event("closed", 1));
  EXPECT_EQ(model->terminal().lineText(model->terminal().cursor().row - 2).rfind("x\xef\xbf\xbd", 0), 0u);
}

// Numbers sent as strings are parsed; text that is no number, a fraction or a missing field gives
// 0. A numeric 1 does not count as success.
TEST_F(TerminalModelTest, FieldReadersFallBackToTheirDefaults) {
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt({{"terminal_id", "7"}}), 7);
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt({{"terminal_id", "x"}}), 0);
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt({{"terminal_id", 7.5}}), 0);
  EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(OJson::object()), 0);
  EXPECT_TRUE(TerminalModel::getSuccessFromEvt({{"success", "TRUE"}}));
  EXPECT_FALSE(TerminalModel::getSuccessFromEvt({{"success", 1}}));
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(OJson::object()), 0);
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt({{"exit_code", "3"}}), 3);
}

TEST_F(TerminalModelTest, CloseAndResizeReachTheCoreOnlyWhenOpen) {
  // Not open yet, so the close has to finish without calling the core.
  scope->spawn(model->closeTerminal(), "close");
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("session_close_terminal"), 0);
  makeViewReady();
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("session_resize_terminal"), 0);
  open();
  // The emulator takes columns first while the core call takes rows first, so 40 as the third
  // argument catches a swap.
  model->terminal().resize(120, 40, 8, 16);
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("session_resize_terminal"), 1);
  EXPECT_EQ(core.lastArgs("session_resize_terminal").at(2), 40);  // session id, terminal id, rows, cols
  scope->spawn(model->closeTerminal(), "close");
  ASSERT_TRUE(idle());
  EXPECT_EQ(core.calls("session_close_terminal"), 1);
  EXPECT_FALSE(model->isOpened());
}

TEST_F(TerminalModelTest, APeerThatKeepsTooManyTerminalsIsToldHowManyWereLeft) {
  // The view must be ready, or the note would wait in the pending output and row 1 would be empty.
  makeViewReady();
  OJson ids = OJson::array();
  for (int i = 1; i <= 20; ++i) ids.push_back(i);
  open({{"persistent_sessions", ids}});
  // Terminal 1 is filed already; of the other 19, 16 are asked for.
  EXPECT_EQ(model->terminal().lineText(1),
            "3 more kept terminals were not reopened: at most 16 are restored at once.");
}

TEST_F(TerminalModelTest, RestoredTerminalsAreAdded300msApart) {
  std::vector<int> added;
  TerminalRestoreQueue queue(*scope, [&](int id) { added.push_back(id); });
  queue.enqueue({3, 4, 5});
  EXPECT_EQ(added, std::vector<int>{3});
  clock->advance(std::chrono::milliseconds(299));
  EXPECT_EQ(added.size(), 1u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(added, (std::vector<int>{3, 4}));
  // Added while the gap after 4 is still running, 6 must line up behind 5: the next 300 ms release
  // 5, the 300 after that 6.
  queue.enqueue({6});
  clock->advance(std::chrono::milliseconds(300));
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_EQ(added, (std::vector<int>{3, 4, 5, 6}));
  clock->advance(std::chrono::milliseconds(300));
  queue.enqueue({7});  // the queue had run dry: the next one goes at once
  EXPECT_EQ(added.back(), 7);
}

// Each getConnection adds one to the peer's count and each release takes one away. The session
// stays findable under "terminal_" plus the id until the count reaches 0.
TEST_F(TerminalModelTest, OnePeerSharesOneCountedSession) {
  auto& manager = TerminalConnectionManager::of(*scope);
  EXPECT_EQ(&manager, &TerminalConnectionManager::of(*scope));
  auto a = manager.getConnection(kLinuxPeer);
  auto b = manager.getConnection(kLinuxPeer);
  EXPECT_EQ(a, b);
  EXPECT_EQ(manager.getTerminalCount(kLinuxPeer), 2);
  EXPECT_EQ(scope->locator().tryFind<FFI>(std::string("terminal_") + kLinuxPeer), a);
  manager.releaseConnection(kLinuxPeer);
  EXPECT_TRUE(manager.hasConnection(kLinuxPeer));
  EXPECT_EQ(manager.getTerminalCount(kLinuxPeer), 1);
  manager.releaseConnection(kLinuxPeer);
  EXPECT_FALSE(manager.hasConnection(kLinuxPeer));
  EXPECT_EQ(manager.getTerminalCount(kLinuxPeer), 0);
  EXPECT_FALSE(scope->locator().tryFind<FFI>(std::string("terminal_") + kLinuxPeer));
  // Releasing a peer that was never connected must do no harm.
  manager.releaseConnection("999999999");
  ASSERT_TRUE(idle());
}

TEST_F(TerminalModelTest, TheLogNamesARoutedPeerWithoutItsKey) {
  testing::LogCapture log;
  auto& manager = TerminalConnectionManager::of(*scope);
  const std::string routed = std::string(kLinuxPeer) + "/r@relay:21216?key=route-secret-5150";
  manager.getConnection(routed);
  manager.releaseConnection(routed);
  // Lets the closing work finish, so that its log line exists before the log is searched.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(log.mentions("[TerminalConnectionManager] New connection for"));
  EXPECT_TRUE(log.mentions("[TerminalConnectionManager] Closed connection for"));
  // This absence means something only because the two checks above prove that the lines were
  // logged.
  EXPECT_FALSE(log.mentions("route-secret-5150"));
}

}  // namespace
}  // namespace zr
