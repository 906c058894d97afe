// Two products on one machine: two processes of the stand-in core, each with its own
// configuration folder, meeting through one rendezvous registry folder.
#include "core_probe_process.h"
#include "crypto.h"
#include "testing/free_port.h"
#include "testing/pump.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace zr {
namespace {

using nlohmann::json;
using testing::pumpUntil;

// Starts real product processes as children and drives them through commands, so that the
// connection is tested from one process to another. A test usually starts the controlled side
// first and reads its ID, then starts a controller that connects with that ID. Commands answer at
// once through `future` or `sync`, while logins, transfers and chat report later as events on a
// numbered stream. Most checks therefore wait for the event that proves one step before they take
// the next. State inside a process that no event reports is read through `control`, and files are
// compared directly in the products' configuration folders.
constexpr int kWaitMs = 30000;

// One product: a core probe process and what it printed.
using Product = testing::CoreProbeProcess;

// Terminal output comes as base64 text inside the event's JSON, so it has to be decoded before it
// can be searched. For example "enItNDI=" gives back "zr-42". Empty text gives an empty string.
std::string decodeBase64(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

// GoogleTest builds a new fixture object for each test, so each test gets a registry folder of its
// own and its products cannot meet those of another test. The fixture holds only that folder and
// two helpers; processes belong to the test body and end with it.
class Loopback : public ::testing::Test {
protected:
  // As a member of the fixture it is destroyed after the test body's local variables. The products
  // declared in a test are therefore gone before the folder they publish in is deleted.
  QTemporaryDir registry;

  // The controlled side: a permanent password, its ID, the connection manager's events.
  struct Server {
    // Held by pointer so that `startServer` can return the struct by value and a test can end the
    // process early with `reset()`, as the connection manager test does.
    std::unique_ptr<Product> product;
    // The product's own answer to `main_get_my_id`. Controllers connect with it, and it is also
    // the name of the product's registry file.
    std::string id;
    // The number of the stream that carries connection manager events. It is passed to
    // `eventNamed` and `event` on the server's product, just as a session's `stream` is on the
    // controller's.
    int64_t cm = 0;
  };
  // Brings a product to the point where it can be connected to: password, ID, event stream, then
  // service. The checks inside are EXPECT and not ASSERT because GoogleTest's fatal checks need a
  // function that returns void. A failure here is therefore recorded, but the test goes on.
  Server startServer(const std::string& password, const QString& silenceMs = {}) {
    Server s;
    s.product = std::make_unique<Product>(registry.path(), silenceMs);
    // A `future` answers with a pair: 0 and the value on success, 1 and an error such as
    // "NO_PERMISSION" on failure. This is why the tests read `[0]` for the outcome and `[1]` for
    // the result.
    EXPECT_EQ(s.product->future("main_set_permanent_password_with_result", {{"password", password}}),
              json::array({0, true}));
    s.id = s.product->future("main_get_my_id")[1].get<std::string>();
    // The stream is opened before the service starts, so the manager is already listening when the
    // first controller can arrive and its `add_connection` is not missed.
    s.cm = s.product->stream("start_global_event_stream", {{"appType", "cm"}});
    s.product->future("main_start_service");
    // Port 0 stands for a service that does not listen; the last check of
    // `OnlyLiveProductsOnLoopbackAreFound` expects it after the service is stopped.
    EXPECT_GT(s.product->control("loopback")["port"].get<int>(), 0) << "listening";
    return s;
  }

  using Session = testing::ProbeSession;
  // Opens a desktop session, or a terminal session when `terminal` is true. It returns before the
  // login is decided, so a caller waits for `peer_info` or a message box on the session's stream.
  // File transfer and port forward sessions are not made here: their tests call `session_add_sync`
  // and `session_start` themselves.
  Session connect(Product& controller, const std::string& peer, const std::string& password, bool terminal = false) {
    return testing::startSession(controller, peer, password, terminal);
  }
};

// Walks one session from login to close and looks at it from both ends: the controller's events
// and frames on one side, the connection manager's record and the input that arrived on the other.
TEST_F(Loopback, TheControllerLogsInWithThePasswordAndSeesTheServersDesktop) {
  Server server = startServer("correct horse 42");
  Product controller(registry.path());
  const std::string controllerId = controller.future("main_get_my_id")[1].get<std::string>();
  Session session = connect(controller, server.id, "correct horse 42");

  // This event is the sign that the login has passed. The steps after it need a working session,
  // so its absence stops the test and prints the error output of both processes.
  auto info = controller.eventNamed(session.stream, "peer_info");
  ASSERT_TRUE(info) << controller.errors() << server.product->errors();
  // `displays` is JSON text inside the JSON event, so it is parsed a second time before its
  // entries can be counted. The connection manager's `client` field is packed in the same way.
  EXPECT_EQ(json::parse((*info)["displays"].get<std::string>()).size(), 1u);
  // The default of -1 lets messages without a `port` field be passed over instead of raising an
  // error. The word is searched for in the whole dumped message, so it does not matter at which
  // depth it stands.
  EXPECT_TRUE(controller.any([&](const json& j) {
    return j.value("port", int64_t{-1}) == session.stream && j.dump().find("permission") != std::string::npos;
  }));

  // The connection manager of the server sees the controller as an incoming connection.
  auto added = server.product->eventNamed(server.cm, "add_connection");
  ASSERT_TRUE(added);
  const json client = json::parse((*added)["client"].get<std::string>());
  EXPECT_EQ(client["peer_id"], controllerId);
  EXPECT_EQ(client["authorized"], true);
  EXPECT_EQ(client["keyboard"], true);
  EXPECT_EQ(json::parse(server.product->future("cm_get_clients_state")[1].get<std::string>()).size(), 1u);

  // Frames of the server's desktop arrive and can be read.
  ASSERT_TRUE(controller.frameNotice(session.stream));
  // Asks for the pixels after the notice of a frame has come. `send` returns nothing to check
  // here, so the answer is picked out of the product's output as the next message that holds a
  // `frame` field.
  controller.send({{"frame", session.id}, {"display", 0}});
  auto frame = controller.next([](const json& j) { return j.contains("frame"); });
  ASSERT_TRUE(frame);
  // Four bytes for each pixel of a 1920 by 1080 display: 1920 * 1080 * 4 = 8,294,400. The sum
  // above zero on the next line rules out a frame of nothing but zeros.
  EXPECT_EQ((*frame)["size"], 1920 * 1080 * 4);
  EXPECT_GT((*frame)["sum"].get<uint64_t>(), 0u);
  EXPECT_EQ(controller.sync("session_get_rgba_size", {{"sessionId", session.id}, {"display", 0}}).size(), 2u);

  // What the controller points and types shows on the server's desktop.
  controller.future("session_send_mouse", {{"sessionId", session.id}, {"msg", R"({"x":"300","y":"200"})"}});
  // The press carries no position of its own. The pointer is expected to stay where the message
  // before it put it, which the check for 300, 200 below confirms.
  controller.future("session_send_mouse", {{"sessionId", session.id}, {"msg", R"({"type":"down","buttons":1})"}});
  // Both keys are sent with the same `usbHid` of 4 and differ only in `character`. The expected
  // text "hi" thus shows that the typed text follows the character and not the key code.
  for (const char* key : {"h", "i"})
    controller.future("session_handle_frond_key_event",
                      {{"sessionId", session.id}, {"character", key}, {"usbHid", 4}, {"downOrUp", true}});
  // Input crosses into another process, so its effect is polled for. The size is tested before
  // `conns[0]` is read, because indexing an empty constant JSON array is not allowed. The keys
  // were sent after the mouse messages, which is why the wait is for the text and the pointer is
  // checked only afterwards.
  ASSERT_TRUE(pumpUntil(
      [&] {
        const json conns = server.product->control("loopback")["connections"];
        return conns.size() == 1 && conns[0]["text"] == "hi";
      },
      kWaitMs));
  const json seen = server.product->control("loopback")["connections"][0];
  EXPECT_EQ(seen["pointer"], json::array({300, 200}));
  EXPECT_EQ(seen["pressed"], true);

  controller.future("session_close", {{"sessionId", session.id}});
  auto removed = server.product->eventNamed(server.cm, "on_client_remove");
  ASSERT_TRUE(removed);
  // The removal event gives the ID as text, while the client record holds it as a number, so the
  // number is converted before the two are compared.
  EXPECT_EQ((*removed)["id"], std::to_string(client["id"].get<int>()));
}

TEST_F(Loopback, AWrongPasswordIsRefusedAndTheRightOneLetsIn) {
  Server server = startServer("correct horse 42");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "wrong");
  // The first box only tells that the connection is being made. The verdict on the password comes
  // in a later box, for which the next wait filters out the type "connecting".
  auto refused = controller.eventNamed(session.stream, "msgbox");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"], "connecting");
  // The next box, whatever other events come before it.
  refused = controller.event(session.stream, [](const json& e) {
    return e.value("name", "") == "msgbox" && e.value("type", "") != "connecting";
  });
  ASSERT_TRUE(refused);
  // The type tells the two prompts apart: "re-input-password" follows a wrong password, and
  // "input-password", further down, follows an attempt made without one.
  EXPECT_EQ((*refused)["type"], "re-input-password");
  EXPECT_EQ((*refused)["title"], "Password Error");
  EXPECT_EQ((*refused)["text"], "Wrong Password");
  // The server may still be ending the refused attempt when the refusal arrives here.
  EXPECT_TRUE(pumpUntil(
      [&] { return json::parse(server.product->future("cm_get_clients_state")[1].get<std::string>()).empty(); },
      kWaitMs));

  // The password typed into the prompt goes through the same challenge.
  controller.future("session_login", {{"sessionId", session.id}, {"password", "correct horse 42"}});
  // The retry uses the same session and stream as the refused attempt, so a prompt can be answered
  // without opening a new session.
  EXPECT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  controller.future("session_close", {{"sessionId", session.id}});

  // Without a password the server asks for one.
  Session asked = connect(controller, server.id, "");
  auto prompt = controller.event(asked.stream, [](const json& e) { return e.value("type", "") == "input-password"; });
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["title"], "Password Required");
  // No secret crossed in clear: the registry entry and the log hold none.
  EXPECT_EQ(server.product->errors().find("correct horse"), std::string::npos);
}

