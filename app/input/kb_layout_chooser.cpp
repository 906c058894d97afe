/*
 * Lets the user pick one of two keyboard layout types, keeps the pick in the core and mirrors it
 * in an observable shared by the window. The dialog is offered when the peer's platform calls for
 * it and the core holds neither known type. A click on a picture or radio button starts a
 * coroutine that writes the type, reads it back and sets the observable. The chooser listens to
 * that observable and redraws its frames and radio marks from it, so the view follows what the
 * core kept.
 */
#include "input/kb_layout_chooser.h"

#include "foundation/core/window_scope.h"
#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/ffi/platform_ffi.h"
#include "input/input_log.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/ui/svg_image.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// The order is shared by index: frames_, radios_ and the picture paths use 0 for ISO and 1 for Not
// ISO, and frameOf and radioOf rely on it.
constexpr const char* kTypes[2] = {kKBLayoutTypeISO, kKBLayoutTypeNotISO};
constexpr int kImageMarginX = 10, kImageMarginY = 6, kImagePadding = 4, kBorder = 4;

Corvidex& bindOf(WindowScope& scope) { return scope.get<PlatformFFI>().bind(); }

// The scope is used again after the suspension, so it must outlive the task. The result is true
// when the value read back equals the requested one.
QCoro::Task<bool> storeChoice(WindowScope* scope, std::string type) {
  co_await bindOf(*scope).setLocalKbLayoutType(type);
  const std::string back = bindOf(*scope).getLocalKbLayoutType();
  KBLayoutType::of(*scope).set(back);
  co_return back == type;
}

// Both arguments are taken by value so that the coroutine owns them while suspended; the click
// handler's string may be gone by then.
QCoro::Task<> runChoice(KBLayoutTypeChooser::Choose choose, std::string type) {
  // The chosen type follows what the core kept; a refused choice changes nothing.
  co_await choose(type);
}

// Close and cancel both answer with no value. Picking a type does not call close, so the dialog
// stays open and the user sees the new mark.
QWidget* buildDialog(WindowScope& scope, const std::string& localPlatform, DialogContext<bool>& context) {
  auto* title = new QLabel(QString::fromStdString(translate(scope, "Select local keyboard type") + " (" +
                                                  localPlatform + ")"));
  // Plain text keeps Qt from reading markup into the translated text or the platform name.
  title->setTextFormat(Qt::PlainText);
  WindowScope* s = &scope;
  auto* chooser = new KBLayoutTypeChooser(scope, KBLayoutType::of(scope), 360, 200, 4,
                                          [s](std::string type) { return storeChoice(s, std::move(type)); });
  auto close = context.close;
  CustomAlertDialogOptions options;
  options.title = title;
  options.content = chooser;
  options.actions = {dialogButton(scope, "Close", [close] { close(std::nullopt); })};
  options.onCancel = [close] { close(std::nullopt); };
  return new CustomAlertDialog(scope, std::move(options));
}

}  // namespace

// Creates the shared object on the first call for a window; later calls find the same one, so the
// dialog and other readers observe one value.
Observable<std::string>& KBLayoutType::of(WindowScope& scope) {
  auto found = scope.locator().tryFind<KBLayoutType>();
  if (!found) found = scope.locator().put(std::make_shared<KBLayoutType>());
  return found->value;
}

std::string getLocalPlatformForKBLayoutType(const std::string& peerPlatform) {
  return peerPlatform == "Mac OS" ? "Windows" : "";
}

void showKBLayoutTypeChooserIfNeeded(WindowScope& scope, const std::string& peerPlatform,
                                     OverlayDialogManager& dialogManager) {
  const std::string local = getLocalPlatformForKBLayoutType(peerPlatform);
  if (local.empty()) return;
  const std::string stored = bindOf(scope).getLocalKbLayoutType();
  // The observable is set before the check below, so it is current even when no dialog follows.
  KBLayoutType::of(scope).set(stored);
  if (stored == kKBLayoutTypeISO || stored == kKBLayoutTypeNotISO) return;
  showKBLayoutTypeChooser(scope, local, dialogManager);
}

void showKBLayoutTypeChooser(WindowScope& scope, const std::string& localPlatform,
                             OverlayDialogManager& dialogManager) {
  WindowScope* s = &scope;
  // The platform text is captured by value, so the builder does not depend on the caller's string.
  auto shown = dialogManager.show<bool>(
      [s, localPlatform](DialogContext<bool>& context) { return buildDialog(*s, localPlatform, context); });
  // The future is passed as a parameter and so lives in the coroutine's frame; a capture would end
  // with the temporary lambda.
  scope.spawn([](CoreFuture<std::optional<bool>> f) -> QCoro::Task<> { co_await f; }(std::move(shown)),
              "keyboard layout chooser");
}

