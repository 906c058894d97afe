// Deep links and their argument lists. A parsed link prints back to a text that parses to the same
// link, and its flags read into a request without fault.
#include <cstdlib>
#include <string_view>

#include "foundation/links/link_args.h"

namespace {

bool same(const zr::LinkUri& a, const zr::LinkUri& b) {
  return a.scheme == b.scheme && a.authority == b.authority && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto uri = zr::parseLinkUri(text);
  if (!uri) return 0;
  auto again = zr::parseLinkUri(uri->toString());
  if (!again || !same(*uri, *again)) std::abort();
  (void)uri->queryParameters();
  if (auto args = zr::urlLinkToCmdArgs(*uri)) (void)zr::readCmdArgs(*args);
  return 0;
}
