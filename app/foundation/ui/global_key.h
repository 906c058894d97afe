#pragma once
// The window's key to its root view and the overlay above it, where toasts and
// the dialogs of managers without a page overlay go.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace zr {

class WindowScope;

// Entries lie over everything else of the host, newest on top.
class RootOverlay : public QObject {
  Q_OBJECT
public:
  explicit RootOverlay(QWidget* host);
  QWidget* host() const { return host_; }
  // Takes ownership; a filling entry covers the host and follows its size, any other places itself.
  void insert(QWidget* entry, bool fill = false);
  std::vector<QWidget*> entries() const;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  // Others delete the entries (a dialog's manager, a toast's timer): each leaves the list when it goes.
  struct Entry {
    QWidget* widget;
    bool fill;
  };
  void raiseEntries();
  QWidget* host_;
  std::vector<Entry> entries_;
};

class GlobalKey {
public:
  explicit GlobalKey(WindowScope& scope) : scope_(scope) {}
  // The window's root view, or none before it is built.
  QWidget* currentContext() const;
  // The overlay above the root view, made at first use; none before the root view is built.
  RootOverlay* overlay();

private:
  WindowScope& scope_;
  // A child of the root view, which the window's host deletes while the scope still stands.
  QPointer<RootOverlay> overlay_;
};

// One per window, made at first use.
GlobalKey& globalKey(WindowScope& scope);

}  // namespace zr
