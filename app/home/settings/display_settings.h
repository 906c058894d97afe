#pragma once
// The Display tab: the defaults every new remote session starts with. Radio choices,
// check boxes and the edge band are written at once; bitrate, frame rate and trackpad
// speed once they have rested for a second.

#include "home/settings/settings_tab.h"

#include <string>
#include <utility>
#include <vector>

namespace zr {

// The label translation key and option key of each "Other Default Options" row, in order.
const std::vector<std::pair<std::string, std::string>>& otherDefaultSettings();
std::string getOtherDefaultSettingOption(WindowScope& scope, const std::string& key);
bool isOtherDefaultSettingReadOnly(WindowScope& scope, const std::string& key);
// The shortest decimal form with at least one digit after the point: 55 is "55.0".
std::string realNumberText(double value);

class DisplaySettings : public SettingsTab {
  Q_OBJECT
public:
  explicit DisplaySettings(WindowScope& scope, QWidget* parent = nullptr);
  // A check box of "Other Default Options" by option key.
  QWidget* otherRow(const std::string& key) const;

protected:
  std::vector<QWidget*> build() override;

private:
  QWidget* radioCard(const std::string& title, const std::string& key,
                     const std::vector<std::pair<std::string, std::string>>& choices, QWidget* below = nullptr);
  QWidget* viewStyle();
  QWidget* scrollStyle();
  QWidget* imageQuality();
  QWidget* codec();
  QWidget* trackpadSpeed();
  QWidget* privacyModeImpl();
  QWidget* other();
  QWidget* customImageQualitySetting();
};

}  // namespace zr