// Logs in with the temporary password while the default verification applies, then restricts the
// server to the permanent one and expects the temporary one to fail like a wrong password.
TEST_F(Loopback, TheOneTimePasswordLetsInUnlessOnlyThePermanentOneCounts) {
  Server server = startServer("correct horse 42");
  const std::string otp = server.product->future("main_get_temporary_password")[1].get<std::string>();
  // An empty password would turn the next step into a login without a password, which ends in a
  // prompt and would say nothing about the temporary one.
  ASSERT_FALSE(otp.empty());
  Product controller(registry.path());
  Session session = connect(controller, server.id, otp);
  EXPECT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  controller.future("session_close", {{"sessionId", session.id}});
  // The server counts the controller gone first: while one watches, it takes no setting change.
  ASSERT_TRUE(testing::untilNoneWatches(*server.product));

  // This has to come after the wait above. With a controller still counted as watching, the server
  // would leave the setting as it was and the temporary password would go on working.
  server.product->future("main_set_option", {{"key", "verification-method"}, {"value", "use-permanent-password"}});
  Session refused = connect(controller, server.id, otp);
  EXPECT_TRUE(controller.event(refused.stream, [](const json& e) { return e.value("text", "") == "Wrong Password"; }));
}

// Keeps one desktop session open through the permission, chat and voice call steps and opens a
// second session for the terminal beside it. The order matters, since each stage waits on the same
// two event streams and closing the first connection comes last.
TEST_F(Loopback, PermissionsChatAndTerminalTravelBetweenTheProducts) {
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  auto added = server.product->eventNamed(server.cm, "add_connection");
  ASSERT_TRUE(added);
  // The connection manager's commands address a connection by this number, not by the controller's
  // ID. It belongs to the desktop session; the terminal session opened later is a different
  // connection.
  const int connId = json::parse((*added)["client"].get<std::string>())["id"];

  // The server's connection manager takes control away: the controller's session hears it
  // and its input is refused.
  server.product->future("cm_switch_permission", {{"connId", connId}, {"name", "keyboard"}, {"enabled", false}});
  // The switch is compared as the text "false", because the permission event carries text. With a
  // default of text, `value` throws when the field it finds has another type, so a change to real
  // booleans would break this predicate.
  auto permission = controller.event(session.stream, [](const json& e) {
    return e.value("name", "") == "permission" && e.value("keyboard", "") == "false";
  });
  ASSERT_TRUE(permission);
  // Sent only after the permission event has arrived, so the controller already knows that control
  // was taken away. The refusal comes back as the answer to the command itself: 1 and the reason.
  const json mouse =
      controller.future("session_send_mouse", {{"sessionId", session.id}, {"msg", R"({"x":"5","y":"5"})"}});
  EXPECT_EQ(mouse[0], 1);
  EXPECT_EQ(mouse[1], "NO_PERMISSION");
  server.product->future("cm_switch_permission", {{"connId", connId}, {"name", "keyboard"}, {"enabled", true}});
  ASSERT_TRUE(controller.event(session.stream, [](const json& e) {
    return e.value("name", "") == "permission" && e.value("keyboard", "") == "true";
  }));

  // Chat both ways.
  controller.future("session_send_chat", {{"sessionId", session.id}, {"text", "hello from the controller"}});
  auto heard = server.product->eventNamed(server.cm, "chat_server_mode");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["text"], "hello from the controller");
  EXPECT_EQ((*heard)["id"], std::to_string(connId));
  server.product->future("cm_send_chat", {{"connId", connId}, {"msg", "hello back"}});
  auto answer = controller.eventNamed(session.stream, "chat_client_mode");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["text"], "hello back");

  // A voice call asked for by the controller rings in the connection manager; its answer travels back.
  controller.future("session_request_voice_call", {{"sessionId", session.id}});
  // The same event name serves two states of the call, so the order of the reads matters. This one
  // must find the call ringing, before it is accepted; the one after the answer must find it
  // running.
  auto ringing = server.product->eventNamed(server.cm, "update_voice_call_state");
  ASSERT_TRUE(ringing);
  EXPECT_EQ(json::parse((*ringing)["client"].get<std::string>())["incoming_voice_call"], true);
  server.product->future("cm_handle_incoming_voice_call", {{"id", connId}, {"accept", true}});
  EXPECT_TRUE(controller.eventNamed(session.stream, "on_voice_call_started"));
  // The connection manager hears the running call, so its card offers to end it.
  auto running = server.product->eventNamed(server.cm, "update_voice_call_state");
  ASSERT_TRUE(running);
  // Between the two events the flags change places: `incoming_voice_call` goes from true to false
  // and `in_voice_call` is now true. A card built from the record can therefore tell a ringing
  // call from a running one.
  const json call = json::parse((*running)["client"].get<std::string>());
  EXPECT_EQ(call["in_voice_call"], true);
  EXPECT_EQ(call["incoming_voice_call"], false);

  // A shell on the server, in its sandbox, over a terminal connection of its own.
  Session shell = connect(controller, server.id, "pw-1234", true);
  ASSERT_TRUE(controller.eventNamed(shell.stream, "peer_info"));
  controller.future("session_open_terminal", {{"sessionId", shell.id}, {"terminalId", 1}, {"rows", 24}, {"cols", 80}});
  // Input is sent only once the terminal has reported that it is open. The terminal is named by
  // the number the controller chose in its request, here 1, and later input repeats that number.
  auto opened = controller.event(shell.stream, [](const json& e) {
    return e.value("name", "") == "terminal_response" && e.value("type", "") == "opened";
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["success"], true);
  // The shell has to compute 6*7 to print "zr-42". A terminal that merely echoes the typed line
  // shows "zr-$((6*7))", so finding "zr-42" proves that the command ran. `pwd` then shows the
  // folder the shell runs in.
  controller.future("session_send_terminal_input",
                    {{"sessionId", shell.id}, {"terminalId", 1}, {"data", "echo zr-$((6*7)); pwd\n"}});
  std::string output;
  const std::string sandbox = (server.product->config() + "/sandbox").toStdString();
  // Output arrives in pieces that may be cut anywhere, even in the middle of "zr-42" or of the
  // path. The pieces are joined and the whole text is searched after each one. The loop also ends
  // when no further piece comes, and the two checks after it then fail with the output received so
  // far.
  while (output.find("zr-42") == std::string::npos || output.find(sandbox) == std::string::npos) {
    auto data = controller.event(shell.stream, [](const json& e) {
      return e.value("name", "") == "terminal_response" && e.value("type", "") == "data";
    });
    if (!data) break;
    output += decodeBase64((*data)["data"].get<std::string>());
  }
  EXPECT_NE(output.find("zr-42"), std::string::npos) << output;
  EXPECT_NE(output.find(sandbox), std::string::npos) << output;
  controller.future("session_send_terminal_input", {{"sessionId", shell.id}, {"terminalId", 1}, {"data", "exit\n"}});
  // `exit` without a number hands on the status of the last command. That was a successful `pwd`,
  // hence the exit code 0 expected below.
  auto closed = controller.event(shell.stream, [](const json& e) {
    return e.value("name", "") == "terminal_response" && e.value("type", "") == "closed";
  });
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["exit_code"], 0);

  // The server's user ends the connection.
  server.product->future("cm_close_connection", {{"connId", connId}});
  // Only the desktop session was named in the close command, so the message is awaited on its
  // stream and not on the terminal's.
  auto ended = controller.event(session.stream, [](const json& e) { return e.value("type", "") == "error"; });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["text"], "The remote user ended the session");
}

