#pragma once
// The Printer tab: whether this computer can print to peers through the program's own
// driver (and its installation), and what happens to a print job a peer sends here.

#include "home/settings/settings_tab.h"

#include "foundation/core/observable.h"

#include <memory>
#include <string>

namespace zr {

class PrinterSettings : public SettingsTab {
  Q_OBJECT
public:
  explicit PrinterSettings(WindowScope& scope, QWidget* parent = nullptr);

protected:
  std::vector<QWidget*> build() override;

private:
  QWidget* outgoing();
  QWidget* incoming();
  QWidget* tipPrinterNotInstalled();
  std::shared_ptr<Observable<std::string>> failure_;
};

}  // namespace zr
