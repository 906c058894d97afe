/*
 * Converts Qt's pointing devices and button flags to the input model's kinds and masks, without
 * keeping state; a device with no counterpart becomes unknown, and an unmapped button is dropped.
 */
#include "input/pointer_event.h"

#include <QPointingDevice>

namespace zr {

PointerDeviceKind pointerDeviceKind(const QPointingDevice* device) {
  if (!device) return PointerDeviceKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
      return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Mouse:
      return PointerDeviceKind::mouse;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
      // The eraser end shows in the pointer type, not the device type, so it is checked for all
      // three pen devices.
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                           : PointerDeviceKind::stylus;
    default:
      return PointerDeviceKind::unknown;
  }
}

// Held buttons combine into one mask: left and middle together give 1 | 4 = 5.
int pointerButtons(Qt::MouseButtons b) {
  int m = 0;
  if (b & Qt::LeftButton) m |= pointer_buttons::primary;
  if (b & Qt::RightButton) m |= pointer_buttons::secondary;
  if (b & Qt::MiddleButton) m |= pointer_buttons::middle;
  if (b & Qt::BackButton) m |= pointer_buttons::back;
  if (b & Qt::ForwardButton) m |= pointer_buttons::forward;
  return m;
}

}  // namespace zr
