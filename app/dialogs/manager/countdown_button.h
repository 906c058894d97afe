#pragma once
// A button that counts seconds down in its label and may press itself at the end.

#include "foundation/core/clock.h"

#include <QPushButton>

#include <functional>
#include <string>

namespace zr {

class WindowScope;

class CountDownButton : public QPushButton {
  Q_OBJECT
public:
  CountDownButton(WindowScope& scope, std::string text, int64_t second, std::function<void()> onPressed,
                  bool submitOnTimeout = false, QWidget* parent = nullptr);
  int64_t remaining() const { return remaining_; }
  bool isCounting() const { return timer_.isActive(); }

protected:
  // A closed dialog stops counting: its layer hides before it goes.
  void hideEvent(QHideEvent* e) override;

private:
  void tick();
  void relabel();

  WindowScope& scope_;
  std::string text_;
  int64_t remaining_;
  std::function<void()> onPressed_;
  bool submitOnTimeout_;
  TimerHandle timer_;
};

}  // namespace zr
