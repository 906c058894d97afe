/*
 * Builds two parts of the session toolbar: the Control menu's item list and the recording button.
 * Menu entries pass through a label factory, which is wrapped to add a key chord when the entry's
 * action has one bound. The recording button is derived state: changes in the session or recording
 * model lead to a rebuild, which reads recording status, permission and local option afresh and
 * replaces the button only when the result differs. Pressing it only asks the model to toggle; the
 * new look follows from the model's signal.
 */
#include "remote/session_menus.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "input/shortcuts/shortcut_display.h"
#include "remote/remote_log.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/placeholder_models.h"
#include "session/state_models.h"

#include <QHBoxLayout>
#include <QLabel>

namespace zr {

namespace {

using toolbar::MenuItem;
using Items = std::vector<MenuItem>;

// The entry's label and its chord, on one line, cut with an ellipsis.
toolbar::LabelView withChord(toolbar::LabelView child, QString chord) {
  // Both values are captured by copy because the widget is built after this function has returned.
  return [child, chord] {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    QWidget* label = child ? child() : new QLabel;
    line->addWidget(label);
    auto* keys = new QLabel;
    keys->setObjectName("shortcutChord");
    keys->setTextFormat(Qt::PlainText);
    QFont small = keys->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    keys->setFont(small);
    keys->setForegroundRole(QPalette::PlaceholderText);
    // Measured after the smaller font is set, so the 160 px limit applies to the text as drawn;
    // the tooltip keeps the full chord.
    keys->setText(keys->fontMetrics().elidedText(chord, Qt::ElideRight, 160));
    keys->setToolTip(chord);
    line->addWidget(keys);
    line->addStretch(1);
    // The menu finds the entry by its label's text.
    if (auto* l = qobject_cast<QLabel*>(label)) row->setProperty("text", l->text());
    row->setProperty("chord", chord);
    return row;
  };
}

}  // namespace

std::vector<toolbar::MenuItem> controlMenuItems(const std::vector<TTextMenu>& entries, FFI* ffi) {
  Items items;
  ShortcutDisplay& display = ShortcutDisplay::of(ffi->scope());
  for (const auto& e : entries) {
    if (e.divider) {
      items.push_back(toolbar::dividerItem());
      continue;
    }
    toolbar::LabelView child = e.child ? e.child : toolbar::textLabel(e.text);
    // No action id, no chord or an empty chord leaves the plain label unwrapped.
    if (e.actionId)
      if (auto chord = display.formatFor(*e.actionId); chord && !chord->empty())
        child = withChord(child, QString::fromStdString(*chord));
    items.push_back(toolbar::menuButton(ffi, child, e.onPressed, e.trailingIcon));
  }
  return items;
}

RecordMenu::RecordMenu(FFI& ffi, QWidget* parent) : QWidget(parent), ffi_(ffi) {
  setObjectName("recordMenu");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // The local option has no signal here, so a change to it shows only at the next change of either
  // model.
  connect(ffi_.ffiModel.get(), &FfiModel::changed, this, [this] { rebuild(); });
  connect(ffi_.recordingModel.get(), &RecordingModel::changed, this, [this] { rebuild(); });
}

QSize RecordMenu::sizeHint() const { return button_ ? button_->sizeHint() : QSize(0, 0); }

void RecordMenu::rebuild() {
  const bool recording = ffi_.recordingModel->start();
  const auto& perms = ffi_.ffiModel->permissions();
  auto p = perms.find("recording");
  // A permission the peer never sent counts as granted.
  const bool allowed = p == perms.end() || p->second;
  const bool hidden = ffi_.bind().mainGetLocalOption("hide-recording-button") == "Y";
  // No value means no button, false the start button, true the stop button. Recording with
  // permission withdrawn gives true; idle without permission gives no value.
  const std::optional<bool> state = hidden || !(recording || allowed) ? std::nullopt : std::optional<bool>(recording);
  if (state == shownState_ && (button_ != nullptr) == state.has_value()) return;
  shownState_ = state;
  // Deletion is deferred because a rebuild may be triggered while this button is still handling
  // its own press.
  if (button_) {
    button_->hide();
    button_->deleteLater();
    button_ = nullptr;
  }
  if (state) {
    // The handler holds the session pointer, not this widget, so the session must outlive the
    // button.
    FFI* f = &ffi_;
    button_ = new toolbar::IconMenuButton(
        ffi_.scope(),
        toolbar::IconButtonOptions{
            .assetName = ":/assets/rec.svg",
            .tooltip = *state ? "Stop session recording" : "Start session recording",
            .color = QColor::fromRgba(*state ? toolbar::ToolbarTheme::redColor : toolbar::ToolbarTheme::blueColor),
            .hoverColor =
                QColor::fromRgba(*state ? toolbar::ToolbarTheme::hoverRedColor : toolbar::ToolbarTheme::hoverBlueColor),
            .onPressed = [f] { f->sessionScope().spawn(f->recordingModel->toggle(), "toggle recording"); }},
        this);
    button_->setObjectName("recordButton");
    layout()->addWidget(button_);
  }
  setVisible(button_ != nullptr);
  updateGeometry();
}

}  // namespace zr
