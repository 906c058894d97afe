#pragma once
// The root of a window's view tree, which can rebuild the whole tree on demand.

#include <QWidget>

#include <functional>

namespace zr {

// Rebuilding keeps every view and what it holds (typed text, open sessions, dialogs): each widget below
// the wrapper, at every depth, gets a QEvent::LanguageChange and a repaint,
// so a view that shows translated texts or theme colours re-reads them in its changeEvent.
class RefreshWrapper : public QWidget {
  Q_OBJECT
public:
  using Builder = std::function<QWidget*()>;
  enum class Build { now, later };
  // With Build::later the tree is built by the first buildContent(), so that a window can be shown
  // and painted before its content exists.
  RefreshWrapper(Builder builder, QString windowName, QWidget* parent = nullptr, Build when = Build::now);

  // The wrapper above `w`, or none (with a debug line).
  static RefreshWrapper* of(QWidget* w);
  void rebuild();
  // Builds the tree if it was left for later; does nothing once built.
  void buildContent();
  QWidget* content() const { return content_; }

signals:
  void rebuilt();

private:
  Builder builder_;
  QString windowName_;
  QWidget* content_ = nullptr;
  bool built_ = false;
};

}  // namespace zr
