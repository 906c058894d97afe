#pragma once
// What the account models reach in parts built on top of them: the address
// books and the dialogs and toasts of the window. Until those exist, the least
// that lets the account flows run stands here; each later part replaces its own
// entry in the window's scope.

#include "peers/peer.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zr {

class AddressBooks {
public:
  virtual ~AddressBooks() = default;
  // The pull of the book list and the current book after the user is refreshed.
  virtual QCoro::Task<> pullListAndCurrent();
  virtual QCoro::Task<> reset();
  virtual QCoro::Task<> loadCache();
  // Copies of the peers of every book, book after book.
  virtual PeerList allPeers() { return {}; }
  // One callback per key (a later one replaces it), run when peers join or leave the books.
  virtual void addPeerUpdateListener(const std::string&, std::function<void()>) {}
  virtual void removePeerUpdateListener(const std::string&) {}
  // The colour of a tag in the current book.
  virtual uint32_t getCurrentAbTagColor(const std::string& tag) { return str2color2(tag); }
};

struct AccountUi {
  // Shows a loading box with the text and answers its tag.
  std::function<std::string(const std::string& text)> showLoading = [](const std::string&) { return std::string(); };
  std::function<void(const std::string& tag)> dismissByTag = [](const std::string&) {};
  // A plain text toast on a red background.
  std::function<void(const std::string& text)> showRedToast = [](const std::string&) {};
  // A plain text toast; `lightBlue` gives it a light blue background.
  std::function<void(const std::string& text, bool lightBlue)> showToast = [](const std::string&, bool) {};
};

}  // namespace zr
