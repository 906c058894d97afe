/*
 * Registers observable values in a service locator and finds, resets or removes them by tag, so
 * that pages given the same locator and id read one shared value. The states follow the same init,
 * find and remove shape: init has to run before find, which hands back a reference into the
 * registered object. initSharedStates and removeSharedStates cover the ten per-peer states and the
 * zoom-cursor option, while connection type and session count need their own init calls.
 */
#pragma once
// Per-peer observable states that a window's session pages share, kept in the
// window's service locator under a prefix and the peer id.

#include "foundation/core/observable.h"
#include "foundation/core/service_locator.h"

#include <memory>
#include <string>

namespace zr {

namespace detail {
// Init resets a registered state unless `keep` says it survives a new page.
template <class Tag, class T>
struct PeerState {
  using Value = Observable<T>;
  static std::string tag(const std::string& id) { return std::string(Tag::prefix) + id; }
  // An existing Holder is updated in place, not replaced, so a reference taken earlier with find
  // still names the registered value. With keep set a second init changes nothing: a privacy mode
  // of "mode-a" survives it, while a block-input value of true goes back to false.
  static void init(ServiceLocator& l, const std::string& id) {
    if (auto existing = l.tryFind<Holder>(tag(id))) {
      if (!Tag::keep) existing->value.set(Tag::initial());
      return;
    }
    l.put(std::make_shared<Holder>(Tag::initial()), tag(id));
  }
  // Needs an earlier init for this id: looking up an unregistered tag throws std::out_of_range.
  // The reference points into the Holder and must not outlive it.
  static Value& find(ServiceLocator& l, const std::string& id) { return l.find<Holder>(tag(id))->value; }
  static void remove(ServiceLocator& l, const std::string& id) { l.remove<Holder>(tag(id)); }

  // Nested in the template, so each Tag has its own Holder type even where two states both hold a
  // bool.
  struct Holder {
    explicit Holder(T v) : value(std::move(v)) {}
    Value value;
  };
};
}  // namespace detail

// The generated Tag struct is what keeps two states of the same value type apart. Type is one
// macro argument, so a type with a bare comma, such as a two-parameter map, needs an alias first.
#define ZR_PEER_STATE(Name, Type, Prefix, Initial, Keep) \
  struct Name##Tag {                                     \
    static constexpr const char* prefix = Prefix;        \
    static constexpr bool keep = Keep;                   \
    static Type initial() { return Initial; }            \
  };                                                     \
  using Name = detail::PeerState<Name##Tag, Type>;

// Privacy mode is the only state here that passes true for Keep.
ZR_PEER_STATE(PrivacyModeState, std::string, "privacy_mode_", std::string(), true)
ZR_PEER_STATE(BlockInputState, bool, "block_input_", false, false)
ZR_PEER_STATE(CurrentDisplayState, int, "current_display_", 0, false)
ZR_PEER_STATE(KeyboardEnabledState, bool, "keyboard_enabled_", true, false)
ZR_PEER_STATE(ShowRemoteCursorState, bool, "show_remote_cursor_", false, false)
ZR_PEER_STATE(ShowRemoteCursorLockState, bool, "show_remote_cursor_lock_", false, false)
// Following the remote cursor turned showing it on: turning following off turns it off again.
ZR_PEER_STATE(FollowShowedRemoteCursorState, bool, "follow_showed_remote_cursor_", false, false)
ZR_PEER_STATE(RemoteCursorMovedState, bool, "remote_cursor_moved_", false, false)
ZR_PEER_STATE(FingerprintState, std::string, "fingerprint_", std::string(), false)
ZR_PEER_STATE(UnreadChatCountState, int, "unread_chat_count_", 0, false)
#undef ZR_PEER_STATE

