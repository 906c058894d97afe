#pragma once
// The fleet's computer table: sortable headings, a wide one-line and a narrow two-line layout,
// platform marks with the Windows version badge, status dots, and the double-click that connects
// (name cells) or edits groups (group cell) when the caller allows it. Also the product mark.

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QStackedWidget;
class QPushButton;
class QVBoxLayout;

namespace zr {

// Below this width the rows take two lines.
inline constexpr int kComputerListNarrowWidth = 620;

// "Updating", "Paused", "Online" or "Offline".
QString computerStatus(const nlohmann::ordered_json& device, bool online);
// The larger of "enrolledAt" and "lastConnectedAt"; a value that is not a finite number above 0 counts as 0.
double computerRecency(const nlohmann::ordered_json& device);
// The order the table shows `devices` in: without a key newest first, else by the key's text
// ("status": the status text); ties by the lower-cased name, then by id; descending reverses all.
std::vector<std::size_t> sortedComputers(const nlohmann::ordered_json& devices,
                                         const std::function<bool(const nlohmann::ordered_json&)>& isOnline,
                                         const std::optional<std::string>& key, bool descending);

// The Windows mark with the version badge ("7", "8", "8.1", "10", "11").
class ZantorRemoteWindowsIcon : public QWidget {
public:
  explicit ZantorRemoteWindowsIcon(std::optional<QString> version, QWidget* parent = nullptr);
  QString badge() const;
  QString label() const;
  // The badge box's width: 13, 17 or 21 for 1, 2 or more characters; 0 without a badge.
  int badgeWidth() const;

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::optional<QString> version_;
};

// The product icon at `size` by `size`.
class ZantorRemoteBrand : public QLabel {
public:
  explicit ZantorRemoteBrand(int size = 32, QWidget* parent = nullptr);
};

class ZantorRemoteComputerList : public QWidget {
  Q_OBJECT
public:
  using Json = nlohmann::ordered_json;
  using Action = std::function<void()>;
  struct Options {
    std::function<bool(const Json&)> isOnline;
    // The row's action controls, placed in a slot 128 wide; none leaves the slot empty.
    std::function<QWidget*(const Json&)> actions;
    // An action, or an empty function when the double-click does nothing now.
    std::function<Action(const Json&)> connectionAction;
    std::function<Action(const Json&)> groupsAction;
  };

  explicit ZantorRemoteComputerList(Options options, QWidget* parent = nullptr);

  // New records from the caller; a `sortReset` other than the last one returns to the default order.
  void setDevices(const Json& devices, const QString& emptyMessage, bool showGroups, int sortReset);
  // Rebuilds the rows from the held records (for example when online states or actions changed).
  void redraw();

  const std::optional<std::string>& sortKey() const { return sort_; }
  bool descending() const { return descending_; }
  bool narrow() const { return narrow_; }
  // The ids of the rows, top to bottom.
  QStringList shownIds() const;
  QScrollArea* scrollArea() const { return scroll_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void clickHeading(const std::string& key);
  void rebuildHeadings();
  void labelHeadings();
  void rebuildRows();
  QWidget* makeRow(const Json& device, std::size_t record, int index);

  Options options_;
  Json devices_ = Json::array();
  std::vector<std::size_t> order_;
  QString emptyMessage_;
  bool showGroups_ = true;
  int sortReset_ = 0;
  std::optional<std::string> sort_;
  bool descending_ = false;
  bool narrow_ = false;
  int groupWidth_ = 120;

  QWidget* headings_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowLayout_ = nullptr;
  std::vector<QPushButton*> headingButtons_;
};

}  // namespace zr
