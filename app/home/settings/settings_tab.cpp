/*
 * Shows settings as one scrolling column of cards and swaps the whole column on each rebuild. The
 * cards' scope sits inside the tab's, so a rebuild ends only the flows of the old cards, while
 * destruction ends both. A subclass supplies the cards through build(), and the scroll keeper is
 * told before the old column goes and after the new one is in place.
 */
#include "home/settings/settings_tab.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "home/settings/scroll_keeper.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr {

SettingsTab::SettingsTab(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(std::make_unique<Scope>(scope, "settings tab")),
      cards_(std::make_unique<Scope>(*flows_, "settings cards")) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  l->addWidget(scroll_);
  keeper_ = new ScrollKeeper(scroll_);
}

SettingsTab::~SettingsTab() { flows_->close(); }

void SettingsTab::rebuild() {
  keeper_->beforeRebuild();
  // The old cards' flows end now; their scope goes with the cards, on the next turn (a flow
  // of it may be what runs this).
  cards_->close();
  cards_.release()->deleteLater();
  // The new scope must exist before build() runs, as cards made there may start flows through
  // cards().
  cards_ = std::make_unique<Scope>(*flows_, "settings cards");
  // takeWidget() hands ownership back, so the old column is deleted here. It gives null on the
  // first rebuild.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  auto* content = new QWidget;
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 15);
  column->setSpacing(0);
  for (QWidget* card : build())
    if (card) column->addWidget(card);
  column->addStretch(1);
  scroll_->setWidget(content);
  keeper_->afterRebuild();
}

QWidget* SettingsTab::card(const std::string& title) const {
  if (!content_) return nullptr;
  const QString text = qtranslate(scope_, title);
  for (auto* label : content_->findChildren<QLabel*>("settingsCardTitle"))
    if (label->text() == text) return label->parentWidget();
  return nullptr;
}

Scope& ownedFlows(Scope& outer, QWidget* owner, const char* name) { return *new Scope(outer, name, owner); }

QLabel* settingsPlainLabel(const QString& text, bool wrap) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace zr
