#pragma once
// The frame the address-book and accessible-devices tabs share: the sign-in button
// while signed out, the network-error view while the account cannot be reached,
// otherwise the tab's own body, rebuilt on the next turn after a change.

#include "foundation/core/observable.h"
#include "foundation/core/scope.h"

#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace zr {

class WindowScope;

// A label of the panels that shows `text` as it is, named `name`.
QLabel* panelText(const QString& text, const char* name = nullptr);

class AccountPanel : public QWidget {
  Q_OBJECT
protected:
  // `peers` is the tab's peers view: it lives as long as the panel and moves into each body.
  AccountPanel(WindowScope& scope, QWidget* peers, const char* name, QWidget* parent);

  // A change may come from a widget of the view being replaced: the view is rebuilt on the next turn.
  void schedule();
  void rebuild();
  // Whether the models the body reads are still there; a window that closes takes them first.
  virtual bool hasModels() const = 0;
  // The view shown while signed in and reachable.
  virtual QWidget* buildBody() = 0;
  // The body shown goes (on the next turn): forget what points into it.
  virtual void bodyGoes() {}
  // Puts `side` to the left of the peers view in a row at the end of `col`; `side` may be null.
  void addBesidePeers(QVBoxLayout* col, QWidget* side);

  WindowScope& scope_;
  std::vector<Subscription> subs_;

private:
  QVBoxLayout* column_;
  QWidget* shown_ = nullptr;
  // A child of the panel, or of the body shown in it: it goes with the panel.
  QWidget* peers_ = nullptr;
  bool pending_ = false;
  // The next turn's rebuild is posted here: it goes with the panel, or with its window.
  Scope posts_;
};

}  // namespace zr