// A per-peer boolean option, with the option's name in braces in its tag.
struct PeerBoolOption {
  using Value = Observable<bool>;
  struct Holder {
    explicit Holder(bool v) : value(v) {}
    Value value;
  };
  static std::string tag(const std::string& id, const std::string& option) { return "peer_{" + option + "}_" + id; }
  // The caller supplies the start value, and a repeated init sets it again; there is no keep
  // choice here.
  static void init(ServiceLocator& l, const std::string& id, const std::string& option, bool initial) {
    if (auto existing = l.tryFind<Holder>(tag(id, option))) {
      existing->value.set(initial);
      return;
    }
    l.put(std::make_shared<Holder>(initial), tag(id, option));
  }
  static Value& find(ServiceLocator& l, const std::string& id, const std::string& option) {
    return l.find<Holder>(tag(id, option))->value;
  }
  static void remove(ServiceLocator& l, const std::string& id, const std::string& option) {
    l.remove<Holder>(tag(id, option));
  }
};

// Marks a ConnectionType field that has not been set. isValid compares text, so a real value must
// not equal it.
constexpr const char* kInvalidValueStr = "InvalidValueStr";

struct ConnectionType {
  Observable<std::string> secure{kInvalidValueStr};
  Observable<std::string> direct{kInvalidValueStr};
  Observable<std::string> stream_type{kInvalidValueStr};
  void setSecure(bool v) { secure.set(v ? "secure" : "insecure"); }
  void setDirect(bool v) { direct.set(v ? "" : "_relay"); }
  void setStreamType(const std::string& v) { stream_type.set(v); }
  // One missing part is enough to fail: after setSecure(true) and setDirect(false) the result is
  // still false until setStreamType runs.
  bool isValid() const {
    return secure() != kInvalidValueStr && direct() != kInvalidValueStr && stream_type() != kInvalidValueStr;
  }
};

struct ConnectionTypeState {
  static std::string tag(const std::string& id) { return "connection_type_" + id; }
  static void init(ServiceLocator& l, const std::string& id) {
    // Unlike the states above, a registered connection type is left untouched, so what is known
    // about a live connection survives another init.
    if (!l.isRegistered<ConnectionType>(tag(id))) l.put(std::make_shared<ConnectionType>(), tag(id));
  }
  static ConnectionType& find(ServiceLocator& l, const std::string& id) { return *l.find<ConnectionType>(tag(id)); }
  static void remove(ServiceLocator& l, const std::string& id) { l.remove<ConnectionType>(tag(id)); }
};

// The number of session tabs of the window.
struct RemoteCountState {
  struct Holder {
    Observable<int> value{1};
  };
  static std::string tag() { return "remote_count_"; }
  // One value per locator, hence no id in the tag. A repeated init puts the count back to 1.
  static void init(ServiceLocator& l) {
    if (auto existing = l.tryFind<Holder>(tag())) {
      existing->value.set(1);
      return;
    }
    l.put(std::make_shared<Holder>(), tag());
  }
  static Observable<int>& find(ServiceLocator& l) { return l.find<Holder>(tag())->value; }
  static void remove(ServiceLocator& l) { l.remove<Holder>(tag()); }
};

namespace detail {
// The states every session page of a peer shares, made and dropped together.
template <class... States>
struct PeerStates {
  // The fold runs the inits from left to right, in the order of the template arguments.
  static void init(ServiceLocator& l, const std::string& id) { (States::init(l, id), ...); }
  static void remove(ServiceLocator& l, const std::string& id) { (States::remove(l, id), ...); }
};
using SharedPeerStates =
    PeerStates<PrivacyModeState, BlockInputState, CurrentDisplayState, KeyboardEnabledState, ShowRemoteCursorState,
               ShowRemoteCursorLockState, FollowShowedRemoteCursorState, RemoteCursorMovedState, FingerprintState,
               UnreadChatCountState>;
inline constexpr const char* kZoomCursorOption = "zoom-cursor";
}  // namespace detail

inline void initSharedStates(ServiceLocator& l, const std::string& id) {
  detail::SharedPeerStates::init(l, id);
  PeerBoolOption::init(l, id, detail::kZoomCursorOption, false);
}

// Keep this in step with initSharedStates. No count of users is kept, so one call drops the states
// for every page of the peer; a second call is harmless.
inline void removeSharedStates(ServiceLocator& l, const std::string& id) {
  detail::SharedPeerStates::remove(l, id);
  PeerBoolOption::remove(l, id, detail::kZoomCursorOption);
}

}  // namespace zr
