#pragma once
// The Display menu's choice groups: view style, image quality and codec. Each
// reads the session's setting from the core when built and binds its group of
// shortcut ids, so a chord switches the same setting.

#include "remote/toolbar_entries.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace zr {

class FFI;

using StringRadios = std::vector<TRadioMenu<std::string>>;

QCoro::Task<StringRadios> toolbarViewStyle(std::string id, std::shared_ptr<FFI> ffi);
QCoro::Task<StringRadios> toolbarImageQuality(std::string id, std::shared_ptr<FFI> ffi);
// Empty when the codec choice is not offered.
QCoro::Task<StringRadios> toolbarCodec(std::string id, std::shared_ptr<FFI> ffi);

// The remote-cursor switches. A build only reads: no option changes until the user picks an entry.
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(std::string id, std::shared_ptr<FFI> ffi);

// The input switches of the Keyboard menu; bound at once.
std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI>& ffi);

// Once the first image arrived: every toolbar shortcut works before its menu was opened and acts on
// the state of the moment, since a fired chord rebuilds its group first. Once `context` is gone, the
// next fired chord clears the session's shortcuts instead.
void registerToolbarShortcuts(QWidget* context, const std::string& id, const std::shared_ptr<FFI>& ffi);

// The four optional codecs (vp8, av1, h264, h265) as far as the core's answer decodes.
std::vector<bool> alternativeCodecFlags(const std::string& text);

}  // namespace zr
