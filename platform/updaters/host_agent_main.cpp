// Stand-in of the host agent "aidharbor-agent":
//   aidharbor-agent host-status            the enrolment of this computer
//   aidharbor-agent phone-setup            one enrolment step: a JSON request on standard input
//   aidharbor-agent update check|status|install|restart
// Its state and settings live in the stand-ins' folder (see standin.h): the settings file
// aidharbor-agent.settings.json holds "installed-version" and "trusted-sha256", the digest a
// host package of the feed must have before it is installed. A phone approves a pending
// request at the second status poll; any invitation code names the group "Invited devices".
// A test scripts any answer through aidharbor-agent.script.json.
#include "standin.h"

#include <qrencode.h>

#include <unistd.h>

#include <iostream>
#include <iterator>
#include <random>

using zr::standin::Json;
namespace st = zr::standin;

namespace {

// Prefix of every file this program uses in the shared folder, and of its script and call log, so
// a test has to name its files after it.
const char* const kProgram = "aidharbor-agent";

std::string statePath() { return st::pathIn(std::string(kProgram) + ".state.json"); }
std::string settingsPath() { return st::pathIn(std::string(kProgram) + ".settings.json"); }

// The buffer starts zeroed and its last byte is withheld from gethostname, so the result is
// terminated even when a long name is cut.
std::string computerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "This computer";
  return name;
}

// Gives one string per row, with '1' for a dark module. Version 0 lets libqrencode pick the
// smallest symbol that holds the text, so the number of rows depends on the length of the text. A
// failed encoding gives an empty array.
Json qrRows(const std::string& text) {
  Json rows = Json::array();
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return rows;
  for (int y = 0; y < code->width; ++y) {
    std::string row;
    // Only the lowest bit of a module byte tells dark from light; the other bits describe the
    // module's role and must be masked off.
    for (int x = 0; x < code->width; ++x) row += (code->data[y * code->width + x] & 1) ? '1' : '0';
    rows.push_back(row);
  }
  QRcode_free(code);
  return rows;
}

// The digits are drawn one by one into a string, so leading zeros survive, as in "004217".
std::string pairCode() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + digit(device));
  return code;
}

// Each run of the program performs one step, and state["pairing"] carries the phase to the next
// run. The usual path is pending, approved, finishing, complete. Exit code 2 means an unreadable
// request or unknown action, 3 a step refused for its content or phase; both return before the
// save, so the stored pairing stays as it was.
int phoneSetup(Json& state) {
  // Reads to the end of input, so the caller must close its write end or this waits.
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  // Logged before parsing, so that malformed requests show up in the call log too.
  st::logCall(kProgram, {"phone-setup"}, input);
  const Json request = Json::parse(input, nullptr, false);
  if (!request.is_object()) return 2;
  const std::string action = request.value("action", std::string());
  if (auto scripted = st::nextScripted(kProgram, "phone-setup " + action)) return st::play(*scripted);
  Json pairing = state.value("pairing", Json::object());
  std::string phase = pairing.value("phase", std::string("idle"));
  Json reply = Json::object();
  if (action == "host-pair-start") {
    const std::string code = pairCode();
    // Replaces the whole pairing, which drops an earlier group name and restarts the poll count.
    pairing = {{"phase", "pending"}, {"pairCode", code}, {"polls", 0}};
    reply = {{"phase", "pending"},
             {"pairCode", code},
             {"qr", qrRows("https://manage.zantorremote.com/approve?code=" + code)},
             {"pcName", computerName()}};
  } else if (action == "host-pair-status") {
    // With polls at 0 the first status call computes 1 and only stores it; the second computes 2
    // and approves. The chained assignment below updates the saved phase and the local copy the
    // reply is built from.
    if (phase == "pending" && pairing.value("polls", 0) + 1 >= 2) {
      pairing["phase"] = phase = "approved";
      pairing["groupName"] = "Support desk";
    } else if (phase == "pending") {
      pairing["polls"] = pairing.value("polls", 0) + 1;
    } else if (phase == "finishing") {
      // Enrolment becomes permanent here, not at host-pair-finish. The pairing is then emptied, so
      // "complete" is reported once and a further poll answers "idle".
      state["enrolled"] = true;
      state["name"] = pairing.value("name", computerName());
      pairing = Json::object();
      phase = "complete";
    }
    reply = {{"phase", phase}};
    if (pairing.contains("groupName")) reply["groupName"] = pairing["groupName"];
    if (phase == "approved") reply["friendlyName"] = computerName();
  } else if (action == "host-pair-invitation") {
    const std::string invitation = request.value("invitation", std::string());
    if (invitation.empty()) return 3;
    pairing["groupName"] = "Invited devices";
    // Without "approve" the phase becomes "invitation", which status polls repeat unchanged and
    // host-pair-finish refuses.
    pairing["phase"] = phase = request.value("approve", false) ? "approved" : "invitation";
    reply = {{"phase", phase}, {"groupName", "Invited devices"}};
    if (phase == "approved") reply["friendlyName"] = computerName();
  } else if (action == "host-pair-finish") {
    const std::string name = request.value("name", std::string());
    if (name.empty() || (phase != "approved" && phase != "retry")) return 3;
    pairing["phase"] = "finishing";
    pairing["name"] = name;
    reply = {{"phase", "finishing"}};
  } else if (action == "host-pair-cancel") {
    pairing = Json::object();
    reply = {{"phase", "idle"}};
  } else {
    return 2;
  }
  state["pairing"] = pairing;
  st::saveJson(statePath(), state);
  st::print(reply);
  return 0;
}

