// The controlled side's second factor as a hostile controller answers it, over a socket pair:
// whatever the greeting claims and whatever comes back, the step lets in, refuses or ends,
// and only a right code or the token issued to a trusted device lets in.
//
// The first byte: bit 0 turns trusted devices off, bit 1 makes the back-off end the login. The
// rest is one message a line, the first the greeting; a JSON object is sent, other lines are
// left out. "@code@" in a line becomes the code of this moment, "@token@" the token of the one
// trusted device the harness keeps, "@hwid@" its hardware id.
#include "loopback_core.h"
#include "loopback_second_factor.h"
#include "loopback_wire.h"

#include "crypto.h"

#include <openssl/evp.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lw = cvx::core::loopback;

namespace {

const std::string kSecret = "12345678901234567890";
const std::string kToken(64, 'c');
const lw::Json kHwid = lw::Json::array({7, 7, 7, 7});

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return lw::toHex(std::string(reinterpret_cast<char*>(digest), len));
}

// The one device the harness trusts; what the inputs added goes with it.
void trustOneDevice() {
  cvx::core::state().identity.update([](lw::Json& d) {
    d["trusted_devices"] = lw::Json::array({{{"hwid", kHwid},
                                             {"time", cvx::core::nowMs()},
                                             {"id", "111222333"},
                                             {"name", "kept"},
                                             {"platform", "Linux"},
                                             {"token_hash", sha256Hex(kToken)}}});
  });
}

void replaceAll(std::string& text, std::string_view what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

int64_t runs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zr::fuzz::useOwnFolders();
  cvx::core::state().serverOptions.set("2fa", cvx::core::base32Encode(kSecret));
  trustOneDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16 * 1024) return 0;
  auto& s = cvx::core::state();
  s.serverOptions.set("enable-trusted-devices", (data[0] & 1) ? "N" : "");
  if (++runs % 256 == 0) trustOneDevice();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int buffer = 256 * 1024;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  lw::Connection controller(pair[0]);
  lw::Connection conn(pair[1]);
  controller.admit();

  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string code = cvx::core::totpCode(kSecret, cvx::core::nowMs() / 1000);
  replaceAll(rest, "@code@", code);
  replaceAll(rest, "@token@", kToken);
  replaceAll(rest, "@hwid@", kHwid.dump());
  // A code of the step before or after is right too; one the fuzzer wrote out is a guess it won.
  const bool knowsCode = rest.find(code) != std::string::npos ||
                         rest.find(cvx::core::totpCode(kSecret, cvx::core::nowMs() / 1000 - 30)) != std::string::npos ||
                         rest.find(cvx::core::totpCode(kSecret, cvx::core::nowMs() / 1000 + 30)) != std::string::npos;
  const bool knowsToken = rest.find(kToken) != std::string::npos;
  lw::Json hello = lw::Json::object();
  bool first = true;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    lw::Json message = lw::Json::parse(rest.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!message.is_object()) continue;
    if (first) {
      hello = std::move(message);
      first = false;
    } else if (!controller.send(message)) {
      break;
    }
  }
  ::shutdown(pair[0], SHUT_WR);
  std::string why;
  const bool turns = !(data[0] & 2);
  bool in = false;
  try {
    in = lw::passSecondFactor(s, conn, hello, why, [turns] { return turns; });
  } catch (const lw::Malformed&) {
  }
  if (in && !knowsCode && !knowsToken) std::abort();  // let in on a claim alone
  // What was said on the way is read as a controller would.
  conn.shutdown();
  for (;;) {
    lw::Message m;
    std::string error;
    if (controller.receive(m, 0, error) != lw::Connection::Read::ok) break;
  }
  return 0;
}
