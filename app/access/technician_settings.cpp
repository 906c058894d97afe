/*
 * Builds a settings page from a navigation list and a stack of sections that are filled in step,
 * so a row number is also the index of its section. The constructor makes the sections up front
 * and wires the row change to the stack. The General section turns the saved Mac key options into
 * disabled combo boxes, and mappings() reads the targets back from those boxes. The two buttons
 * act through the hooks, and an unset hook makes its click do nothing.
 */
#include "access/technician_settings.h"

#include "access/access_widgets.h"
#include "foundation/core/window_scope.h"
#include "transfer/file_settings_section.h"
#include "workspace/technician_admin.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <array>

namespace zr {

namespace {

using access::plainLabel;

// The word forms both the option name and the box's object name. The fallback has to be the data
// of an item in that key's box, otherwise the lookup in general() fails and the first item is
// shown.
struct MacKey {
  const char* word;
  const char* label;
  const char* fallback;
};

constexpr std::array<MacKey, 4> kMacKeys{{{"function", "Function (Fn)", "fn"},
                                          {"control", "Control (\u2303)", "control"},
                                          {"option", "Option (\u2325)", "alt"},
                                          {"command", "Command (\u2318)", "control"}}};

// The first string is both the saved value and the item data, the second is what the box shows.
// "fn" is left out because the function key alone accepts it.
constexpr std::array<std::pair<const char*, const char*>, 4> kTargets{
    {{"control", "Control"}, {"windows", "Windows key"}, {"alt", "Alt"}, {"shift", "Shift"}}};

QLabel* heading(const QString& text) {
  auto* label = plainLabel(text, {}, false);
  label->setStyleSheet("font-size: 16px; font-weight: bold;");
  return label;
}

}  // namespace

// Takes the key's own option if it holds a known target, then the older Command switch, then the
// fallback. With "fn" saved for command and the switch at "Y", the loop finds no target, the
// function test fails on the key, and the result is "windows".
std::string ZantorRemoteSettings::_savedMapping(const std::function<std::string(const std::string&)>& localOption,
                                                const std::string& key, const std::string& fallback) {
  // An unset hook reads as an option that is not set, so the defaults still come out.
  const auto read = [&](const std::string& option) { return localOption ? localOption(option) : std::string(); };
  const std::string value = read("zantorremote-mac-" + key + "-key");
  for (const auto& [target, label] : kTargets)
    if (value == target) return value;
  if (key == "function" && value == "fn") return value;
  if (key == "command" && read("zantorremote-cmd-windows-key") == "Y") return "windows";
  return fallback;
}

ZantorRemoteSettings::ZantorRemoteSettings(WindowScope& window, ZantorRemoteApi& api, bool isAdmin,
                                           TechnicianSettingsHooks hooks, QWidget* parent)
    : QWidget(parent), window_(window), api_(api), hooks_(std::move(hooks)) {
  setObjectName("zantorRemoteSettings");
  auto* root = new QVBoxLayout(this);
  root->addWidget(heading("Settings"));
  auto* body = new QHBoxLayout;
  nav_ = new QListWidget;
  nav_->setObjectName("settingsNavigation");
  nav_->setFixedWidth(150);
  sections_ = new QStackedWidget;
  sections_->setObjectName("settingsSections");
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  body->addWidget(nav_);
  body->addWidget(divider);
  body->addWidget(sections_, 1);
  auto* content = new QWidget;
  content->setFixedSize(780, 430);
  content->setLayout(body);
  root->addWidget(content);

  // Adds the row and its section together; adding to one of the two alone would shift the later
  // rows against the stack.
  const auto add = [this](QStyle::StandardPixmap icon, const QString& label, QWidget* section) {
    nav_->addItem(new QListWidgetItem(style()->standardIcon(icon), label));
    sections_->addWidget(section);
  };
  add(QStyle::SP_FileDialogDetailedView, "General", general());
  add(QStyle::SP_DirIcon, "File", new ZantorRemoteFileSettings(window_, true));
  QWidget* invites = nullptr;
  // A panel in the window's locator may supply the invite section. Without one, without its create
  // function, or when that returns null, the plain link list takes the place, so the row has a
  // section in each case.
  if (auto panel = window_.locator().tryFind<InviteHistoryPanel>(); panel && panel->create)
    invites = panel->create(window_, api_);
  add(QStyle::SP_FileLinkIcon, "Invite Links", invites ? invites : new InviteLinkList(window_, api_));
  // Admin comes last, so General, File and Invite Links keep rows 0, 1 and 2 whether it is there
  // or not.
  if (isAdmin) add(QStyle::SP_ComputerIcon, "Admin", admin());
  nav_->setCurrentRow(0);
  // Connected after row 0 is chosen, which loses nothing: the stack shows its first widget from
  // the moment it is added.
  connect(nav_, &QListWidget::currentRowChanged, sections_, &QStackedWidget::setCurrentIndex);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton("OK");
  ok->setObjectName("settingsOk");
  ok->setDefault(true);
  buttons->addWidget(ok);
  root->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    if (hooks_.close) hooks_.close();
  });
}

