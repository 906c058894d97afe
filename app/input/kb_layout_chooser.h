#pragma once
// The chooser of the local keyboard's layout type ("ISO" or "Not ISO"), which
// the core needs when this computer controls a macOS peer: offered at a
// session's first image while no type is stored, and from the toolbar.

#include "foundation/core/observable.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

class QAbstractButton;
class QFrame;

namespace zr {

class OverlayDialogManager;
class WindowScope;

constexpr const char* kKBLayoutTypeISO = "ISO";
constexpr const char* kKBLayoutTypeNotISO = "Not ISO";

// The window's type as last read from the core (the toolbar shows it).
struct KBLayoutType {
  Observable<std::string> value{std::string()};
  static Observable<std::string>& of(WindowScope& scope);
};

// "Windows" for a macOS peer, else the empty text (no chooser).
std::string getLocalPlatformForKBLayoutType(const std::string& peerPlatform);
void showKBLayoutTypeChooserIfNeeded(WindowScope& scope, const std::string& peerPlatform,
                                     OverlayDialogManager& dialogManager);
void showKBLayoutTypeChooser(WindowScope& scope, const std::string& localPlatform,
                             OverlayDialogManager& dialogManager);

class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT
public:
  // `choose` stores a type and answers whether the core kept it.
  using Choose = std::function<QCoro::Task<bool>(std::string type)>;
  KBLayoutTypeChooser(WindowScope& scope, Observable<std::string>& chosen, int width, int height, int dividerWidth,
                      Choose choose, QWidget* parent = nullptr);

  void choose(const std::string& type);
  // The frame around a type's picture and its radio mark.
  QFrame* frameOf(const std::string& type) const;
  QAbstractButton* radioOf(const std::string& type) const;

private:
  void refresh();
  WindowScope& scope_;
  Observable<std::string>& chosen_;
  Choose choose_;
  Subscription sub_;
  QFrame* frames_[2] = {nullptr, nullptr};
  QAbstractButton* radios_[2] = {nullptr, nullptr};
};

}  // namespace zr
