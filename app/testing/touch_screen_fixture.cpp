/*
 * Turns simple finger calls into touch events on one view and remembers where each held contact
 * is. Each change builds one sequence, which is sent when it goes out of scope, so the contacts
 * added to it arrive together.
 */
#include "testing/touch_screen_fixture.h"

#include <QPointingDevice>
#include <QTest>
#include <QWidget>

namespace zr::testing {

TouchScreen::TouchScreen(QWidget& view) : view_(view), device_(QTest::createTouchDevice()) {}

TouchScreen::~TouchScreen() = default;

void TouchScreen::press(int id, QPoint at) { change(id, at, Change::press); }
void TouchScreen::move(int id, QPoint to) { change(id, to, Change::move); }
void TouchScreen::release(int id) { change(id, held_.count(id) ? held_[id] : QPoint(), Change::release); }

void TouchScreen::drag(int id, QPoint step, int count) {
  // The contact must already be held. From (10, 10), a step of (5, 0) and a count of 3 send x =
  // 15, 20 and 25.
  for (int i = 0; i < count; ++i) move(id, held_[id] + step);
}

void TouchScreen::pressAll(std::map<int, QPoint> points) {
  auto seq = QTest::touchEvent(&view_, device_.get());
  // Contacts held but not pressed now are still part of the event, as stationary points.
  for (auto& [id, p] : held_)
    if (!points.count(id)) seq.stationary(id);
  for (auto& [id, p] : points) {
    seq.press(id, p, &view_);
    held_[id] = p;
  }
}

void TouchScreen::moveAll(QPoint step) {
  auto seq = QTest::touchEvent(&view_, device_.get());
  for (auto& [id, p] : held_) {
    // p refers to the stored position, so the next move continues from here.
    p += step;
    seq.move(id, p, &view_);
  }
}

void TouchScreen::releaseAll() {
  auto seq = QTest::touchEvent(&view_, device_.get());
  for (auto& [id, p] : held_) seq.release(id, p, &view_);
  held_.clear();
}

// Throws std::out_of_range for a contact that is not held.
QPoint TouchScreen::at(int id) const { return held_.at(id); }

void TouchScreen::change(int id, QPoint p, Change c) {
  auto seq = QTest::touchEvent(&view_, device_.get());
  for (auto& [other, q] : held_)
    if (other != id) seq.stationary(other);
  switch (c) {
    case Change::press:
      seq.press(id, p, &view_);
      held_[id] = p;
      break;
    case Change::move:
      seq.move(id, p, &view_);
      held_[id] = p;
      break;
    case Change::release:
      seq.release(id, p, &view_);
      held_.erase(id);
      break;
  }
}

}  // namespace zr::testing
