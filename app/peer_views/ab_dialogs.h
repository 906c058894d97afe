#pragma once
// The address-book dialogs and the tag chip they share with the address-book panel:
// tag choice, add to a book, delete confirmation, rename, note, shared password,
// Add ID and Add Tag. Each opens at once; its buttons do the work.

#include "foundation/core/clock.h"
#include "peers/peers.h"

#include <QColor>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

// A tag as a rounded chip; selected while `isSelected(name)` holds.
class AddressBookTag : public QWidget {
  Q_OBJECT
public:
  AddressBookTag(WindowScope& scope, std::string name, std::function<bool(const std::string&)> isSelected,
                 std::function<void()> onTap, bool showActionMenu = true, QWidget* parent = nullptr);
  const std::string& name() const { return name_; }
  bool selected() const { return isSelected_ && isSelected_(name_); }
  // Opens the tag menu at a global position; set by the panel.
  std::function<void(QPoint globalPos)> onMenu;
  void tap();
  QSize sizeHint() const override;
  // Where the label is drawn.
  QRect labelRect() const;
  void setTapAction(std::function<void()> onTap) { onTap_ = std::move(onTap); }

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  WindowScope& scope_;
  std::string name_;
  std::function<bool(const std::string&)> isSelected_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  QString label_;
  // A press held this long opens the tag menu, as a right click does.
  static constexpr std::chrono::milliseconds kLongPress{500};
  TimerHandle longPress_;
  bool longPressed_ = false;
  QPoint pressedAt_;
};

using AbTagSubmit = std::function<QCoro::Task<>(std::vector<std::string> tags)>;
void editAbTagDialog(WindowScope& scope, std::vector<std::string> initial, AbTagSubmit submit);

void addPeersToAbDialog(WindowScope& scope, PeerList peers);

void deleteConfirmDialog(WindowScope& scope, std::function<QCoro::Task<>()> onSubmit, QString title);

using RenameValidator = std::function<std::optional<QString>(const QString& text)>;
void renameDialog(WindowScope& scope, const std::string& oldName, RenameValidator validator,
                  std::function<void(std::string newName)> onSubmit, std::function<void()> onCancel = {});

void editAbPeerNoteDialog(WindowScope& scope, const std::string& id);

// The colour picker: primary colours with their shades, a colour wheel and the colour's code.
// `onChosen` hears the chosen colour on OK, and `initial` on Cancel.
void colorPickerDialog(WindowScope& scope, uint32_t initial, std::function<void(uint32_t)> onChosen);
// The tag menu's "Change Color": a colour other than the tag's own goes to the model.
void changeTagColorDialog(WindowScope& scope, const std::string& tag);

// The picker's colour wheel: hue round the circle, saturation from the centre out, at `value`.
class ColorWheel : public QWidget {
  Q_OBJECT
public:
  explicit ColorWheel(QWidget* parent = nullptr);
  // The colour under a point of the widget, or none outside the wheel.
  std::optional<QColor> colorAt(QPointF at) const;
  void setValue(int value);
  std::function<void(QColor)> onPicked;

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

private:
  int value_ = 255;
};

void setSharedAbPasswordDialog(WindowScope& scope, const std::string& abName, PeerPtr peer);

// The tag panel's Add ID and Add Tag.
void addIdToCurrentAb(WindowScope& scope);
void abAddTag(WindowScope& scope);

// The names of an Add Tag text, split at blanks, commas, semicolons and line breaks.
std::vector<std::string> splitTagNames(const QString& text);

// Toasts through the account's hooks, so the models' toasts and these look alike.
void abToast(WindowScope& scope, const std::string& text);
void abRedToast(WindowScope& scope, const std::string& text);

}  // namespace zr
