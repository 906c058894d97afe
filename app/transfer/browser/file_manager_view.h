#pragma once
// One browser pane of the file-transfer page: the side's identity, the navigation row
// with the location bar (breadcrumb, path field or name filter), the action row with
// the transfer button, and the file list below. The pane keeps no copy of the listing:
// it shows the side's controller and calls it for every action.

#include "dialogs/controls/small_controls.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "transfer/entries.h"

#include <QAbstractScrollArea>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zr {

class FFI;
class FileController;
class FileManagerView;
class PopupMenuEntry;
struct RelativeRect;
class WindowScope;

inline constexpr int kDesktopFileTransferRowHeight = 30;
inline constexpr int kDesktopFileTransferHeaderHeight = 25;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// The rows of the side's current folder, filtered by the pane's search text. Only the rows
// on screen are painted; a row's offset is its position times the fixed row height.
class FileListView : public QAbstractScrollArea {
  Q_OBJECT
public:
  FileListView(WindowScope& scope, FileManagerView& pane, QWidget* parent = nullptr);

  // The rows shown now, in order.
  const std::vector<EntryPtr>& shown() const { return shown_; }
  // The whole listing as it stood at the last rebuild (type-to-select searches it).
  const std::vector<EntryPtr>& listing() const { return listing_; }
  void rebuild();
  // The row's rectangle in the viewport, for a click on it.
  QRect rowRect(int index) const;
  QRect cellRect(int index, int column) const;
  std::optional<EntryPtr> rightClickEntry() const { return rightClickEntry_; }

  // Column widths; the floor keeps each above a third of its first width.
  double nameWidth = 0, modifiedWidth = 0, sizeWidth = 0, minimumWidth = 0;
  void handleColumnProportions(double windowWidth);
  void onDrag(double dx, double& left, double& right);

  // A click on a row with the modifiers held (the mouse handler's logic, also for tests).
  void clickEntry(const EntryPtr& entry, Qt::KeyboardModifiers modifiers);
  bool checkDoubleClick(const EntryPtr& entry);
  void jumpToEntry(const EntryPtr& entry);
  void onTypedSearch(const QString& buffer);
  void onTypedNext(const QString& buffer);

signals:
  void widthsChanged();

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool viewportEvent(QEvent* e) override;

private:
  int rowAt(const QPoint& p) const;
  void updateScrollRange();
  void openContextMenu(const EntryPtr& entry, QPoint pos);
  QCoro::Task<> contextMenuFlow(std::vector<PopupMenuEntry*> items, RelativeRect where);
  QString modifiedText(const Entry& e) const;
  // The style makes a new icon, read from its image, each time it is asked: asked once per kind.
  const QIcon& kindIcon(QStyle::StandardPixmap kind);

  WindowScope& scope_;
  std::map<QStyle::StandardPixmap, QIcon> kindIcons_;
  FileManagerView& pane_;
  std::vector<EntryPtr> shown_;
  std::vector<EntryPtr> listing_;
  int64_t lastClickTime_ = 0;
  EntryPtr lastClickEntry_;
  std::optional<EntryPtr> rightClickEntry_;
  std::optional<double> windowWidthPrev_;
  TimeoutStringBuffer listSearchBuffer_;
  std::vector<Subscription> subs_;
  // The list's flows, inside the window's scope (a menu outlives the session): closed first when it goes.
  OwnedScope flows_;
};

class FileManagerView : public QWidget {
  Q_OBJECT
public:
  FileManagerView(WindowScope& scope, FileController& controller, FFI& ffi, QWidget* parent = nullptr);
  ~FileManagerView() override;

  FileController& controller() const { return controller_; }
  bool isLocal() const;
  FFI& ffi() const { return ffi_; }
  FileListView* list() const { return list_; }

  Observable<LocationStatus> locationStatus{LocationStatus::bread};
  Observable<QString> searchText{QString()};
  // Clears the selection and filters the list by `text`.
  void onSearchText(const QString& text);
  // A tap on the location bar outside its buttons and field.
  void onLocationBarTapped();
  void onLocationFocusChanged(bool hasFocus);
  QLineEdit* locationField() const { return field_; }
  // The breadcrumb's parts as shown now (the Windows root shows one "This PC" item).
  std::vector<QString> breadcrumbTexts() const;
  void openDriveMenu();
  void createFolderDialog();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  QWidget* buildIdentity();
  void askPlatformAgain();
  QWidget* buildNavigation();
  QWidget* buildActions();
  QWidget* buildColumnHeader();
  void rebuildBar();
  void rebuildBread();
  void rebuildHeader();
  void updateActions();
  void openMoreMenu(QPoint globalPos);
  void transfer();
  void deleteSelected();
  void openPath(const std::string& path);
  void setMode(LocationStatus mode);
  void focusFieldNextTurn();

  WindowScope& scope_;
  FileController& controller_;
  FFI& ffi_;
  // The pane's own children, made once with it (the breadcrumb row is swapped in place).
  QLabel* platformIcon_ = nullptr;
  QStackedWidget* bar_ = nullptr;
  QScrollArea* breadScroll_ = nullptr;
  QWidget* breadRow_ = nullptr;
  QLabel* fieldIcon_ = nullptr;
  QLineEdit* field_ = nullptr;
  QToolButton* modeButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
  QPushButton* transferButton_ = nullptr;
  QWidget* header_ = nullptr;
  std::vector<QPushButton*> headerCells_;
  FileListView* list_ = nullptr;
  std::vector<Subscription> subs_;
  // The pane's flows, inside its session's scope: closed first when the pane goes.
  OwnedScope flows_;
};

}  // namespace zr
