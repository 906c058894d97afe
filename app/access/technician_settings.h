#pragma once
// The technician edition's "Settings" dialog: the Mac key mapping as it is saved (read
// only), the file-transfer folders, the invitation link history and, for an Admin, the way
// to Host update roll-outs. Every section is made when the dialog opens and keeps its state.

#include "workspace/zantorremote_api.h"

#include <QWidget>

#include <functional>
#include <string>

class QListWidget;
class QStackedWidget;
class QComboBox;

namespace zr {

class WindowScope;

struct TechnicianSettingsHooks {
  // A local option of the core ("" when unset).
  std::function<std::string(const std::string& key)> localOption;
  // Opens the Host update roll-outs over the dialog.
  std::function<void()> openRollouts;
  std::function<void()> close;
};

class ZantorRemoteSettings : public QWidget {
public:
  // `window` and `api` outlive the dialog.
  ZantorRemoteSettings(WindowScope& window, ZantorRemoteApi& api, bool isAdmin, TechnicianSettingsHooks hooks,
                       QWidget* parent = nullptr);

  // The saved target of one Mac key ("function", "control", "option", "command").
  static std::string _savedMapping(const std::function<std::string(const std::string&)>& localOption,
                                   const std::string& key, const std::string& fallback);

  int selected() const;
  void select(int index);
  // The navigation labels, in order.
  QStringList entries() const;
  // The shown target of each Mac key, in the table's order.
  std::vector<std::string> mappings() const;

private:
  QWidget* general();
  QWidget* admin();

  WindowScope& window_;
  ZantorRemoteApi& api_;
  TechnicianSettingsHooks hooks_;
  QListWidget* nav_ = nullptr;
  QStackedWidget* sections_ = nullptr;
  std::vector<QComboBox*> keys_;
};

}  // namespace zr