// Each product shares the files its own panes show: "C:\\..." of one is "/C/..." of the other.
TEST_F(Loopback, FilesTravelBetweenTheTwoSandboxes) {
  // Covers a remote listing, a download, an upload and a path that tries to climb out. Each job
  // gets its own `actId`, which is how its events are told from those of the jobs before it.
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));

  // A file on the server, larger than one piece of a transfer.
  QDir(server.product->config()).mkpath("sandbox/local/docs");
  QByteArray content;
  // Writes "0 1 2 3 ..." until at least 1536 * 1024 = 1,572,864 bytes are reached. The size is
  // tested before each number is added, so the content may end a few bytes above that. As the
  // numbers keep growing, a lost, repeated or swapped piece shows up in the comparison.
  for (int i = 0; content.size() < 1536 * 1024; ++i) content += QByteArray::number(i) + ' ';
  {
    // The block closes the file, and so flushes it, before the server is asked to list the folder.
    // The remote path "/docs" stands for "sandbox/local/docs" in the server's configuration
    // folder.
    QFile f(server.product->config() + "/sandbox/local/docs/report.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  controller.future("session_read_remote_dir",
                    {{"sessionId", session.id}, {"path", "/docs"}, {"includeHidden", false}});
  auto listing = controller.eventNamed(session.stream, "file_dir");
  ASSERT_TRUE(listing);
  EXPECT_EQ((*listing)["is_local"], "false");
  // The listing is JSON text in the event's `value` field. The paths in it are those the
  // controller sees, "/docs", and not the server's real folder.
  const json dir = json::parse((*listing)["value"].get<std::string>());
  EXPECT_EQ(dir["path"], "/docs");
  ASSERT_EQ(dir["entries"].size(), 1u);
  EXPECT_EQ(dir["entries"][0]["name"], "report.txt");
  EXPECT_EQ(dir["entries"][0]["entry_type"], 4);
  EXPECT_EQ(dir["entries"][0]["size"], content.size());

  // Download into the controller's sandbox, with progress.
  controller.future("session_send_files", {{"sessionId", session.id},
                                           {"actId", 7},
                                           {"path", "/docs/report.txt"},
                                           {"to", "C:\\Users\\me\\Downloads\\report.txt"},
                                           {"fileNum", 0},
                                           {"isRemote", true}});
  // Progress is read before the end of the job, in the order in which the events come. The job was
  // started with the number 7, but its events carry the ID as the text "7".
  EXPECT_TRUE(controller.event(
      session.stream, [](const json& e) { return e.value("name", "") == "job_progress" && e.value("id", "") == "7"; }));
  // Waits for either outcome, so a failed job is noticed when it fails and is printed with its
  // reason, instead of running into the time limit while only `job_done` is awaited.
  auto done = controller.event(session.stream, [](const json& e) {
    return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == "7";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["name"], "job_done") << done->dump();
  // Shows how a drive path maps into the sandbox: "C:\Users\me\Downloads\report.txt" becomes
  // "sandbox/local/C/Users/me/Downloads/report.txt". The colon goes and the backslashes turn into
  // slashes.
  QFile downloaded(controller.config() + "/sandbox/local/C/Users/me/Downloads/report.txt");
  ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
  EXPECT_EQ(downloaded.readAll(), content);

  // Upload from the controller's sandbox to the server's.
  {
    QDir(controller.config()).mkpath("sandbox/local/C");
    QFile f(controller.config() + "/sandbox/local/C/notes.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("remember the milk\n");
  }
  controller.future("session_send_files", {{"sessionId", session.id},
                                           {"actId", 8},
                                           {"path", "C:\\notes.txt"},
                                           {"to", "/inbox/notes.txt"},
                                           {"fileNum", 0},
                                           {"isRemote", false}});
  done = controller.event(session.stream, [](const json& e) {
    return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == "8";
  });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["name"], "job_done") << done->dump();
  // The test never creates "inbox" on the server, so the upload only succeeds when the receiving
  // side makes the missing folder.
  QFile uploaded(server.product->config() + "/sandbox/local/inbox/notes.txt");
  ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
  EXPECT_EQ(uploaded.readAll(), "remember the milk\n");

  // Nothing leaves a sandbox.
  controller.future("session_send_files", {{"sessionId", session.id},
                                           {"actId", 9},
                                           {"path", "/../../options.json"},
                                           {"to", "C:\\stolen.json"},
                                           {"fileNum", 0},
                                           {"isRemote", true}});
  // From "sandbox/local" the path "/../../options.json" goes up two folders, which would be the
  // file "options.json" in the configuration folder itself. The first event of job 9 is taken
  // whatever it is, so the error has to come before any progress is reported.
  auto refused = controller.event(session.stream, [](const json& e) { return e.value("id", "") == "9"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["name"], "job_error");
  EXPECT_FALSE(QFile::exists(controller.config() + "/sandbox/local/C/stolen.json"));
}

// Folders travel whole both ways, byte for byte, their empty folders included.
TEST_F(Loopback, FolderTreesTravelBothWaysByteForByte) {
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  // Writes a file and creates the folders above it. An ASSERT inside a lambda leaves only the
  // lambda, so a failure here is recorded while the test body carries on.
  auto put = [](const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  };
  // A file that cannot be opened reads as "missing" and not as empty, so a lost file and an empty
  // one give different failures.
  auto bytes = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
  };
  QByteArray big;
  // Fills the file with the multiples of 7, "0,7,14,21,", up to at least 1300 * 1024 = 1,331,200
  // bytes. The growing numbers make a misplaced piece visible in the comparison.
  for (int i = 0; big.size() < 1300 * 1024; ++i) big += QByteArray::number(i * 7) + ',';
  const QString serverTree = server.product->config() + "/sandbox/local/C/Users/ann/Documents/tree";
  put(serverTree + "/big.bin", big);
  put(serverTree + "/sub/small.txt", "small");
  put(serverTree + "/sub/deeper/.hidden", "h");
  // No file inside would cause this folder to be created at the other end, so it arrives only if
  // the transfer names folders too.
  QDir().mkpath(serverTree + "/empty");
  // Waits for the end of a job by its number, whether it succeeds or fails; the caller then checks
  // which it was. Nothing found within the time limit gives an empty result, hence the ASSERT at
  // each use.
  auto finished = [&](const std::string& id) {
    return controller.event(session.stream, [id](const json& e) {
      return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == id;
    });
  };

  // Down: the server's folder into this computer's Downloads.
  controller.future("session_send_files", {{"sessionId", session.id},
                                           {"actId", 31},
                                           {"path", "/C/Users/ann/Documents/tree"},
                                           {"to", "C:\\Users\\me\\Downloads\\tree"},
                                           {"fileNum", 0},
                                           {"includeHidden", true},
                                           {"isRemote", true},
                                           {"isDir", true}});
  // The listing belongs to the folder job and comes before the job ends, so it is read before
  // waiting for the outcome.
  auto counts = controller.event(session.stream, [](const json& e) { return e.value("name", "") == "file_dir"; });
  ASSERT_TRUE(counts);
  EXPECT_EQ(json::parse((*counts)["value"].get<std::string>())["entries"].size(), 3u);
  auto down = finished("31");
  ASSERT_TRUE(down);
  EXPECT_EQ((*down)["name"], "job_done") << down->dump();
  const QString here = controller.config() + "/sandbox/local/C/Users/me/Downloads/tree";
  EXPECT_EQ(bytes(here + "/big.bin"), big);
  EXPECT_EQ(bytes(here + "/sub/small.txt"), "small");
  EXPECT_EQ(bytes(here + "/sub/deeper/.hidden"), "h");
  EXPECT_TRUE(QFileInfo(here + "/empty").isDir());
  // A file is written under the name with ".zrpart" added and carries its final name when it is
  // complete. One left here would mean that a file was not finished. The search looks at the top
  // folder, where "big.bin" lies.
  EXPECT_TRUE(QDir(here).entryList({"*.zrpart"}, QDir::Files).isEmpty());

  // Up: the same folder back to the server under another name.
  controller.future("session_send_files", {{"sessionId", session.id},
                                           {"actId", 32},
                                           {"path", "C:\\Users\\me\\Downloads\\tree"},
                                           {"to", "/C/Users/ann/Documents/back"},
                                           {"fileNum", 0},
                                           {"includeHidden", true},
                                           {"isRemote", false},
                                           {"isDir", true}});
  // The source is the copy that just came down, so the content compared below has made both trips.
  // The new name "back" keeps the original tree from standing in for the result.
  auto up = finished("32");
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["name"], "job_done") << up->dump();
  const QString back = server.product->config() + "/sandbox/local/C/Users/ann/Documents/back";
  EXPECT_EQ(bytes(back + "/big.bin"), big);
  EXPECT_EQ(bytes(back + "/sub/small.txt"), "small");
  EXPECT_EQ(bytes(back + "/sub/deeper/.hidden"), "h");
  EXPECT_TRUE(QFileInfo(back + "/empty").isDir());
  EXPECT_FALSE(QFileInfo::exists(back + "/big.bin.zrpart"));
}

