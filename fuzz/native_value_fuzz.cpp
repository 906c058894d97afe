// Native value conversion: a tree built from the input, with external bytes whose releases are
// counted. Every external block is released exactly once: by the value when the conversion took
// it, by the caller when the conversion refused the tree.
#include "native_tree.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr_fuzz::TreeReader reader(data, size);
  CvxValue* root = reader.node(0);
  bool taken = false;
  {
    cvx::Value v;
    try {
      v = cvx::fromNative(*root, cvx::ExternalData::Adopt);
      taken = true;
      (void)v.toString();
      (void)cvx::fromNative(*root, cvx::ExternalData::Copy);
    } catch (const std::invalid_argument&) {}
  }
  zr_fuzz::checkReleases(reader, taken);
  return 0;
}
