#pragma once
// What the account models reach in parts built on top of them: the address
// books and the dialogs and toasts of the window. Until those exist, the least
// that lets the account flows run stands here; each later part replaces its own
// entry in the window's scope.

#include <qcoro/qcorotask.h>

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