// A connection that goes silent ends its transfer as an error with the reason, leaves no part
// of the file behind, and the next file connection to that product offers the job again.
TEST_F(Loopback, ACutConnectionFailsItsTransferAndOffersItAgainOnTheNextConnection) {
  // The folder is owned by the test and not by the product, so it survives the first server
  // process. The second process finds the same ID, password and files in it. It is declared before
  // `server` and thus outlives it.
  QTemporaryDir serverConfig;
  auto server = std::make_unique<Product>(registry.path(), QString(), serverConfig.path());
  ASSERT_EQ(server->future("main_set_permanent_password_with_result", {{"password", "pw-1234"}}),
            json::array({0, true}));
  const std::string serverId = server->future("main_get_my_id")[1].get<std::string>();
  server->future("main_start_service");
  QDir(serverConfig.path()).mkpath("sandbox/local/docs");
  {
    QFile f(serverConfig.path() + "/sandbox/local/docs/big.bin");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1024 * 1024, 'x'));
  }
  // Only the controller gets the short silence limit of 1500 ms. It is the side that has to give
  // up on the held server, and it does so long before the test's own wait of 30 seconds runs out.
  Product controller(registry.path(), "1500");
  // Opens a file transfer session in two steps: `session_add_sync` registers it with peer and
  // password, then `session_start` returns the stream for its events. It is used once before the
  // cut and once after, each time with a fresh session but the same server ID.
  auto fileSession = [&] {
    Session s;
    EXPECT_EQ(
        controller.sync("session_add_sync",
                        {{"sessionId", s.id}, {"id", serverId}, {"password", "pw-1234"}, {"isFileTransfer", true}}),
        json::array({"", true}));
    s.stream = controller.stream("session_start", {{"sessionId", s.id}, {"id", serverId}});
    return s;
  };
  Session first = fileSession();
  ASSERT_TRUE(controller.eventNamed(first.stream, "peer_info"));

  // The server stops answering before it reads the request.
  ASSERT_TRUE(server->hold()) << "every thread of the server stops";
  // A stopped process keeps its sockets open, so the controller gets no sign of a closed
  // connection. Only its silence limit can end this job, which is the case under test.
  controller.future("session_send_files", {{"sessionId", first.id},
                                           {"actId", 21},
                                           {"path", "/docs/big.bin"},
                                           {"to", "C:\\Users\\me\\Downloads\\big.bin"},
                                           {"fileNum", 0},
                                           {"includeHidden", false},
                                           {"isRemote", true}});
  auto ended = controller.event(first.stream, [](const json& e) {
    return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == "21";
  });
  // Released before the result is checked. A failing ASSERT returns from the test at once and
  // would otherwise leave the server process stopped while it is being cleaned up.
  server->release();
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["name"], "job_error");
  EXPECT_EQ((*ended)["err"], "Connection lost: the other side stopped answering");
  const QString downloads = controller.config() + "/sandbox/local/C/Users/me/Downloads";
  // Looks for files of any name, so it catches a finished "big.bin" as well as a "big.bin.zrpart".
  // The list is also empty when the folder was never created, which is fine here.
  EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty())
      << "no part of the file is left: " << QDir(downloads).entryList(QDir::Files).join(", ").toStdString();

  // The same product again: the cut job is offered for resume.
  server->quit();
  // The new process starts before the old object is destroyed by the assignment, so the old one
  // has to quit first or two processes would share one configuration folder. No password is set
  // this time: it comes from the kept folder.
  server = std::make_unique<Product>(registry.path(), QString(), serverConfig.path());
  server->future("main_start_service");
  Session second = fileSession();
  // The offer comes on the new session without being asked for. Its `value` holds both paths and
  // the direction, which is what is needed to add the job again under a new number.
  auto offer = controller.eventNamed(second.stream, "load_last_job");
  ASSERT_TRUE(offer);
  const json value = json::parse((*offer)["value"].get<std::string>());
  EXPECT_EQ(value["remote"], "/docs/big.bin");
  EXPECT_EQ(value["to"], "C:\\Users\\me\\Downloads\\big.bin");
  EXPECT_EQ(value["is_remote"], true);
  EXPECT_EQ(value["file_num"], 0);

  // Taken up again as the page does (a job added, then resumed), it comes whole.
  controller.future("session_add_job", {{"sessionId", second.id},
                                        {"actId", 22},
                                        {"path", value["remote"]},
                                        {"to", value["to"]},
                                        {"fileNum", 0},
                                        {"includeHidden", false},
                                        {"isRemote", true}});
  controller.future("session_resume_job", {{"sessionId", second.id}, {"actId", 22}, {"isRemote", true}});
  auto again = controller.event(second.stream, [](const json& e) {
    return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == "22";
  });
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["name"], "job_done") << again->dump();
  // The file held 1024 * 1024 = 1,048,576 bytes of the same letter, so its length is enough to
  // tell a whole copy from a cut one.
  EXPECT_EQ(QFileInfo(downloads + "/big.bin").size(), 1024 * 1024);
}

