#pragma once
// A touch screen for tests: presses, moves and releases reach the view as the
// toolkit's touch events, one event per call, with the other contacts held.

#include <QTest>
#include <QWidget>

#include <map>
#include <memory>

namespace zr::testing {

class TouchScreen {
public:
  explicit TouchScreen(QWidget& view) : view_(view), device_(QTest::createTouchDevice()) {}

  void press(int id, QPoint at) { change(id, at, Change::press); }
  void move(int id, QPoint to) { change(id, to, Change::move); }
  void release(int id) { change(id, held_.count(id) ? held_[id] : QPoint(), Change::release); }
  // Moves a held contact by steps of `step`, one event each.
  void drag(int id, QPoint step, int count) {
    for (int i = 0; i < count; ++i) move(id, held_[id] + step);
  }
  // Several contacts in one event.
  void pressAll(std::map<int, QPoint> points) {
    auto seq = QTest::touchEvent(&view_, device_.get());
    for (auto& [id, p] : held_)
      if (!points.count(id)) seq.stationary(id);
    for (auto& [id, p] : points) {
      seq.press(id, p, &view_);
      held_[id] = p;
    }
  }
  void moveAll(QPoint step) {
    auto seq = QTest::touchEvent(&view_, device_.get());
    for (auto& [id, p] : held_) {
      p += step;
      seq.move(id, p, &view_);
    }
  }
  void releaseAll() {
    auto seq = QTest::touchEvent(&view_, device_.get());
    for (auto& [id, p] : held_) seq.release(id, p, &view_);
    held_.clear();
  }
  QPoint at(int id) const { return held_.at(id); }

private:
  enum class Change { press, move, release };
  void change(int id, QPoint p, Change c) {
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
  QWidget& view_;
  // Each screen lets its device go with it: the toolkit keeps registered devices until they are deleted.
  std::unique_ptr<QPointingDevice> device_;
  std::map<int, QPoint> held_;
};

}  // namespace zr::testing
