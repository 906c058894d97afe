#pragma once
// The frame shared by the tabs that read every store again on each build: a scrolling
// column of cards that a rebuild replaces as a whole.

#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;

namespace zr {

class ScrollKeeper;
class WindowScope;

class SettingsTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsTab(WindowScope& scope, QWidget* parent = nullptr);

  // Reads the stores again. Safe inside a handler of the old cards: they go on the next turn.
  void rebuild();
  QWidget* content() const { return content_; }
  // The card whose title reads the translation of `title`, none when not shown.
  QWidget* card(const std::string& title) const;

protected:
  // The cards from top to bottom; a null entry is skipped.
  virtual std::vector<QWidget*> build() = 0;
  WindowScope& scope_;

private:
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  ScrollKeeper* keeper_ = nullptr;
};

// A plain text label that never reads its text as markup.
QLabel* settingsPlainLabel(const QString& text, bool wrap = true);

}  // namespace zr
