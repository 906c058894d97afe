// The controlled side's message handlers as a hostile controller drives them: a server of the
// core in this process listens on loopback; each input logs in over a real socket with the
// password and sends its messages. Whatever they say, the server answers or closes that
// connection, ends it once the controller has gone, and the process goes on.
//
// The first byte chooses the connection type (its value modulo 6). The rest is one message a
// line: a JSON object is the header, its text "_payload" (taken out) the payload; other lines
// are left out. Shells and tunnels are off: an input must not run commands or reach the
// machine's other ports. Files stay in the sandbox of the harness's own configuration folder.
#include "crypto.h"
#include "loopback_core.h"
#include "loopback_wire.h"

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace lw = cvx::core::loopback;

namespace {

constexpr const char* kPassword = "fuzz-pw-2718";

struct Server {
  std::string id;
  int port = 0;
  std::map<std::string, std::string> keys;  // derived keys by salt and rounds
  int64_t runs = 0;
};

Server& server() {
  static Server s;
  return s;
}

// Greets and answers the challenge; true once let in.
bool login(lw::Connection& conn, int connType) {
  Server& s = server();
  const std::string clientNonce = lw::toHex(cvx::core::randomBytes(16));
  if (!conn.send({{"t", "hello"},
                  {"id", s.id},
                  {"nonce", clientNonce},
                  {"conn_type", connType},
                  {"my_id", "999888777"},
                  {"my_name", "fuzz"}}))
    return false;
  lw::Message m;
  std::string error;
  for (;;) {
    if (conn.receive(m, 10'000, error) != lw::Connection::Read::ok) return false;
    if (m.type() == "challenge") break;
    if (m.type() != "ping") return false;
  }
  const auto salt = cvx::core::base64Decode(lw::textField(m.header, "salt"));
  const int rounds = int(lw::intField(m.header, "rounds", 0));
  if (!salt) return false;
  const std::string at = *salt + "|" + std::to_string(rounds);
  auto key = s.keys.find(at);
  if (key == s.keys.end()) key = s.keys.emplace(at, lw::deriveKey(kPassword, *salt, rounds)).first;
  conn.send({{"t", "auth"},
             {"proof", lw::proof(key->second, lw::textField(m.header, "nonce"), clientNonce, s.id)},
             {"key_proof", ""}});
  for (;;) {
    if (conn.receive(m, 10'000, error) != lw::Connection::Read::ok) return false;
    if (m.type() == "welcome") break;
    if (m.type() == "refused" || m.type() == "close") return false;
  }
  conn.admit();
  return true;
}

}  // namespace

// The listener's thread is still alive when the process ends, and with it the crypto library's
// random generator of that thread. The library is built without frame pointers, so its
// allocations show no caller to tell them apart: what it holds at the end is passed over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zr::fuzz::useOwnFolders();
  cvx::core::state();  // registers the handlers
  zr::fuzz::call("main_set_permanent_password_with_result", {{"password", kPassword}});
  for (const char* off : {"enable-terminal", "enable-tunnel"})
    zr::fuzz::call("main_set_option", {{"key", off}, {"value", "N"}});
  // The one-time password changes with every session, and each change costs a slow derivation.
  zr::fuzz::call("main_set_option", {{"key", "verification-method"}, {"value", "use-permanent-password"}});
  Server& s = server();
  s.id = zr::fuzz::call("main_get_my_id").asString();  // the id is made on first asking
  zr::fuzz::call("main_start_service");
  s.port = int(cvx::core::Core::instance().control("loopback", {})["port"].get<int64_t>());
  if (s.port <= 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  Server& s = server();
  // What the inputs wrote to the sandbox goes now and then, so that the folder stays small.
  if (++s.runs % 2000 == 0) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(cvx::core::configDir()) / "sandbox", ec);
  }
  const int fd = lw::connectLoopback(s.port, 5000);
  if (fd < 0) std::abort();
  lw::Connection conn(fd);
  if (!login(conn, data[0] % 6)) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    lw::Json header = lw::Json::parse(rest.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!header.is_object()) continue;
    std::string payload;
    if (auto p = header.find("_payload"); p != header.end()) {
      if (p->is_string()) payload = p->get<std::string>();
      header.erase(p);
    }
    if (!conn.send(header, payload)) break;
  }
  // The controller goes: the server must end the connection without waiting for anything.
  ::shutdown(fd, SHUT_WR);
  for (;;) {
    lw::Message m;
    std::string error;
    const auto r = conn.receive(m, 10'000, error);
    if (r == lw::Connection::Read::timeout) std::abort();  // the server kept a connection whose controller left
    if (r != lw::Connection::Read::ok) break;
  }
  // Each input ends with its connection's thread, before the next one starts.
  auto& core = cvx::core::Core::instance();
  for (int i = 0; !core.control("loopback", {})["connections"].empty(); ++i) {
    if (i > 10'000) std::abort();  // a connection that outlived its controller by ten seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