// An install spans two calls: "install" records the phase "installing", and the next check or
// status turns it into "completed". A failed install still exits with 0, so callers must read the
// phase.
int update(Json& state, const std::string& action) {
  if (auto scripted = st::nextScripted(kProgram, "update " + action)) return st::play(*scripted);
  Json settings = st::loadJson(settingsPath());
  const std::string installed = settings.value("installed-version", std::string("1.0.0"));
  Json upd = state.value("update", Json::object());
  Json reply;
  const auto release = st::feedRelease("host");
  if (action == "check" || action == "status") {
    if (upd.value("phase", std::string()) == "installing") {
      // The install of the last call has finished by now.
      settings["installed-version"] = upd["version"];
      // Settings are saved before the state below. If the run stopped in between, the phase would
      // still be "installing" and the next call would repeat this step with the same version.
      st::saveJson(settingsPath(), settings);
      upd["phase"] = "completed";
      reply = upd;
    } else if (upd.value("phase", std::string()) == "failed") {
      reply = {{"phase", "failed"}};
      // A check reports the failure once and forgets it, so the next call compares versions again;
      // status leaves it in place.
      if (action == "check") upd = Json::object();
    } else if (release && release->value("version", std::string()) != installed) {
      // Versions are compared as text for equality only. An absent build is passed on as null.
      reply = {{"phase", "available"}, {"version", (*release)["version"]}, {"build", release->value("build", Json())}};
    } else {
      reply = {{"phase", "current"}};
    }
  } else if (action == "install") {
    std::string error;
    // The release is tested first because the right-hand side dereferences it; the error text
    // stays empty when there is none, hence the separate message.
    if (!release || !st::verifiedPackage("host", *release, settings.value("trusted-sha256", std::string()), error)) {
      std::cerr << "aidharbor-agent: " << (release ? error : "no release") << "\n";
      upd = {{"phase", "failed"}};
      reply = upd;
    } else {
      // Keeps the version that was verified, so completion doesn't depend on what the feed offers
      // by then.
      upd = {{"phase", "installing"}, {"version", (*release)["version"]}};
      reply = upd;
    }
  } else if (action == "restart") {
    reply = {{"phase", "completed"}};
  } else {
    return 2;
  }
  state["update"] = upd;
  st::saveJson(statePath(), state);
  st::print(reply);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  Json state = st::loadJson(statePath());
  // Handled before the log call below because phoneSetup logs itself, together with its input.
  if (args[0] == "phone-setup") return phoneSetup(state);
  st::logCall(kProgram, args, {});
  if (args[0] == "host-status") {
    if (auto scripted = st::nextScripted(kProgram, "host-status")) return st::play(*scripted);
    st::print({{"enrolled", state.value("enrolled", false)},
               {"paused", state.value("paused", false)},
               {"name", state.value("name", std::string())},
               {"pcName", computerName()}});
    return 0;
  }
  if (args[0] == "update" && args.size() == 2) return update(state, args[1]);
  return 2;
}
