// This computer and the running program: edition, version, languages and theme,
// build switches, installation and updates (recorded, never done), displays,
// input, codecs, privacy modes, devices and folders.
#include "state.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <sstream>

#ifndef CVX_VERSION
// Only a fallback: a build that defines the macro itself keeps its own value, which must be a
// string literal or convertible to std::string.
#define CVX_VERSION "1.0.0"
#endif
#ifndef CVX_BUILD_DATE
// The compiler fills these in when it compiles this source file, so an incremental build that
// skips it keeps the earlier date and time.
#define CVX_BUILD_DATE __DATE__ " " __TIME__
#endif

namespace cvx::core {

namespace {

// "1.2.4" → 1002004; each of up to three parts counts in thousands, anything after a "-" is ignored.
int64_t versionNumber(const std::string& v) {
  // Parts that are absent stay zero, so "1.3" gives 1003000 and empty text gives 0. Ordering by
  // the result holds while the second and third parts stay below 1000.
  int64_t parts[3] = {0, 0, 0};
  int index = 0;
  std::string current;
  // The added dot closes the last part, so "1.2.4" stores 1, 2 and 4 inside the loop without a
  // special case at the end.
  for (char c : v + ".") {
    // A "+" ends the number just as a "-" does.
    if (c == '-' || c == '+') break;
    if (c == '.') {
      // Parts after the third are read but not stored, which keeps index within the array.
      if (index < 3) parts[index++] = current.empty() ? 0 : std::atoll(current.c_str());
      current.clear();
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      current += c;
    }
  }
  // Needed when the loop stopped at a suffix: for "1.2.4-5" it breaks with "4" still in current,
  // and this line stores it as the third part.
  if (!current.empty() && index < 3) parts[index] = std::atoll(current.c_str());
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

// A stored "lang" overrides the caller's locale, unless it is empty or "default".
std::string languageOf(CoreState& s, const std::string& locale) {
  std::string lang = s.localOptions.get("lang");
  if (lang.empty() || lang == "default") lang = locale;
  // Only the language part is kept, so "de_DE.UTF-8" and "de-AT" both become "de". Without a
  // separator the find gives npos and the whole text stays.
  lang = lang.substr(0, lang.find_first_of("_-."));
  for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lang;
}

std::string userName() {
  const char* user = std::getenv("USER");
  // An empty USER is treated like a missing one, so the folder paths built from this never have a
  // blank component.
  return user && *user ? user : "user";
}

Json displays(CoreState& s) {
  Json d = s.setting("displays");
  // An array is passed on even when it is empty, so the settings can describe a computer without
  // displays; the single 1920 by 1080 display is used only when the setting is not an array.
  if (d.is_array()) return d;
  return Json::array({{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}});
}

}  // namespace

void registerSystemHandlers(Core& core, CoreState& s) {
  // Held by shared pointer because get_next_texture_key needs the counter after this function has
  // returned.
  auto textureKeys = std::make_shared<std::atomic<int32_t>>(0);

  core.on("translate",
          [&s](const Call& c) { return Value(translateText(c.text("name"), languageOf(s, c.text("locale")))); });

  // The edition follows the application name.
  core.on("main_get_app_name_sync", [&s](const Call&) { return Value(s.appName()); });
  core.on("main_get_app_name", [&s](const Call&) { return Value(s.appName()); });
  core.on("main_get_version", [](const Call&) { return Value(std::string(CVX_VERSION)); });
  core.on("main_get_build_date", [](const Call&) { return Value(std::string(CVX_BUILD_DATE)); });

  // Build switches come from the settings file.
  for (const char* name :
       {"is_incoming_only", "is_outgoing_only", "is_custom_client", "is_disable_ab", "is_disable_account",
        "is_disable_settings", "is_disable_group_panel", "is_disable_installation"}) {
    // Dropping the first three characters removes "is_", so "is_disable_ab" reads the setting
    // "disable-ab". A name added to the list must start with that prefix.
    std::string key = std::string(name).substr(3);
    for (char& ch : key)
      if (ch == '_') ch = '-';
    // The key is captured by value because it is a local of this loop pass. The flag is looked up
    // at call time, not at registration.
    core.on(name, [&s, key](const Call&) { return Value(s.settingFlag(key)); });
  }
  // The same flag makes main_get_common answer "true" for "permanent-password-set".
  core.on("is_preset_password", [&s](const Call&) { return Value(s.settingFlag("preset-password")); });

  // Languages and themes reach the other windows as global events.
  core.on("main_get_langs", [](const Call&) { return Value(std::string(R"([["en","English"],["de","Deutsch"]])")); });
  core.on("main_change_language", [&s](const Call& c) {
    // This only announces the change. translate goes by the stored "lang" option, which has to be
    // written separately through main_set_local_option.
    s.emitToAllBut("main", {{"name", "language"}, {"lang", c.text("lang")}});
    return Value();
  });
  core.on("main_change_theme", [&s](const Call& c) {
    s.emitToAllBut("main", {{"name", "theme"}, {"dark", c.text("dark")}});
    return Value();
  });

  // Installation and updates: recorded for tests, never carried out.
  core.on("install_install_path", [](const Call&) { return Value(std::string("C:\\Program Files\\ZantorRemote")); });
  core.on("install_install_options", [](const Call&) {
    return Value(std::string(R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1","PRINTER":"0"})"));
  });
  core.on("install_show_run_without_install",
          [&s](const Call&) { return Value(s.settingFlag("hide-run-without-install")); });
  core.on("install_install_me", [&s](const Call& c) {
    s.recordAction("install", {{"options", c.text("options")}, {"path", c.text("path")}});
    return Value();
  });
  core.on("install_run_without_install", [&s](const Call&) {
    s.recordAction("run-without-install");
    return Value();
  });
  core.on("main_is_installed", [&s](const Call&) { return Value(s.settingFlag("installed")); });
  core.on("main_is_installed_lower_version",
          [&s](const Call&) { return Value(s.settingFlag("installed-lower-version")); });
  core.on("main_goto_install", [&s](const Call&) {
    s.recordAction("goto-install");
    return Value(true);
  });
  core.on("main_update_me", [&s](const Call&) {
    s.recordAction("update-installed");
    return Value(true);
  });
  core.on("main_get_new_version", [&s](const Call&) { return Value(s.settingText("new-version")); });
  // The address is not in the return value: it travels in the event sent to "main", so the caller
  // has to listen for check_software_update_finish.
  core.on("main_get_software_update_url", [&s](const Call&) {
    s.emit("main", {{"name", "check_software_update_finish"}, {"url", s.settingText("update-url")}});
    return Value();
  });
  core.on("main_on_main_window_close", [&s](const Call&) {
    s.recordAction("main-window-close");
    return Value();
  });
  core.on("main_hide_dock", [](const Call&) { return Value(true); });
  core.on("main_is_can_screen_recording", [](const Call&) { return Value(true); });
  core.on("main_is_can_input_monitoring", [](const Call&) { return Value(true); });

  // Displays, input source, cursor and the remote mouse.
  core.on("main_get_displays", [&s](const Call&) { return Value(displays(s).dump()); });
  core.on("main_get_main_display", [&s](const Call&) {
    // An empty display list gives a null value here, which the next test turns into empty text.
    // The chosen entry is copied, because the array it comes from is a temporary.
    Json first = displays(s).empty() ? Json() : displays(s)[0];
    if (!first.is_object()) return Value(std::string());
    // Only the size is passed on, with 0 for a missing width or height; the position is left out.
    return Value(Json{{"w", first.value("w", 0)}, {"h", first.value("h", 0)}}.dump());
  });
  core.on("main_current_is_wayland", [&s](const Call&) { return Value(s.settingFlag("wayland")); });
  // One call serves two commands, told apart by value: "get" returns the token stored under key,
  // "clear" empties it, and anything else changes nothing and returns empty text.
  core.on("main_handle_wayland_screencast_restore_token", [&s](const Call& c) {
    const std::string key = c.text("key"), value = c.text("value");
    if (value == "get") return Value(s.localOptions.get(key));
    if (value == "clear") s.localOptions.set(key, "");
    return Value(std::string());
  });
  // The default has to stay one of the identifiers listed by main_supported_input_source.
  core.on("main_get_input_source", [&s](const Call&) {
    std::string v = s.localOptions.get("input-source");
    // This core grabs no keyboard of its own: the module sends the keys.
    return Value(v.empty() ? std::string("Input source 2") : v);
  });
  core.on("main_set_input_source", [&s](const Call& c) {
    s.localOptions.set("input-source", c.text("value"));
    return Value();
  });
  core.on("main_supported_input_source", [](const Call&) {
    return Value(std::string(R"([["Input source 1","input_source_1_tip"],["Input source 2","input_source_2_tip"]])"));
  });
  core.on("main_clip_cursor", [](const Call&) { return Value(true); });
  core.on("main_set_cursor_position", [](const Call&) { return Value(true); });
  // No controlling peer moves the mouse here.
  core.on("main_get_mouse_time", [](const Call&) { return Value(0.0); });
  core.on("main_get_default_keyboard_shortcuts", [](const Call&) {
    Json list = Json::array();
    // Only the first entry spells out std::pair, and the element type of the whole list is deduced
    // from it; keep that spelling on at least one entry when the list is edited.
    for (auto [action, key] : {std::pair{"send_ctrl_alt_del", "delete"},
                               {"toggle_fullscreen", "enter"},
                               {"switch_display_next", "arrow_right"},
                               {"switch_display_prev", "arrow_left"},
                               {"screenshot", "p"},
                               {"toggle_show_remote_cursor", "m"},
                               {"toggle_mute", "s"},
                               {"toggle_block_input", "i"},
                               {"toggle_chat", "c"}})
      list.push_back({{"action", action}, {"mods", Json::array({"primary", "alt", "shift"})}, {"key", key}});
    // The list is returned as JSON text, so the caller has to parse it.
    return Value(list.dump());
  });

  // Codecs and rendering.
  core.on("main_supported_hwdecodings",
          [](const Call&) { return Value(std::string(R"({"h264":false,"h265":false})")); });
  // Only the exact text "Y" turns this on; an unset option reads as off.
  core.on("main_get_use_texture_render",
          [&s](const Call&) { return Value(s.localOptions.get("use-texture-render") == "Y"); });
  core.on("main_video_save_directory", [&s](const Call& c) {
    // The root flag selects the machine-wide folder and ignores the user's choice, which is
    // consulted only for the per-user case.
    if (c.flag("root")) return Value(std::string("C:\\ProgramData\\ZantorRemote\\Recordings"));
    std::string chosen = s.localOptions.get("video-save-directory");
    return Value(chosen.empty() ? "C:\\Users\\" + userName() + "\\Videos\\ZantorRemote" : chosen);
  });

  // Privacy modes, wallpaper and protocol sharing.
  core.on("main_supported_privacy_mode_impls", [](const Call&) {
    return Value(std::string(
        R"([["privacy_mode_impl_mag","privacy_mode_impl_mag_tip"],["privacy_mode_impl_virtual_display","privacy_mode_impl_virtual_display_tip"]])"));
  });
  core.on("main_default_privacy_mode_impl", [](const Call&) { return Value(std::string("privacy_mode_impl_mag")); });
  core.on("main_support_remove_wallpaper", [](const Call&) { return Value(true); });
  core.on("main_test_wallpaper", [&s](const Call& c) {
    s.recordAction("test-wallpaper", {{"seconds", c.integer("second")}});
    return Value();
  });
  core.on("main_is_share_rdp", [&s](const Call&) { return Value(s.serverOptions.get("share-rdp") == "Y"); });
  core.on("main_set_share_rdp", [&s](const Call& c) {
    // Off is stored as empty text, which the getter above reads as false because it compares with
    // "Y".
    s.serverOptions.set("share-rdp", c.flag("enable") ? "Y" : "");
    return Value();
  });

  // Devices and folders.
  core.on("main_get_sound_inputs", [](const Call&) {
    // Sound inputs are returned as a list of values, whereas main_get_printer_names below returns
    // JSON text; callers have to handle the two differently.
    return Value(ValueList{Value("Microphone"), Value("Headset Microphone")});
  });
  core.on("main_audio_support_loopback", [](const Call&) { return Value(true); });
  core.on("main_get_printer_names", [&s](const Call&) {
    return Value(Json::array({"Office Printer", s.appName() + " Printer"}).dump());
  });
  core.on("main_has_file_clipboard", [](const Call&) { return Value(true); });
  core.on("main_get_home_dir", [](const Call&) { return Value("C:\\Users\\" + userName()); });

  // Small local settings.
  core.on("get_double_click_time", [](const Call&) { return Value(int64_t{500}); });
  core.on("version_to_number", [](const Call& c) { return Value(versionNumber(c.text("v"))); });
  // Comparing numbers ranks "1.2.10" (1002010) above "1.2.4" (1002004), which a text comparison
  // would get wrong. A suffix does not count, so "1.2.4-1" qualifies as well.
  core.on("is_support_multi_ui_session",
          [](const Call& c) { return Value(versionNumber(c.text("version")) >= versionNumber("1.2.4")); });
  // The increment precedes the read, so the first key is 1, and the atomic counter keeps
  // simultaneous callers from sharing a key.
  core.on("get_next_texture_key", [textureKeys](const Call&) { return Value(int64_t{++*textureKeys}); });
  core.on("option_synced", [](const Call&) { return Value(true); });
  core.on("send_url_scheme", [&s](const Call& c) {
    // A link may carry a password: only its scheme is recorded.
    const std::string url = c.text("url");
    s.recordAction("url-scheme", {{"scheme", url.substr(0, url.find("://"))}});
    return Value();
  });
}

}  // namespace cvx::core
