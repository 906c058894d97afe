#pragma once
// The connection manager's window: one tab per incoming connection, each showing its
// card, or a waiting view while there is none; frameless, on top, at the top right.

#include <QWidget>

#include <string>

class QStackedWidget;

namespace zr {

class ConnectionList;
class WindowScope;

// The width of the card area and of the side page for a page area W wide: the card
// keeps 300 less the window's border, the side page takes what is left on the left.
struct CmAreaLayout {
  int border = 0;
  int card = 300;
  int side = 0;
};
CmAreaLayout cmAreaLayout(int width);

// A connection's tab was selected (by the user, a jump or its card): it becomes the current
// connection, and a tab with unread items opens its conversation after the frame.
void selectCmTab(WindowScope& scope, ConnectionList& list, const std::string& key);

// Closes every connection, then the window.
void closeConnectionManager(WindowScope& scope);

class DesktopServerPage : public QWidget {
  Q_OBJECT
public:
  DesktopServerPage(WindowScope& scope, ConnectionList& list, QWidget* parent = nullptr);
  ConnectionList& list() const { return list_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void refresh();
  WindowScope& scope_;
  ConnectionList& list_;
  QStackedWidget* stack_ = nullptr;
};

// The page the connection-manager start-up puts up.
QWidget* buildServerPage(WindowScope& scope);

}  // namespace zr