KBLayoutTypeChooser::KBLayoutTypeChooser(WindowScope& scope, Observable<std::string>& chosen, int width, int height,
                                         int dividerWidth, Choose choose, QWidget* parent)
    : QWidget(parent), scope_(scope), chosen_(chosen), choose_(std::move(choose)) {
  setFixedSize(width, height);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch();
  // With width 360 and divider 4, a column is 180 - 4 = 176 wide, and 176 + 8 + 176 fills the row.
  const int imageWidth = width / 2 - dividerWidth;
  // Continuing the example, 176 - 20 - 8 - 8 leaves a picture 140 wide, hence 80 high.
  const int pictureWidth = imageWidth - 2 * kImageMarginX - 2 * kImagePadding - 2 * kBorder;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::VLine);
      divider->setFixedWidth(2 * dividerWidth);
      row->addWidget(divider);
    }
    const std::string type = kTypes[i];
    auto* column = new QWidget(this);
    column->setFixedWidth(imageWidth);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    auto* face = new QPushButton(column);
    face->setObjectName(QString::fromStdString("kbImage " + type));
    face->setFlat(true);
    face->setStyleSheet("QPushButton { padding: 0; border: none; }");
    auto* faceLayout = new QVBoxLayout(face);
    faceLayout->setContentsMargins(kImageMarginX, kImageMarginY, kImageMarginX, kImageMarginY);
    auto* frame = new QFrame(face);
    frame->setObjectName("kbFrame");
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(kBorder + kImagePadding, kBorder + kImagePadding, kBorder + kImagePadding,
                                    kBorder + kImagePadding);
    const QString path = assetPath(i == 0 ? "assets/kb_layout_iso.svg" : "assets/kb_layout_not_iso.svg");
    // The picture keeps its proportions (140 x 80).
    frameLayout->addWidget(new SvgImage(path, QSize(pictureWidth, pictureWidth * 80 / 140), std::nullopt, frame));
    faceLayout->addWidget(frame);
    // A push button takes its size hint from its text and icon, not from a layout inside it, so
    // the height is set here: 80 + 2 * 14 = 108.
    face->setMinimumHeight(pictureWidth * 80 / 140 + 2 * (kImageMarginY + kBorder + kImagePadding));
    connect(face, &QPushButton::clicked, this, [this, type] { this->choose(type); });
    col->addWidget(face);
    auto* radio = new QRadioButton(QString::fromStdString(type), column);
    // Qt's automatic exclusion works among siblings, and these two buttons have different parents;
    // refresh() sets both marks instead.
    radio->setAutoExclusive(false);
    connect(radio, &QRadioButton::clicked, this, [this, type] { this->choose(type); });
    col->addWidget(radio, 0, Qt::AlignHCenter);
    frames_[i] = frame;
    radios_[i] = radio;
    row->addWidget(column);
  }
  row->addStretch();
  // Listening and the first refresh come after the loop because refresh() uses both array entries
  // without a null check.
  sub_ = chosen_.listen([this](const std::string&) { refresh(); });
  refresh();
}

void KBLayoutTypeChooser::choose(const std::string& type) {
  scope_.spawn(runChoice(choose_, type), "choose keyboard layout");
}

// Text other than "ISO" selects the second entry, here and in radioOf.
QFrame* KBLayoutTypeChooser::frameOf(const std::string& type) const { return frames_[type == kKBLayoutTypeISO ? 0 : 1]; }
QAbstractButton* KBLayoutTypeChooser::radioOf(const std::string& type) const {
  return radios_[type == kKBLayoutTypeISO ? 0 : 1];
}

// A value that matches neither type leaves both choices unmarked.
void KBLayoutTypeChooser::refresh() {
  for (int i = 0; i < 2; ++i) {
    const bool on = chosen_() == kTypes[i];
    frames_[i]->setProperty("chosen", on);
    // The border is 4 pixels wide in both states, matching kBorder, so the picture does not shift
    // when the choice changes.
    frames_[i]->setStyleSheet(on ? "#kbFrame { border: 4px solid rgba(202, 247, 2, 125); border-radius: 6px; }"
                                 : "#kbFrame { border: 4px solid transparent; border-radius: 6px; }");
    radios_[i]->setChecked(on);
  }
}

}  // namespace zr