QWidget* ZantorRemoteSettings::general() {
  auto* page = new QWidget;
  page->setObjectName("settingsGeneral");
  auto* v = new QVBoxLayout(page);
  v->addWidget(heading("General"));
  v->addWidget(plainLabel("Mac keyboard mapping is available in the Mac Viewer."));
  // Read once: this page shows what the Mac Viewer saved and writes nothing.
  for (const auto& key : kMacKeys) {
    auto* row = new QHBoxLayout;
    auto* label = plainLabel(key.label, {}, false);
    label->setMinimumWidth(140);
    auto* box = new QComboBox;
    box->setObjectName(QString("settingsMacKey-") + key.word);
    if (std::string(key.word) == "function") box->addItem("Fn", "fn");
    for (const auto& [target, text] : kTargets) box->addItem(text, target);
    const std::string mapped = _savedMapping(hooks_.localOption, key.word, key.fallback);
    // findData gives -1 for a value the box lacks, and max turns that into the first item.
    box->setCurrentIndex(std::max(0, box->findData(QString::fromStdString(mapped))));
    box->setEnabled(false);
    // Kept in table order, which mappings() relies on.
    keys_.push_back(box);
    row->addWidget(label);
    row->addWidget(plainLabel("\u2192", {}, false));
    row->addWidget(box);
    row->addStretch();
    v->addLayout(row);
  }
  v->addWidget(plainLabel("Tap Command on its own to send the Windows key. Hold it with another key or a click to use "
                          "the mapping above."));
  auto* fn = plainLabel("Fn keeps your Mac\u2019s function-key behaviour. It does not switch the remote PC\u2019s "
                        "hardware Fn lock.");
  fn->setStyleSheet("font-size: 11px;");
  v->addWidget(fn);
  v->addStretch();
  return page;
}

QWidget* ZantorRemoteSettings::admin() {
  auto* page = new QWidget;
  page->setObjectName("settingsAdmin");
  auto* v = new QVBoxLayout(page);
  v->addWidget(heading("Admin"));
  v->addWidget(plainLabel("Update Hosts across your fleet, by group, or individually. Updates run one at a time and "
                          "stop if a Host fails to return."));
  auto* update = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "Update Hosts");
  update->setObjectName("settingsUpdateHosts");
  update->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addWidget(update);
  row->addStretch();
  v->addLayout(row);
  v->addStretch();
  connect(update, &QPushButton::clicked, this, [this] {
    if (hooks_.openRollouts) hooks_.openRollouts();
  });
  return page;
}

int ZantorRemoteSettings::selected() const { return nav_->currentRow(); }
void ZantorRemoteSettings::select(int index) { nav_->setCurrentRow(index); }

QStringList ZantorRemoteSettings::entries() const {
  QStringList out;
  for (int i = 0; i < nav_->count(); ++i) out << nav_->item(i)->text();
  return out;
}

std::vector<std::string> ZantorRemoteSettings::mappings() const {
  std::vector<std::string> out;
  for (auto* box : keys_) out.push_back(box->currentData().toString().toStdString());
  return out;
}

}  // namespace zr
