#pragma once
// The frame shared by the tabs that read every store again on each build: a scrolling
// column of cards that a rebuild replaces as a whole.

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QScrollArea;

namespace zr {

class Scope;
class ScrollKeeper;
class WindowScope;

class SettingsTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsTab(WindowScope& scope, QWidget* parent = nullptr);
  // The tab's flows end before its widgets go.
  ~SettingsTab() override;

  // Reads the stores again. Safe inside a handler of the old cards: they go on the next turn,
  // and the flows of their scope end at once.
  void rebuild();
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The card whose title reads the translation of `title`, none when not shown.
  QWidget* card(const std::string& title) const;
  // The flows of the cards shown now (a card that fills in once the core answers): they end
  // when a rebuild replaces the cards or the tab goes.
  Scope& cards() const { return *cards_; }

protected:
  // The cards from top to bottom; a null entry is skipped.
  virtual std::vector<QWidget*> build() = 0;
  // The tab's own flows (a choice stored, then the tab rebuilt): they end when the tab goes.
  Scope& flows() const { return *flows_; }
  WindowScope& scope_;

private:
  std::unique_ptr<Scope> flows_;
  std::unique_ptr<Scope> cards_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  ScrollKeeper* keeper_ = nullptr;
};

// The flows of a dialog or a card whose widgets `owner` holds: a scope inside `outer`, closed
// when `owner` goes.
Scope& ownedFlows(Scope& outer, QWidget* owner, const char* name);

// A plain text label that never reads its text as markup.
QLabel* settingsPlainLabel(const QString& text, bool wrap = true);

}  // namespace zr