// A download taken up again goes on from the part a cut connection left, and starts again when
// the part is longer than the file (it cannot be a part of it).
TEST_F(Loopback, AResumedDownloadGoesOnFromItsPartWhenThePartFits) {
  Server server = startServer("pw-1234");
  QByteArray content(3 * 1024 * 1024 + 5, '\0');
  // The step of 7 alone would repeat every 256 bytes, and blocks of equal size would look the
  // same. Adding `i / 1013` shifts the pattern: at i = 1013 the value is 7091 + 1 = 7092, which
  // leaves 180 after the mask instead of 179. A block resumed at the wrong offset therefore
  // differs.
  for (int i = 0; i < content.size(); ++i) content[i] = char((i * 7 + i / 1013) & 0xff);
  const QString serverFile = server.product->config() + "/sandbox/local/docs/big.bin";
  QDir().mkpath(QFileInfo(serverFile).path());
  {
    QFile f(serverFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  Product controller(registry.path());
  const QString downloads = controller.config() + "/sandbox/local/C/Users/me/Downloads";
  QDir().mkpath(downloads);
  // One round of the loop: the bytes laid down as the part file, and whether the download should
  // continue from them.
  struct Case {
    const char* what;
    QByteArray part;
    bool goesOn;
  };
  // The file has 3 * 1024 * 1024 + 5 = 3,145,733 bytes. The first part is its true beginning,
  // 2,097,152 bytes; the second is 9 bytes longer than the file and consists only of "z", so any
  // of it kept would spoil the final comparison.
  const Case cases[] = {
      {"a part that fits", content.left(2 * 1024 * 1024), true},
      {"a part longer than the file", QByteArray(content.size() + 9, 'z'), false},
  };
  // Raised before use, so the two rounds run as jobs 41 and 42. The controller is the same in
  // both, and separate numbers keep the events of one round from being taken for the other's.
  int64_t actId = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++actId;
    // The first round leaves a finished "big.bin" behind. Without removing it, the second round
    // could read that copy and pass without a download.
    QFile::remove(downloads + "/big.bin");
    {
      // The part is planted by hand where an interrupted download would have left it. The block
      // closes the file before the job starts, so the whole part is on disk when the controller
      // looks for it.
      QFile part(downloads + "/big.bin.zrpart");
      ASSERT_TRUE(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
      part.write(c.part);
    }
    Session session;
    ASSERT_EQ(controller.sync("session_add_sync", {{"sessionId", session.id},
                                                   {"id", server.id},
                                                   {"password", "pw-1234"},
                                                   {"isFileTransfer", true}}),
              json::array({"", true}));
    session.stream = controller.stream("session_start", {{"sessionId", session.id}, {"id", server.id}});
    ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
    controller.future("session_add_job", {{"sessionId", session.id},
                                          {"actId", actId},
                                          {"path", "/docs/big.bin"},
                                          {"to", "C:\\Users\\me\\Downloads\\big.bin"},
                                          {"fileNum", 0},
                                          {"includeHidden", false},
                                          {"isRemote", true}});
    controller.future("session_resume_job", {{"sessionId", session.id}, {"actId", actId}, {"isRemote", true}});
    const std::string id = std::to_string(actId);
    // The first report counts what was already here, or only what came since the beginning.
    auto first = controller.event(session.stream, [&](const json& e) {
      return e.value("name", "") == "job_progress" && e.value("id", "") == id;
    });
    ASSERT_TRUE(first);
    // The count comes as text in the event and has to be converted. In the round that goes on, a
    // first report above 2,097,152 shows that the bytes already on disk were counted in.
    const int64_t reported = std::stoll((*first)["finished_size"].get<std::string>());
    if (c.goesOn)
      EXPECT_GT(reported, c.part.size());
    else
      EXPECT_LT(reported, c.part.size());
    auto ended = controller.event(session.stream, [&](const json& e) {
      return (e.value("name", "") == "job_done" || e.value("name", "") == "job_error") && e.value("id", "") == id;
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["name"], "job_done") << ended->dump();
    QFile got(downloads + "/big.bin");
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a difference prints one line; EXPECT_EQ would print
    // about three megabytes for each side.
    EXPECT_TRUE(got.readAll() == content) << "byte for byte";
    EXPECT_FALSE(QFile::exists(downloads + "/big.bin.zrpart"));
    controller.future("session_close", {{"sessionId", session.id}});
  }
}

// Sends bytes through three tunnels to one echo server: a forward added by hand, the same forward
// restored from its stored rule, and one made for a protocol connection. A forward to another host
// is tried in between and has to be refused.
TEST_F(Loopback, APortForwardReachesALoopbackTargetThroughTheServer) {
  Server server = startServer("pw-1234");
  Product controller(registry.path());
  // The target: an echo server on this machine.
  QTcpServer target;
  // No port is given, so the system picks a free one, which `target.serverPort()` reports. The
  // echo server lives in the test process and answers only while the event loop runs, that is,
  // inside `pumpUntil`.
  ASSERT_TRUE(target.listen(QHostAddress::LocalHost));
  std::vector<std::unique_ptr<QTcpSocket>> accepted;
  QObject::connect(&target, &QTcpServer::newConnection, [&] {
    // One signal can stand for several waiting connections, so they are taken until none is left.
    while (QTcpSocket* s = target.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, [s] { s->write(s->readAll()); });
      // The socket is a child of `target`, but the vector deletes it first, since it is declared
      // later and so destroyed earlier. Deleting a Qt child takes it off its parent's list, so it
      // is not deleted twice.
      accepted.emplace_back(s);
    }
  });
  // Two local ports that are free now.
  const int localPort = testing::freePort(), refusedPort = testing::freePort();

  Session session;
  EXPECT_EQ(
      controller.sync("session_add_sync",
                      {{"sessionId", session.id}, {"id", server.id}, {"password", "pw-1234"}, {"isPortForward", true}}),
      json::array({"", true}));
  session.stream = controller.stream("session_start", {{"sessionId", session.id}, {"id", server.id}});
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  // The rule can only be added once the session is let in, hence the wait above. `localPort` is
  // where the controller listens; the remote host and port are reached from the server's side,
  // which here is the same machine.
  controller.future("session_add_port_forward", {{"sessionId", session.id},
                                                 {"localPort", localPort},
                                                 {"remoteHost", "127.0.0.1"},
                                                 {"remotePort", target.serverPort()}});
  QTcpSocket local;
  local.connectToHost(QHostAddress::LocalHost, quint16(localPort));
  ASSERT_TRUE(pumpUntil([&] { return local.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  local.write("through the tunnel");
  QByteArray echoed;
  ASSERT_TRUE(pumpUntil(
      [&] {
        // TCP may deliver the echo in several pieces, so they are added up. The test for equality
        // also fails when more comes back than was sent.
        echoed += local.readAll();
        return echoed == "through the tunnel";
      },
      kWaitMs))
      << echoed.toStdString();

  // A forward to another host is refused by the server: the local connection closes.
  controller.future(
      "session_add_port_forward",
      {{"sessionId", session.id}, {"localPort", refusedPort}, {"remoteHost", "example.invalid"}, {"remotePort", 80}});
  QTcpSocket other;
  other.connectToHost(QHostAddress::LocalHost, quint16(refusedPort));
  // A socket leaves the unconnected state as soon as it starts to connect, so this state means
  // that the attempt has ended. It does not say why, so the server's log is searched for the
  // refusal next.
  ASSERT_TRUE(pumpUntil([&] { return other.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
  EXPECT_NE(server.product->control("loopback")["log"].dump().find("another host refused"), std::string::npos);
  local.close();

  // The next port-forward session listens on the stored rule again, once it is let in.
  controller.future("session_remove_port_forward", {{"sessionId", session.id}, {"localPort", refusedPort}});
  // The refused rule was removed first, so only the working one for `localPort` stays stored for
  // the next session.
  controller.future("session_close", {{"sessionId", session.id}});
  Session again;
  controller.sync("session_add_sync",
                  {{"sessionId", again.id}, {"id", server.id}, {"password", "pw-1234"}, {"isPortForward", true}});
  again.stream = controller.stream("session_start", {{"sessionId", again.id}, {"id", server.id}});
  // Connecting earlier could find no listener on the port. The attempt would then fail at once,
  // and the wait for the connected state would run out, since nothing here tries a second time.
  ASSERT_TRUE(controller.eventNamed(again.stream, "peer_info"));
  // The listener is up before the peer's information is passed on: it follows the welcome.
  QTcpSocket next;
  // No rule was added in this session. That the old port answers comes from the stored one.
  next.connectToHost(QHostAddress::LocalHost, quint16(localPort));
  ASSERT_TRUE(pumpUntil([&] { return next.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  next.write("again");
  QByteArray second;
  ASSERT_TRUE(pumpUntil(
      [&] {
        second += next.readAll();
        return second == "again";
      },
      kWaitMs))
      << second.toStdString();

  // A protocol connection gets a tunnel of its own through the server to the peer's protocol port.
  controller.future("main_set_peer_option",
                    {{"id", server.id}, {"key", "rdp_port"}, {"value", std::to_string(target.serverPort())}});
  controller.future("session_new_rdp", {{"sessionId", again.id}});
  json started;
  // The controller picks the local port of this tunnel itself, so it has to be read from the
  // recorded action. When several match, the last one wins; `started` stays null if there is none,
  // which the check below catches.
  for (const auto& a : controller.control("actions"))
    if (a.value("action", "") == "new-rdp") started = a["details"];
  ASSERT_FALSE(started.is_null());
  EXPECT_EQ(started["remote_port"], target.serverPort());
  QTcpSocket rdp;
  rdp.connectToHost(QHostAddress::LocalHost, quint16(started["local_port"].get<int>()));
  ASSERT_TRUE(pumpUntil([&] { return rdp.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  rdp.write("rdp");
  QByteArray third;
  ASSERT_TRUE(pumpUntil(
      [&] {
        third += rdp.readAll();
        return third == "rdp";
      },
      kWaitMs))
      << third.toStdString();
}

// The controlled product is the real engine runner with the module: its main window starts
// the service, and a second product connects to it.
TEST_F(Loopback, TheRunnersMainWindowServesAController) {
  QTemporaryDir serverConfig;
  {
    // The runner's configuration folder gets its permanent password from a product without a window.
    Product setup(registry.path(), {}, serverConfig.path());
    ASSERT_EQ(setup.future("main_set_permanent_password_with_result", {{"password", "runner-pw-9"}}),
              json::array({0, true}));
  }
  QProcess runner;
  // Setting an environment replaces the whole of the child's, so it starts from the system's own
  // and adds to it. The offscreen platform lets the window open on a machine without a display.
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("ZANTORREMOTE_CONFIG_DIR", serverConfig.path());
  env.insert("ZANTORREMOTE_RENDEZVOUS_DIR", registry.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  runner.setProcessEnvironment(env);
  runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  runner.start(ZR_RUNNER, {});
  // Ends the runner on each way out of the test, also when an ASSERT returns early. It asks
  // politely first and kills the process only when that has no effect within the wait. Being
  // declared after `runner`, it acts while the process object still exists.
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.terminate();
      if (!pumpUntil([this] { return p.state() == QProcess::NotRunning; }, kWaitMs)) p.kill();
      pumpUntil([this] { return p.state() == QProcess::NotRunning; }, kWaitMs);
    }
  } stop{runner};

  // The main window shows the service's status, which starts the listener.
  QString entry;
  // The registry folder is new and only the runner starts a service before this point, so the
  // first entry found is the runner's. The limit is twice the usual one, because a whole
  // application has to start.
  ASSERT_TRUE(pumpUntil(
      [&] {
        const auto files = QDir(registry.path()).entryList({"*.json"}, QDir::Files);
        if (!files.isEmpty()) entry = files.first();
        return !entry.isEmpty();
      },
      60000))
      << "the runner publishes its ID";
  // The entry is called after the ID, so the ID is the file name without its last suffix:
  // "123456789.json" would give "123456789".
  const std::string id = QFileInfo(entry).completeBaseName().toStdString();

  Product controller(registry.path());
  Session wrong = connect(controller, id, "not-it");
  auto refused =
      controller.event(wrong.stream, [](const json& e) { return e.value("type", "") == "re-input-password"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["text"], "Wrong Password");
  controller.future("session_close", {{"sessionId", wrong.id}});

  Session session = connect(controller, id, "runner-pw-9");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  ASSERT_TRUE(controller.frameNotice(session.stream));
  controller.send({{"frame", session.id}, {"display", 0}});
  auto frame = controller.next([](const json& j) { return j.contains("frame"); });
  ASSERT_TRUE(frame);
  // Only a size above zero is asked for, unlike the fixed 1920 by 1080 expected from the probe
  // process in the first test.
  EXPECT_GT((*frame)["size"].get<uint64_t>(), 0u);
  controller.future("session_close", {{"sessionId", session.id}});
}

TEST_F(Loopback, ALoginPromptWaitsForTheUserWhileBothSidesKeepAlive) {
  // A silence limit long enough that a loaded machine's pauses stay under it.
  Server server = startServer("pw-1234", "5000");
  Product controller(registry.path(), "5000");
  Session session = connect(controller, server.id, "");
  // From here on the session is held open by the prompt alone: connected, but not logged in.
  ASSERT_TRUE(controller.event(session.stream, [](const json& e) { return e.value("type", "") == "input-password"; }));
  // The user takes longer than the silence limit to type: the server's keep-alives keep the
  // connection while the prompt is open.
  ASSERT_TRUE(pumpUntil(
      [&] {
        // The wait counts keep-alives and not seconds, so it proves that the pings really came
        // while nobody typed. The list is checked to have one entry before that entry is read.
        const json s = controller.control("loopback")["sessions"];
        return s.size() == 1 && s[0]["pings"].get<int>() >= 12;
      },
      kWaitMs))
      << controller.control("loopback").dump() << controller.errors() << server.product->errors();
  controller.future("session_login", {{"sessionId", session.id}, {"password", "pw-1234"}});
  EXPECT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  EXPECT_EQ(controller.control("loopback")["log"].dump().find("stopped answering"), std::string::npos);
}

TEST_F(Loopback, MalformedOrSilentPeersAreClosedWithAReason) {
  // A limit of 300 ms has the silent peer closed soon. Both peers below are bare sockets, since a
  // real controller would greet properly.
  Server server = startServer("pw-1234", "300");
  const int port = server.product->control("loopback")["port"];

  // A message whose header claims more than the cap.
  QTcpSocket big;
  big.connectToHost("127.0.0.1", quint16(port));
  ASSERT_TRUE(pumpUntil([&] { return big.state() == QAbstractSocket::ConnectedState; }));
  // Only the eight header bytes are sent and no body follows, so the server has to refuse the
  // message by its claimed size alone.
  big.write(QByteArray::fromHex("7fffffff00000000"));
  ASSERT_TRUE(pumpUntil([&] { return big.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));

  // A peer that never greets.
  QTcpSocket silent;
  silent.connectToHost("127.0.0.1", quint16(port));
  ASSERT_TRUE(pumpUntil([&] { return silent.state() == QAbstractSocket::ConnectedState; }));
  ASSERT_TRUE(pumpUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));

  // The log is read after both sockets were seen closing, so it holds the reason for each of them.
  const std::string log = server.product->control("loopback")["log"].dump();
  EXPECT_NE(log.find("message too large"), std::string::npos) << log;
  EXPECT_NE(log.find("closed before its greeting"), std::string::npos) << log;
}

TEST_F(Loopback, WithTwoFactorAuthenticationTheControllerGivesACodeAndATrustedDeviceSkipsIt) {
  Server server = startServer("pw-2fa-1");
  // The secret of the published test vectors, as the settings' enrolment stores it.
  const std::string secret = "12345678901234567890";
  server.product->future("main_set_option", {{"key", "2fa"}, {"value", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}});
  Product controller(registry.path());
  const std::string controllerId = controller.future("main_get_my_id")[1].get<std::string>();
  // Returns whichever comes first, the prompt for a code or the finished login. Callers look at
  // `type` or `name` to see which it was, so a skipped prompt is recognised at once and not by
  // waiting for the time limit.
  auto asksCode = [&](int64_t stream) {
    return controller.event(stream, [](const json& e) {
      return e.value("type", "") == "input-2fa" || e.value("name", "") == "peer_info";
    });
  };
  Session session = connect(controller, server.id, "pw-2fa-1");
  auto first = asksCode(session.stream);
  ASSERT_TRUE(first) << controller.errors() << server.product->errors();
  EXPECT_EQ(first->value("type", ""), "input-2fa");
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  // A code of the same secret from an hour ago has the right form and fails only because its time
  // has passed.
  const std::string wrong = cvx::core::totpCode(secret, now - 3600);
  controller.future("session_send2fa", {{"sessionId", session.id}, {"code", wrong}, {"trustThisDevice", true}});
  EXPECT_TRUE(controller.event(session.stream, [](const json& e) { return e.value("text", "") == "wrong-2fa-code"; }));
  // After a wrong code the server asks again on the same connection; the session need not be
  // opened anew.
  auto again = asksCode(session.stream);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value("type", ""), "input-2fa");
  controller.future("session_send2fa",
                    {{"sessionId", session.id}, {"code", cvx::core::totpCode(secret, now)}, {"trustThisDevice", true}});
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info")) << server.product->errors();
  const json devices = json::parse(server.product->future("main_get_trusted_devices")[1].get<std::string>());
  // One device is expected although trust was asked for twice, first with the wrong code and then
  // with the right one.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["id"], controllerId);
  EXPECT_EQ(devices[0]["hwid"].size(), 16u);
  controller.future("session_close", {{"sessionId", session.id}});

  // Trusted: straight in. With trusted devices off the code is asked again.
  Session trusted = connect(controller, server.id, "pw-2fa-1");
  auto second = asksCode(trusted.stream);
  ASSERT_TRUE(second);
  // Both events are accepted by `asksCode`, so finding `peer_info` first means that no code was
  // asked for.
  EXPECT_EQ(second->value("name", ""), "peer_info");
  controller.future("session_close", {{"sessionId", trusted.id}});
  // While a controller watches, the server takes no setting change: it counts it gone first.
  ASSERT_TRUE(testing::untilNoneWatches(*server.product));
  server.product->future("main_set_option", {{"key", "enable-trusted-devices"}, {"value", "N"}});
  // Makes sure that the setting took hold. If it had been turned down, the missing prompt below
  // would look like a fault in the handling of trusted devices.
  ASSERT_EQ(server.product->future("main_get_option", {{"key", "enable-trusted-devices"}})[1], "N");
  Session asked = connect(controller, server.id, "pw-2fa-1");
  auto third = asksCode(asked.stream);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->value("type", ""), "input-2fa");
}

TEST_F(Loopback, OnlyLiveProductsOnLoopbackAreFound) {
  Server server = startServer("pw-1234");
  // The registry entry names the port, never a secret; the port answers on loopback only.
  QFile entry(registry.path() + "/" + QString::fromStdString(server.id) + ".json");
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const json published = json::parse(entry.readAll().toStdString());
  EXPECT_EQ(published["port"], server.product->control("loopback")["port"]);
  // The number of fields is fixed on purpose of the check: anything added to the published entry
  // fails here and has to be considered, since other processes can read it.
  EXPECT_EQ(published.size(), 3u);

  // A stopped service leaves the registry.
  server.product->future("main_set_option", {{"key", "stop-service"}, {"value", "Y"}});
  // `exists()` looks at the path afresh each time, so it notices the removal although this object
  // still has the file open.
  ASSERT_TRUE(pumpUntil([&] { return !entry.exists(); }, kWaitMs));
  EXPECT_EQ(server.product->control("loopback")["port"], 0);
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// The connection manager in a process of its own, on the server's configuration folder.
TEST_F(Loopback, TheConnectionManagersProcessSeesTheControllerAndItsSwitchesReachIt) {
  Server server = startServer("pw-1234");
  Product cm(registry.path(), {}, server.product->config());
  // Opened before the controller connects, so this process hears of the connection from the start.
  // Three processes take part in this test: service, connection manager and controller.
  const int64_t events = cm.stream("start_global_event_stream", {{"appType", "cm"}});
  EXPECT_EQ(cm.future("cm_init"), json::array({0, nullptr}));
  Product controller(registry.path());
  Session session = connect(controller, server.id, "pw-1234");
  ASSERT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  auto added = cm.eventNamed(events, "add_connection");
  ASSERT_TRUE(added) << cm.errors();
  const int connId = json::parse((*added)["client"].get<std::string>())["id"];
  EXPECT_EQ(json::parse(cm.future("cm_get_clients_state")[1].get<std::string>()).size(), 1u);
  EXPECT_EQ(cm.future("cm_check_clients_length", {{"length", 1}}), json::array({0, nullptr}));

  // Unticking "keyboard" in the connection manager stops the controller's input at once.
  EXPECT_EQ(cm.future("cm_switch_permission", {{"connId", connId}, {"name", "keyboard"}, {"enabled", false}}),
            json::array({0, nullptr}));
  ASSERT_TRUE(controller.event(session.stream, [](const json& e) {
    return e.value("name", "") == "permission" && e.value("keyboard", "") == "false";
  }));
  EXPECT_EQ(controller.future("session_send_mouse", {{"sessionId", session.id}, {"msg", R"({"x":"5","y":"5"})"}})[1],
            "NO_PERMISSION");
  // A switch the service cannot apply fails, so the connection manager does not show it.
  EXPECT_EQ(cm.future("cm_switch_permission", {{"connId", connId + 50}, {"name", "keyboard"}, {"enabled", false}})[0],
            1);
  // The two refusals differ in their cause: the one above names a connection that does not exist,
  // this one a permission that does not exist. Both answer with status 1.
  EXPECT_EQ(cm.future("cm_switch_permission", {{"connId", connId}, {"name", "everything"}, {"enabled", true}})[0], 1);

  // Disconnect ends the controller's session with the core's message.
  cm.future("cm_close_connection", {{"connId", connId}});
  auto ended = controller.event(session.stream, [](const json& e) {
    return e.value("name", "") == "msgbox" && e.value("text", "") == "The remote user ended the session";
  });
  EXPECT_TRUE(ended);
  auto removed = cm.eventNamed(events, "on_client_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["close"], "true");

  // Once the service's process is gone the connection manager holds no connection, so it can close.
  server.product.reset();
  // The process gets no request to clear its list; it has to notice by itself that the service is
  // gone, so the length is polled until it is 0.
  EXPECT_TRUE(pumpUntil([&] { return cm.future("cm_get_clients_length") == json::array({0, 0}); }, kWaitMs));
}

TEST_F(Loopback, WithApprovalByClickOnlyTheLocalAcceptLetsTheControllerIn) {
  Server server = startServer("pw-1234");
  server.product->future("main_set_option", {{"key", "approve-mode"}, {"value", "click"}});
  Product controller(registry.path());
  Session session = connect(controller, server.id, "");
  auto waiting = server.product->eventNamed(server.cm, "add_connection");
  ASSERT_TRUE(waiting);
  const json record = json::parse((*waiting)["client"].get<std::string>());
  // The record reaches the connection manager before the login is decided, because the local user
  // needs a card to accept or cancel. Its ID is what `cm_login_res` takes.
  EXPECT_EQ(record["authorized"], false);
  const int connId = record["id"];
  ASSERT_TRUE(controller.event(session.stream, [](const json& e) {
    return e.value("text", "") == "Waiting for the remote side to accept";
  }));
  // Neither a password nor an answer for another connection opens it.
  controller.future("session_login", {{"sessionId", session.id}, {"password", "pw-1234"}});
  EXPECT_EQ(server.product->future("cm_login_res", {{"connId", connId + 7}, {"res", true}})[0], 1);
  // The answer is not looked at. What counts is checked after the accept: the server must have no
  // pointer position for this connection.
  controller.future("session_send_mouse", {{"sessionId", session.id}, {"msg", R"({"x":"5","y":"5"})"}});

  server.product->future("cm_login_res", {{"connId", connId}, {"res", true}});
  EXPECT_TRUE(controller.eventNamed(session.stream, "peer_info"));
  // The pointer moved before the accept never reached this desktop.
  EXPECT_TRUE(server.product->control("loopback")["connections"][0]["pointer"].is_null());
  // The connection is announced a second time once it is accepted, now with `authorized` true. The
  // default of "{}" matters, since parsing an empty text would throw; an event without a record
  // then counts as not authorized.
  auto accepted = server.product->event(server.cm, [](const json& e) {
    return e.value("name", "") == "add_connection" &&
           json::parse(e.value("client", std::string("{}"))).value("authorized", false);
  });
  EXPECT_TRUE(accepted);
  controller.future("session_close", {{"sessionId", session.id}});

  // Cancel on a waiting connection refuses it.
  Session refused = connect(controller, server.id, "");
  // Here the default for `authorized` is true, the reverse of the check above, so an event without
  // the field is not taken for a waiting connection.
  auto again = server.product->event(server.cm, [](const json& e) {
    return e.value("name", "") == "add_connection" &&
           !json::parse(e.value("client", std::string("{}"))).value("authorized", true);
  });
  ASSERT_TRUE(again);
  // This attempt gets a connection ID of its own, and the cancel must remove just that one from
  // the list.
  const int second = json::parse((*again)["client"].get<std::string>())["id"];
  server.product->future("cm_close_connection", {{"connId", second}});
  EXPECT_TRUE(controller.event(refused.stream, [](const json& e) {
    return e.value("name", "") == "msgbox" && e.value("type", "") == "error";
  }));
  // The refused connection left the list; the first one stays as ended.
  for (const auto& c : json::parse(server.product->future("cm_get_clients_state")[1].get<std::string>()))
    EXPECT_NE(c["id"], second);
}

}  // namespace
}  // namespace zr
