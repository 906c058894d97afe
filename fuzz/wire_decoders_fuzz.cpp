// The bridge's reply decoders: a native reply (with counted external bytes) through the reply
// rules and the synchronous result rule, then every typed decoder. Each either answers or throws
// its decoder's error, and the external bytes are released exactly once, after the last value
// that holds them has gone.
#include "native_tree.h"

#include "bridge/wire_decoders.h"

#include <stdexcept>

namespace {

using namespace zr::wire;

template <typename F>
void decodes(F decode) {
  try {
    decode();
  } catch (const zr::DecodeError&) {}
}

void decodeAll(const cvx::Value& v) {
  decodes([&] { wire2api_unit(v); });
  decodes([&] { (void)wire2api_String(v); });
  decodes([&] { (void)wire2api_opt_String(v); });
  decodes([&] { (void)wire2api_bool(v); });
  decodes([&] { (void)wire2api_opt_box_autoadd_bool(v); });
  decodes([&] { (void)wire2api_i32(v); });
  decodes([&] { (void)wire2api_opt_box_autoadd_i32(v); });
  decodes([&] { (void)wire2api_i64(v); });
  decodes([&] { (void)wire2api_usize(v); });
  decodes([&] { (void)wire2api_f64(v); });
  decodes([&] { (void)wire2api_StringList(v).toVector(); });
  decodes([&] { (void)wire2api_opt_int_32_list(v); });
  decodes([&] {
    const auto bytes = wire2api_uint_8_list(v);
    if (bytes.size() && !bytes.data()) std::abort();
  });
  decodes([&] {
    if (auto shape = wire2api_opt_box_autoadd_cursor_shape(v); shape && shape->colors.size() && !shape->colors.data())
      std::abort();
  });
  decodes([&] {
    const zr::EventToUI e = wire2api_event_to_ui(v);
    (void)e.toString();
    (void)e.hash();
    if (!(e == e)) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr_fuzz::TreeReader reader(data, size, true);
  CvxValue* root = reader.node(0);
  bool taken = false;
  {
    cvx::Value message;
    try {
      message = cvx::fromNative(*root, cvx::ExternalData::Adopt);
      taken = true;
    } catch (const std::invalid_argument&) {}
    if (taken) {
      try {
        bool closed = false;
        const auto value = zr::applyReplyRules(message, &closed);
        if (closed == value.has_value()) std::abort();  // a close carries no value, a value is no close
        if (value) decodeAll(*value);
      } catch (const zr::CoreCallError&) {
      } catch (const zr::UnsupportedMessageError&) {}
      try {
        decodeAll(syncResultPayload(message));
      } catch (const zr::CoreCallError&) {
      } catch (const zr::DecodeError&) {}
    }
  }
  zr_fuzz::checkReleases(reader, taken);
  return 0;
}
