// The texts behind `translate`: an English table for the key words and a German
// one; a key neither knows reads as itself.
#include "state.h"

#include <string_view>
#include <unordered_map>

namespace cvx::core {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// The tables are never destroyed: the core's thread may still look up texts while the process ends.
const Table& english() {
  // Keys that already read as English, such as "Close", need no row, because translateText falls
  // back to the key. A "{}" in a key stands for a value: the row "new-version-of-{}-tip" also
  // serves "new-version-of-{Foo}-tip", but only if its text has a "{}" to fill. A "{}" in the text
  // alone, as in "shortcut-must-include-modifiers", is handed back unfilled. Two rows with the
  // same key make one entry, and the standard leaves open which text stays, so repeated rows must
  // carry the same text.
  static const Table& t = *new Table{
      {"install_daemon_tip", "For starting on boot, you need to install the system service."},
      {"powered_by_me", "Powered by ZantorRemote"},
      {"empty_recent_tip", "No recent sessions yet.\nConnect to a computer and it shows here."},
      {"empty_favorite_tip", "No favourites yet.\nAdd computers from the other tabs."},
      {"empty_lan_tip", "No computers found on the local network."},
      {"empty_address_book_tip", "This address book has no computers yet."},
      {"ab_web_console_tip", "More on the web console"},
      {"whitelist_sep", "Separated by commas, semicolons, blanks or new lines"},
      {"share_warning_tip", "Everyone this address book is shared with can see and use what you enter here."},
      {"network_error_tip", "Please check your network connection, then click Retry."},
      {"logout_tip", "Are you sure you want to log out?"},
      {"preset_password_warning",
       "This build comes with a preset password. Anyone who knows it can take full control of this computer."},
      {"new-version-of-{}-tip", "There is a new version of {} available"},
      {"{}-to-update-tip", "{} will close now and install the new version."},
      {"{} Update", "{} Update"},
      {"Downloading {}", "Downloading {}"},
      {"Install {} Printer", "Install {} Printer"},
      {"agreement_tip", "By starting the installation, you accept the license agreement."},
      {"wrong-2fa-code", "Cannot verify the code. Check that the code and the local time are correct."},
      {"download-new-version-failed-tip",
       "The download failed. You can try again or download the new version from the release page."},
      {"screenshot-merged-screen-not-supported-tip",
       "Merging screenshots of several displays is not supported yet. Switch to a single display and try again."},
      {"screenshot-action-tip", "Choose how to continue with the screenshot."},
      {"relay-hint2", "The direct connection failed. You can connect through the relay server instead."},
      {"one-way-file-transfer-tip", "One-way file transfer is enabled on the controlled side."},
      {"privacy_mode_impl_mag_tip", "Mode 1"},
      {"not_close_tcp_tip",
       "Don't close this window while you are using the tunnel: closing it, or removing a rule, ends the connections "
       "it carries"},
      {"remove-forward-rule-tip", "Remove the rule and close its open connections"},
      {"shortcut-page-description",
       "Bind a key combination to each session action below. Each binding must include at least one modifier."},
      {"shortcut-passthrough-tip",
       "When on, every bound combination is forwarded to the remote. Useful when a binding collides with something "
       "you need on the remote."},
      {"shortcut-reset-confirm-tip", "This will replace all current bindings with the default set. Continue?"},
      {"shortcut-recording-instruction", "Press the key combination you want to use."},
      {"shortcut-recording-press-keys-tip", "Press a key combination..."},
      {"shortcut-must-include-modifiers", "Must include at least one modifier: {}"},
      {"shortcut-already-bound-to", "Already bound to"},
      {"shortcut-key-not-supported", "\"{}\" can't be used as a shortcut."},
      {"privacy_mode_impl_virtual_display_tip", "Mode 2"},
      {"input_source_1_tip", "Input source 1"},
      {"input_source_2_tip", "Input source 2"},
      {"wait-uac", "Waiting for the remote user to accept the elevation request..."},
      {"verify_corvidex_password_tip", "Please enter the password of the remote computer."},
      {"enter-2fa-title", "Two-factor authentication"},
      {"enable-2fa-title", "Enable two-factor authentication"},
      {"enable-2fa-desc",
       "Set up your authenticator app now. Scan the QR code or enter the key below, then type the code the app "
       "shows. Incoming connections then also need a code of the app."},
      {"cancel-2fa-confirm-tip", "Are you sure you want to turn two-factor authentication off?"},
      {"enable-bot-tip", "When on, the codes of two-factor authentication also come from your Telegram bot."},
      {"enable-bot-desc",
       "1. Create a bot in Telegram and copy its token here.\n2. Send your bot a message, so that it may write to "
       "you."},
      {"cancel-bot-confirm-tip", "Are you sure you want to remove the Telegram bot?"},
      {"enable-trusted-devices-tip", "A trusted device may skip the second factor for 90 days."},
      {"password-hidden-tip", "A permanent password is set (hidden)."},
      {"preset-password-in-use-tip", "The preset password is in use."},
      {"verification_tip", "A verification code has been sent to your e-mail address. Enter it to go on."},
      {"terminal-admin-login-tip", "Enter the user name and password of an administrator of the remote computer."},
      {"relay_hint_tip", "A direct connection may not be possible. You can try to connect through the relay server."},
      {"request_elevation_tip", "You can also ask the remote user to grant administrator rights."},
      {"wait_accept_uac_tip", "Please wait for the remote user to accept the elevation prompt."},
      {"still_click_uac_tip", "The remote user still has to click OK in the elevation prompt."},
      {"elevation_username_tip", "user name or domain\\user name"},
      {"remote_restarting_tip", "The remote device is restarting. Close this message and connect again in a moment."},
      {"note-at-conn-end-tip", "Ask for a note at the end of the connection"},
      {"input note here", "Input a note here"},
      {"print-incoming-job-confirm-tip", "The remote computer sent a print job. Print it on this computer?"},
      {"use-the-default-printer-tip", "Use the default printer"},
      {"use-the-selected-printer-tip", "Use the selected printer"},
      {"save-settings-tip", "Save settings"},
      {"dont-show-again-tip", "Don't show this again"},
      {"pull_group_failed_tip", "Failed to pull the accessible devices"},
      {"pull_ab_failed_tip", "Failed to pull the address book"},
      {"push_ab_failed_tip", "Failed to push the address book"},
      {"exceed_max_devices", "You have reached the maximum number of devices in this address book."},
      {"synced_peer_readded_tip",
       "Devices of your recent sessions will be synchronised back to the address book."},
      {"upgrade_corvidex_server_pro_to_{1.1.10}_tip", "Please upgrade the server to version 1.1.10 or later."},
      {"desk_tip", "Your desktop can be accessed with this ID and password."},
      {"outgoing_only_desk_tip", "This is a customized edition. You can connect to other devices, but other devices "
                                 "cannot connect to your device."},
      {"install_tip", "Some features may not work as expected without installing. Click the button below to "
                      "install."},
      {"id_input_tip", "You can input an ID, a direct IP, or a domain with a port (<domain>:<port>)."},
      {"connecting_status", "Connecting to the network..."},
      {"not_ready_status", "Not ready. Please check your connection"},
      {"setup_server_tip", "For a faster connection, please set up your own server"},
      {"terminal-clipboard-write-tip",
       "A program in the terminal wants to copy text to this computer's clipboard. If you enable it, terminal "
       "programs may do so for all connections until you turn it off in the settings. Manual copy and paste are not "
       "affected."},
      // The settings tabs: network, display, printer, about and the Wayland card.
      {"default_proxy_tip", "The default protocol and port are Socks5 and 1080."},
      {"websocket_tip", "Over WebSocket only relayed connections are possible."},
      {"disable-udp-tip", "Use TCP only for connections."},
      {"server-oss-not-support-tip", "Your own server must support this option."},
      {"allow-insecure-tls-fallback-tip",
       "The server's certificate is always checked. With this on, a connection whose check fails goes on without it."},
      {"show_monitors_tip", "Show monitors in the toolbar"},
      {"swap-left-right-mouse", "Swap left and right mouse buttons"},
      {"printer-os-requirement-tip", "Printing to this computer needs Windows 10 or later."},
      {"printer-requires-installed-{}-client-tip", "Install {} on this computer to print from the remote side."},
      {"printer-{}-not-installed-tip", "The {} printer is not installed."},
      {"printer-{}-ready-tip", "The {} printer is installed and ready."},
      {"Install {} Printer", "Install {} Printer"},
      {"auto-print-tip", "Print at once, without asking"},
      {"Slogan_tip", "Remote support, made simple."},
      {"clear_Wayland_screen_selection_tip",
       "After clearing the screen selection, you choose the screen to share again."},
      {"confirm_clear_Wayland_screen_selection_tip", "Clear the Wayland screen selection?"},
      // The settings' option rows, tips and dialogs.
      {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
      {"keep-awake-during-outgoing-sessions-label", "Keep the screen awake during outgoing sessions"},
      {"allow-remote-toolbar-docking-any-edge", "Allow docking the remote toolbar at any edge"},
      {"auto_disconnect_option_tip", "Close incoming sessions after the user has been inactive for this long"},
      {"allow-only-conn-window-open-tip", "Only allow connections while the ZantorRemote window is open"},
      {"id_change_tip", "Only the characters a-z, A-Z, 0-9, - (dash) and _ (underscore) are allowed. The first "
                        "letter must be a-z or A-Z. The length is 6 to 16 characters."},
      {"whitelist_tip", "Only an IP address of the whitelist can reach me"},
      {"whitelist_cidr_tip", "IPv4 and IPv6 addresses, each optionally with a prefix length (10.0.0.0/8)"},
      {"id_whitelist_tip", "Only an ID of the whitelist can reach me"},
      {"id_whitelist_caveat_tip", "The ID is the one the connecting side reports; combine it with a password."},
      {"id_whitelist_wildcard_tip", "An asterisk (*) stands for any characters, for example 12*"},
      {"invalid_http", "must start with http:// or https://"},
      {"port-forward-mux-tip", "Port forwards to the same computer share one connection"},
      {"relay-fallback-delay-tip", "How long a WebRTC connection is tried before the relay server is used"},
      {"sync-clipboard-between-sessions-tip", "Copy in one session, paste in another"},
      {"texture_render_tip", "Texture rendering makes the pictures smoother"},
      {"d3d_render_tip", "D3D rendering can draw faster on some graphics cards"},
      {"identical_file_tip", "This file is identical to the one on the other side."},
      {"accept_and_elevate_btn_tooltip", "Accept the connection and grant administrator rights."},
      {"resolution_original_tip", "Original resolution"},
      {"resolution_fit_local_tip", "Fit the local resolution"},
      {"resolution_custom_tip", "Custom resolution"},
      {"rel-mouse-not-supported-peer-tip", "The remote computer does not support relative mouse mode."},
      {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet. Please try again."},
      {"rel-mouse-lock-failed-tip", "The mouse pointer could not be locked. Relative mouse mode is off."},
      {"rel-mouse-permission-lost-tip", "The keyboard permission was revoked. Relative mouse mode is off."},
      {"remember-wayland-keyboard-choice-tip", "Remember this choice"},
      {"wayland-keyboard-input-disabled-tip", "Keyboard input to the remote Wayland desktop is off."},
      {"wayland-keyboard-input-consent-tip", "Allow keyboard input to the remote Wayland desktop?"},
      {"wayland-keyboard-input-reset-choice-tip", "Ask again about keyboard input on Wayland"},
      {"remove-preset-password-warning", "Remove the preset password"},
      {"relay-hint", "The direct connection failed. You can connect through the relay server instead."},
      {"set-pin-empty-tip", "Type a new PIN, or remove the PIN"},
  };
  return t;
}

// German covers just part of the keys, and translateText goes on to the English table for the
// rest: "logout_tip" has no row here and gives the English question. A key in neither table is
// shown as it is, so a plain English label stays English until it gets a row here. Keys are
// compared byte for byte: "Connecting..." needs its three full stops, although the German text
// uses a single ellipsis character. A template's text must keep its "{}", as "{}-Aktualisierung"
// does, or filled-in keys pass it over.
const Table& german() {
  // Keys and texts are views into string literals, which last as long as the process, so the rows
  // own no characters. A row made from a temporary std::string would be left pointing at freed
  // memory. The static is initialised on the first call, and the language lets one thread do that
  // while others wait, so concurrent first callers get the same finished table.
  static const Table& t = *new Table{
      {"Close", "Schließen"},
      {"Cancel", "Abbrechen"},
      {"OK", "OK"},
      {"Connect", "Verbinden"},
      {"Settings", "Einstellungen"},
      {"Password", "Passwort"},
      {"Status", "Status"},
      {"Ready", "Bereit"},
      {"Remote ID", "Entfernte ID"},
      {"Language", "Sprache"},
      {"Default", "Standard"},
      {"Theme", "Farbschema"},
      {"Light", "Hell"},
      {"Dark", "Dunkel"},
      {"Follow System", "Wie System"},
      {"Prompt", "Hinweis"},
      {"Wrong PIN", "Falsche PIN"},
      {"Failed", "Fehlgeschlagen"},
      {"Logging in...", "Anmelden …"},
      {"Connecting...", "Verbinden …"},
      {"Connected, waiting for image...", "Verbunden, warte auf Bild …"},
      {"Take screenshot", "Bildschirmfoto aufnehmen"},
      {"Privacy mode", "Datenschutzmodus"},
      {"System Sound", "Systemklang"},
      {"Invalid ID", "Ungültige ID"},
      {"Not available", "Nicht verfügbar"},
      {"Invalid server address", "Ungültige Serveradresse"},
      {"Invalid port", "Ungültiger Port"},
      {"Invalid bot token", "Ungültiges Bot-Token"},
      {"Too long", "Zu lang"},
      {"Waiting account auth", "Warte auf Kontoanmeldung"},
      {"Requesting account auth", "Kontoanmeldung wird angefordert"},
      {"install_daemon_tip", "Um beim Hochfahren zu starten, muss der Systemdienst installiert werden."},
      {"powered_by_me", "Bereitgestellt von ZantorRemote"},
      {"new-version-of-{}-tip", "Eine neue Version von {} ist verfügbar"},
      {"{} Update", "{}-Aktualisierung"},
      {"wrong-2fa-code", "Der Code kann nicht bestätigt werden. Prüfen Sie den Code und die Uhrzeit dieses Computers."},
      {"pull_group_failed_tip", "Zugängliche Geräte konnten nicht geladen werden"},
      {"pull_ab_failed_tip", "Das Adressbuch konnte nicht geladen werden"},
      {"push_ab_failed_tip", "Das Adressbuch konnte nicht gespeichert werden"},
      {"Retrieving accessible devices is disabled", "Das Abrufen zugänglicher Geräte ist abgeschaltet"},
      {"Recent sessions", "Letzte Sitzungen"},
      {"Waiting", "Bitte warten"},
      {"Your Desktop", "Ihr Desktop"},
      {"One-time Password", "Einmalpasswort"},
      {"Control Remote Desktop", "Entfernten Desktop steuern"},
      {"Enter Remote ID", "Entfernte ID eingeben"},
      {"desk_tip", "Mit dieser ID und diesem Passwort kann auf Ihren Desktop zugegriffen werden."},
      {"Service is not running", "Der Dienst läuft nicht"},
      {"Start service", "Dienst starten"},
  };
  return t;
}

// Gives a key's text in one table as a string of its own, which the caller may change;
// translateText relies on that when it puts a value into a template. A missing key and a row with
// an empty text both give "", so an empty text cannot be used to blank a label: the search just
// goes on as if the row were not there.
std::string lookup(const Table& t, std::string_view key) {
  // The key is hashed and compared as a view, by its characters and not by its address, so text
  // held in a std::string finds the literal.
  auto it = t.find(key);
  return it == t.end() ? std::string() : std::string(it->second);
}

}  // namespace

// Tries the tables in order of preference, and in each the exact key before its template, so a
// German template beats an exact English row. In German "{Foo} Update" has no exact row, becomes
// the template "{} Update" and gives "Foo-Aktualisierung". "Downloading {Foo}" finds nothing in
// German and ends as "Downloading Foo" from the English table. The result is never empty unless
// the key is, so callers need no fallback of their own.
std::string translateText(const std::string& key, const std::string& language) {
  // Only the exact code "de" selects German; "DE" or "de-AT" read as English, like any other
  // language. The unused slot is null and is skipped below, and german() is not even called then,
  // so its table is built only once someone asks for it. A further language needs a slot ahead of
  // English, which has to stay last as the common fallback.
  const Table* tables[] = {language == "de" ? &german() : nullptr, &english()};
  // A key may carry one value in braces ("new-version-of-{Name}-tip"): its text
  // is the template's, with the value in place of "{}".
  std::string pattern = key, value;
  // The closing brace is searched from the opening one onwards, so a stray "}" earlier in the key
  // cannot pair with it and the length computed below cannot go negative. If there is no "{", the
  // result of the second search does not matter, since the condition below needs both.
  const auto open = key.find('{'), close = key.find('}', open == std::string::npos ? 0 : open);
  // A key with no complete pair leaves pattern equal to key and value empty, which switches the
  // template lookup off.
  if (open != std::string::npos && close != std::string::npos) {
    // For "new-version-of-{Foo}-tip" the braces stand at 15 and 19, so 19 - 15 - 1 = 3 characters
    // are taken from position 16: "Foo". With several pairs just the first one counts.
    value = key.substr(open + 1, close - open - 1);
    // Both braces stay: the first part ends with "{" and the second starts with "}", which gives
    // "new-version-of-{}-tip", the spelling used in the tables. A key that already holds "{}"
    // comes out unchanged, with an empty value.
    pattern = key.substr(0, open + 1) + key.substr(close);
  }
  for (const Table* t : tables) {
    if (!t) continue;
    // The exact key goes first because a row may carry its value in the key:
    // "upgrade_corvidex_server_pro_to_{1.1.10}_tip" is listed with that version and must not be
    // taken apart. A key passed with an empty "{}" is found here as well and returns its template
    // unfilled, for the caller to complete.
    if (std::string text = lookup(*t, key); !text.empty()) return text;
    // When the two are equal, the lookup above has already failed for this text and a second one
    // would find nothing new.
    if (pattern != key) {
      std::string text = lookup(*t, pattern);
      // A missing row gives "", which has no "{}" either, so one test covers both a missing
      // template and a text without a place for the value; in both cases the next table is tried.
      // Only the first "{}" is replaced, and the value goes in as it is: braces inside it are not
      // expanded again.
      if (auto at = text.find("{}"); at != std::string::npos) return text.replace(at, 2, value);
    }
  }
  // The original key is returned, not the pattern, so the value stays readable. A version other
  // than the listed one, such as "upgrade_corvidex_server_pro_to_{1.1.11}_tip", ends here, because
  // no table has its "{}" form.
  return key;
}

}  // namespace cvx::core
