/*
 * Builds the address-book tab as a body that is thrown away and remade from model state. Listeners
 * on the models call schedule(), and the base class answers with a rebuild that comes back to
 * buildBody(). One set of subscriptions lasts as long as the panel; the other belongs to the
 * current book, and followBook() swaps it when the book's name changes. Chips, menus and the
 * chooser change AbModel, directly or through dialogs, and leave the redraw to those listeners.
 * The pull count is instead updated in place, through a label pointer that bodyGoes() clears
 * before the old body is dropped.
 */
#include "peer_views/ab_panel.h"
#include "dialogs/manager/dialog_icons.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/url_launcher.h"
#include "dialogs/menu/menu_entries.h"
#include "dialogs/menu/popup_menu.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "peers/ab_model.h"
#include "peers/user_model.h"
#include "peer_views/ab_dialogs.h"
#include "peer_views/login_dialog.h"
#include "peer_views/peer_card.h"
#include "peer_views/peer_view_values.h"
#include "peer_views/peers_view.h"
#include "peer_views/views_log.h"
#include "peer_views/wrapping_grid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

// Callers disable the control of a fixed option but still show it, so the user sees the setting
// and cannot change it.
bool fixedOption(WindowScope& scope, const std::string& key) {
  return scope.get<PlatformFFI>().bind().mainIsOptionFixed(key);
}

// One place for the menu settings, so the panel menu and the tag menu look alike.
MenuConfig compactMenu() { return MenuConfig{}; }

// The label is made inside childBuilder, so each build of the menu gets its own widget. The object
// name contains the title as passed, which callers have already translated, so it differs between
// languages.
std::shared_ptr<MenuEntryButton> buttonEntry(const QString& title, std::function<void()> action) {
  auto entry = std::make_shared<MenuEntryButton>();
  entry->childBuilder = [title](const TextStyle&) -> QWidget* {
    auto* l = panelText(title);
    l->setObjectName("menu:" + title);
    return l;
  };
  entry->proc = std::move(action);
  entry->dismissOnClicked = true;
  return entry;
}

// The key is taken by value because the coroutine still needs it after it suspends, when a
// caller's temporary would be gone. Without Options in the scope, on is stored as "Y" and off as
// an empty string; with it, bool2option picks the text for that key.
QCoro::Task<> storeSwitch(WindowScope* scope, std::string key, bool on) {
  std::string value = on ? "Y" : "";
  if (auto options = scope->locator().tryFind<Options>()) value = options->bool2option(key, on);
  co_await scope->get<PlatformFFI>().bind().mainSetLocalOption(key, value);
}

// The option is stored before the observable is set. Setting sortTags is what makes the panel
// rebuild its grid in the new order.
QCoro::Task<> setSortTags(WindowScope* scope, bool on) {
  co_await storeSwitch(scope, "sync-ab-tags", on);
  scope->get<AbModel>().sortTags.set(on);
}

// Stores, then publishes, in the same order as setSortTags. The panel has no listener on this
// value, so the switch does not by itself rebuild the body.
QCoro::Task<> setIntersection(WindowScope* scope, bool on) {
  co_await storeSwitch(scope, "filter-ab-by-intersection", on);
  scope->get<AbModel>().filterByIntersection.set(on);
}

QCoro::Task<> setSyncAb(WindowScope* scope, bool on) { co_await scope->get<AbModel>().setShouldAsync(on); }

QCoro::Task<> openWebConsole(WindowScope* scope) {
  const std::string url = co_await scope->get<PlatformFFI>().bind().mainGetApiServer();
  // An empty server address opens nothing and shows no message.
  if (!url.empty()) launchUrl(*scope, url);
}

// `key` is the text to translate for the label, while `optionKey` names the stored option tested
// for being fixed. `state` is the value at the moment the menu is built.
std::shared_ptr<MenuEntrySwitchSync> switchEntry(WindowScope& scope, const std::string& key,
                                                 const std::string& optionKey, bool state,
                                                 std::function<QCoro::Task<>(bool)> setter) {
  auto entry = std::make_shared<MenuEntrySwitchSync>(scope, translateUi(scope, key), state, std::move(setter));
  entry->dismissOnClicked = true;
  entry->enabled = std::make_shared<Observable<bool>>(!fixedOption(scope, optionKey));
  return entry;
}

// The choice is saved without waiting, so a slow save does not hold up the switch. `name` is a
// copy held by the coroutine, so it stays valid while setCurrentName runs.
QCoro::Task<> chooseBook(WindowScope* scope, std::string name) {
  spawnCall(*scope, scope->get<PlatformFFI>().bind().setLocalFrondOption("current-ab-name", name), "current-ab-name");
  co_await scope->get<AbModel>().setCurrentName(name);
}

// Edits a copy and sets the whole list, so listeners hear of the change. The list keeps the order
// of tapping: from {a, b}, a tap on a gives {b}, and a second tap gives {b, a}.
void toggleSelected(WindowScope* scope, const std::string& tag) {
  auto& selected = scope->get<AbModel>().current().selectedTags;
  std::vector<std::string> list = selected.value();
  auto at = std::find(list.begin(), list.end(), tag);
  if (at == list.end())
    list.push_back(tag);
  else
    list.erase(at);
  selected.set(std::move(list));
}

}  // namespace

// For {Zed, personal, alpha} the result is {personal, "", alpha, Zed}. The book names themselves
// must not be empty, because buildChooser draws an empty entry as the divider.
std::vector<std::string> abChooserEntries(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  const bool hasPersonal = std::find(names.begin(), names.end(), AbName::personal) != names.end();
  std::vector<std::string> rest;
  for (const auto& n : names)
    if (n != AbName::personal) rest.push_back(n);
  // Case is ignored, and the stable sort keeps names that differ only in case in the order they
  // came in.
  std::stable_sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).toLower() < QString::fromStdString(b).toLower();
  });
  if (hasPersonal) {
    out.push_back(AbName::personal);
    // The divider is added only when there is a book on each side of it.
    if (!rest.empty()) out.push_back({});
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<std::string> abTagGridNames(const std::vector<std::string>& tags, bool sort) {
  std::vector<std::string> names = tags;
  // This compares bytes, not letters without case as the chooser does, so "Zoo" comes before
  // "apple".
  if (sort) std::sort(names.begin(), names.end());
  // Inserted after the sort, so the untagged entry stays first whatever the tags are called.
  names.insert(names.begin(), AbName::untagged);
  return names;
}

// Trims before both tests, so blanks alone count as empty. The old name is accepted even though
// the book already contains it; otherwise confirming the dialog without an edit would be refused.
// The submit callback in openTagMenu then skips the rename.
std::optional<QString> abTagRenameCheck(WindowScope& scope, const std::string& oldName, const QString& typed) {
  const std::string name = typed.trimmed().toStdString();
  if (name.empty()) return translateUi(scope, "Can not be empty");
  if (name != oldName && scope.get<AbModel>().current().tagContainBy(name)) return translateUi(scope, "Already exists");
  return std::nullopt;
}

// Returns null when there is nothing to show, so callers must test the result before adding it.
// The strip has no parent until a layout takes it. `err` is passed through translateUi, so it may
// be a translation key as well as plain text.
QWidget* buildErrorBanner(WindowScope& scope, bool loading, const std::string& err, std::function<void()> close) {
  if (loading || err.empty()) return nullptr;
  auto* strip = new QFrame;
  strip->setObjectName("errorBanner");
  strip->setStyleSheet("#errorBanner { background: rgba(249, 81, 81, 0.12); border-radius: 4px; }");
  auto* row = new QHBoxLayout(strip);
  auto* icon = new GlyphLabel(Glyph::info, 16);
  icon->setStyleSheet("color: #F95151;");
  row->addWidget(icon);
  const QString text = translateUi(scope, err);
  auto* label = panelText(text, "errorBannerText");
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setToolTip(text);
  row->addWidget(label, 1);
  auto* x = new QToolButton;
  x->setObjectName("errorBannerClose");
  x->setText(QString::fromUtf8("\xE2\x9C\x95"));
  x->setAutoRaise(true);
  // The button does not hide the strip itself. `close` empties the error in the model, and the
  // banner is left out at the next rebuild.
  QObject::connect(x, &QToolButton::clicked, x, [close] {
    if (close) close();
  });
  row->addWidget(x);
  return strip;
}

// Reads the error once, when built. AccountPanel listens to networkError and replaces this whole
// view when it changes, so nothing here needs to update itself.
QWidget* netWorkErrorWidget(WindowScope& scope) {
  auto* box = new QWidget;
  box->setObjectName("networkError");
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  UserModel& user = scope.get<UserModel>();
  // The general tip is left out when the error came from the server; then only the error's own
  // text is shown below the button.
  if (!user.networkErrorFromServer.value())
    column->addWidget(panelText(translateUi(scope, "network_error_tip")), 0, Qt::AlignHCenter);
  auto* retry = new QPushButton(translateUi(scope, "Retry"));
  retry->setObjectName("networkRetry");
  // The handler keeps the scope's address, so the scope must outlive the button.
  WindowScope* s = &scope;
  QObject::connect(retry, &QPushButton::clicked, retry, [s] { s->get<UserModel>().refreshCurrentUser(); });
  column->addSpacing(16);
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* err = panelText(QString::fromStdString(user.networkError.value()), "networkErrorText");
  err->setTextInteractionFlags(Qt::TextSelectableByMouse);
  err->setStyleSheet("color: red; font-size: 11pt;");
  column->addWidget(err, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// Has no listener for the sign-in: a change of userName makes AccountPanel rebuild, and that
// replaces this view when the user is logged in.
QWidget* abLoginButton(WindowScope& scope) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  auto* login = new QPushButton(translateUi(scope, "Login"));
  login->setObjectName("panelLogin");
  login->setFixedSize(200, 38);
  WindowScope* s = &scope;
  QObject::connect(login, &QPushButton::clicked, login, [s] { spawnCall(*s, loginDialog(*s), "loginDialog"); });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// ---- AddressBookPanel

AddressBookPanel::AddressBookPanel(WindowScope& scope, QWidget* parent)
    : AccountPanel(scope, buildAddressBookPeersView(scope), "addressBookPanel", parent) {
  // The generic parameter lets one callback serve observables of different types, since the new
  // value is not used: the rebuild reads everything afresh.
  auto again = [this](const auto&) { schedule(); };
  AbModel& books = scope.get<AbModel>();
  // The book subscriptions must move before the rebuild, or later changes in the newly chosen book
  // would go unheard while the one left behind kept causing rebuilds.
  subs_.push_back(books.currentName.listen([this](const std::string&) {
    followBook();
    schedule();
  }));
  subs_.push_back(books.addressbooks.listen(again));
  subs_.push_back(books.legacyMode.listen(again));
  subs_.push_back(books.sortTags.listen(again));
  subs_.push_back(books.listPullError.listen(again));
  subs_.push_back(peerViewValues(scope).hideAbTagsPanel.listen(again));
  followBook();
  // Called here and not in the base constructor, because hasModels() and buildBody() reach this
  // class's versions only once the base part is complete. Calling it directly means the first body
  // does not wait for a posted rebuild.
  rebuild();
}

// Drops the subscriptions to the earlier book before taking new ones, so calling it again does not
// double them. Every value of the book that buildBody() draws from should be listened to here, or
// a change in it leaves the body stale.
void AddressBookPanel::followBook() {
  bookSubs_.clear();
  BaseAb& book = scope_.get<AbModel>().current();
  auto again = [this](const auto&) { schedule(); };
  bookSubs_.push_back(book.tags.listen(again));
  bookSubs_.push_back(book.tagColors.listen(again));
  bookSubs_.push_back(book.selectedTags.listen(again));
  bookSubs_.push_back(book.pullError.listen(again));
  bookSubs_.push_back(book.pushError.listen(again));
  bookSubs_.push_back(book.abLoading.listen(again));
  bookSubs_.push_back(book.peers.listen(again));
  bookSubs_.push_back(book.pullProgress.listen([this](const AbPullProgress&) { showProgress(); }));
}

void AddressBookPanel::showProgress() {
  // There is no label unless the loading body is shown, yet progress may be reported at other
  // times.
  if (!loadingCount_) return;
  const AbPullProgress p = scope_.get<AbModel>().current().pullProgress.value();
  QString text = translateUi(scope_, "Loading") + "...";
  // With 200 gathered of 1000 this adds " 200 / 1000"; while the total is still zero the text
  // stays at "Loading...".
  if (p.total > 0) text += QStringLiteral(" %1 / %2").arg(p.gathered).arg(p.total);
  loadingCount_->setText(text);
}

// rebuild() asks this first, which is why the builders below can fetch AbModel without testing for
// it.
bool AddressBookPanel::hasModels() const { return scope_.locator().tryFind<AbModel>() != nullptr; }

// The old body is deleted later, not at once. Clearing the pointer now keeps a progress report
// from writing to a label that is on its way out.
void AddressBookPanel::bodyGoes() { loadingCount_ = nullptr; }

// Stacks the loading bar, the banners, and then the tag panel beside the peers. It runs on each
// rebuild, so it should only read the models: setting a value listened to above would schedule
// another rebuild.
QWidget* AddressBookPanel::buildBody() {
  AbModel& books = scope_.get<AbModel>();
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  BaseAb& book = books.current();
  // The bar is for a first load. Refreshing a book that already has content shows no bar, so the
  // list does not jump.
  if (book.abLoading.value() && books.currentAbEmpty()) {
    auto* bar = new QProgressBar;
    bar->setObjectName("abLoading");
    // An equal minimum and maximum makes Qt draw a busy bar with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    col->addWidget(bar);
    // A long book takes a while: the count tells how far its pull has come.
    loadingCount_ = new QLabel;
    loadingCount_->setObjectName("abLoadingCount");
    loadingCount_->setContentsMargins(8, 2, 8, 2);
    col->addWidget(loadingCount_);
    // Fills the new label from the progress known so far; otherwise it would stay blank until the
    // next report.
    showProgress();
  }
  AbModel* m = &books;
  // A pull in progress hides both banners, so an earlier error is not shown while a new attempt
  // runs.
  if (auto* pull = buildErrorBanner(scope_, book.abLoading.value(), books.abPullError(), [m] { m->clearPullErrors(); })) {
    pull->setObjectName("abPullBanner");
    col->addWidget(pull);
  }
  // The book is looked up again on the click instead of keeping the reference from this build, so
  // the handler does not depend on that book still existing.
  if (auto* push = buildErrorBanner(scope_, book.abLoading.value(), book.pushError.value(),
                                    [m] { m->current().pushError.set({}); })) {
    push->setObjectName("abPushBanner");
    col->addWidget(push);
  }
  // With a null side widget the peers take the full width.
  addBesidePeers(col, peerViewValues(scope_).hideAbTagsPanel.value() ? nullptr : buildTagPanel());
  return body;
}

// Returns null in legacy mode, and also when the current name is not in the list, as may happen
// while the books are still being loaded. The caller then leaves the chooser out.
QWidget* AddressBookPanel::buildChooser() {
  AbModel& books = scope_.get<AbModel>();
  const std::vector<std::string> names = books.addressBookNames();
  const std::string current = books.currentName.value();
  if (books.legacyMode.value() || std::find(names.begin(), names.end(), current) == names.end()) return nullptr;
  auto* button = new QToolButton;
  button->setObjectName("abBookChooser");
  button->setText(QString::fromStdString(books.translatedName(current)) + QString::fromUtf8("  \xE2\x96\xBE"));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setFixedHeight(48);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setEnabled(!fixedOption(scope_, "current-ab-name"));
  WindowScope* s = &scope_;
  // The handler holds the names as they were at this build. A change in addressbooks schedules a
  // rebuild, which makes a new button with the new list.
  QObject::connect(button, &QToolButton::clicked, button, [s, self = button, names] {
    AbModel& m = s->get<AbModel>();
    std::vector<PopupMenuEntry*> items;
    auto* search = new QLineEdit;
    search->setObjectName("abBookSearch");
    search->setPlaceholderText(translateUi(*s, "Search"));
    PopupMenuItem::Options so;
    so.height = 50;
    so.enabled = true;
    items.push_back(new PopupMenuItem(search, so));
    // Entries of one menu: the search acts while the menu, and every entry of it, stands.
    std::vector<std::pair<std::string, QWidget*>> rows;
    QWidget* divider = nullptr;
    for (const std::string& name : abChooserEntries(names)) {
      if (name.empty()) {
        auto* d = new PopupMenuDivider(4);
        // Disabled so that the divider cannot be picked as if it were a book.
        d->setEnabled(false);
        divider = d;
        items.push_back(d);
        continue;
      }
      auto* label = panelText(QString::fromStdString(m.translatedName(name)));
      label->setToolTip(label->text());
      // Lets mouse events pass through the label to the menu item beneath, which handles the tap.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      PopupMenuItem::Options o;
      o.height = 36;
      o.value = QVariant(QString::fromStdString(name));
      o.onTap = [s, name] { s->spawn(chooseBook(s, name), "choose address book"); };
      auto* item = new PopupMenuItem(label, o);
      item->setObjectName(QString::fromStdString("abBook:" + name));
      rows.emplace_back(name, item);
      items.push_back(item);
    }
    // Rows are hidden, not removed, so clearing the field brings them all back: an empty text is
    // contained in every name. The match ignores case and uses the stored name, not the translated
    // label.
    QObject::connect(search, &QLineEdit::textChanged, search, [rows, field = search, divider](const QString& typed) {
      const QString needle = typed.toLower();
      int shown = 0;
      bool personalShown = false;
      for (const auto& [name, w] : rows) {
        const bool keep = QString::fromStdString(name).toLower().contains(needle);
        w->setVisible(keep);
        shown += keep ? 1 : 0;
        personalShown = personalShown || (keep && name == AbName::personal);
      }
      // The divider parts "My address book" from the others only while both are listed.
      if (divider) divider->setVisible(personalShown && shown >= 2);
      // The list keeps its top and shrinks to what is left.
      if (auto* route = MenuRoute::of(field)) {
        route->menu()->updateGeometry();
        // The layout is redone before the size hint is read below, so that the height reflects the
        // rows just hidden or shown.
        if (auto* l = route->layout()) {
          l->invalidate();
          l->activate();
        }
        route->resize(route->width(), route->menu()->sizeHint().height());
      }
    });
    QWidget* window = self->window();
    // The button's lower left corner goes through global coordinates into those of the window,
    // which is the space showMenu is given. The menu so opens just under the button.
    const QPoint at = window->mapFromGlobal(self->mapToGlobal(QPoint(0, self->height())));
    s->spawn(showMenu(self, RelativeRect::fromPoint(at, window->size()), std::move(items), 8), "address book chooser");
  });
  return button;
}

// Write access and legacy mode are read once and shape the whole panel: write access decides
// whether chips offer their menu, and legacy mode drops the chooser and the access icons.
QWidget* AddressBookPanel::buildTagPanel() {
  AbModel& books = scope_.get<AbModel>();
  BaseAb& book = books.current();
  const bool write = book.canWrite();
  const bool legacy = books.legacyMode.value();
  auto* panel = new QFrame;
  panel->setObjectName("abTagPanel");
  panel->setFixedWidth(200);
  panel->setStyleSheet("#abTagPanel { border: 1px solid palette(mid); border-radius: 12px; }");
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  if (auto* chooser = buildChooser()) col->addWidget(chooser);
  auto* header = new QWidget;
  auto* h = new QHBoxLayout(header);
  // Legacy mode has no chooser above the header, so the header supplies the top margin itself.
  h->setContentsMargins(8, legacy ? 8 : 0, legacy ? 8 : 0, 0);
  h->addWidget(panelText(translateUi(scope_, "Tags")), 1);
  auto* more = new MoreCircle(true);
  more->setObjectName("abTagMenuButton");
  // The release callback carries no position, so the press stores it for openPanelMenu.
  more->onPressed = [this](QPoint at) { menuAt_ = at; };
  more->onReleased = [this] { openPanelMenu(menuAt_); };
  h->addWidget(more);
  col->addWidget(header);
  auto* grid = new DynamicGridView;
  grid->setObjectName("abTagGrid");
  grid->setWrap(0, 0);
  const std::vector<std::string> names = abTagGridNames(book.tags.value(), books.sortTags.value());
  WindowScope* s = &scope_;
  // The chips stand in this panel's grid: their menus open only while it lives.
  grid->setItems(static_cast<int>(names.size()), [this, s, names, write](int i) -> QWidget* {
    const std::string name = names[static_cast<size_t>(i)];
    // The model is looked up on each call, so a chip reflects the selection of the moment, and one
    // that outlives the model reads as not selected.
    auto isSelected = [s](const std::string& n) {
      auto m = s->locator().tryFind<AbModel>();
      if (!m) return false;
      const auto& sel = m->current().selectedTags.value();
      return std::find(sel.begin(), sel.end(), n) != sel.end();
    };
    auto* chip = new AddressBookTag(*s, name, isSelected, [s, name] { toggleSelected(s, name); }, write);
    chip->onMenu = [this, name](QPoint at) { openTagMenu(name, at); };
    chip->resize(chip->sizeHint());
    return chip;
  });
  col->addWidget(grid, 1);
  if (!legacy) {
    auto* icons = new QWidget;
    icons->setObjectName("abAccessIcons");
    auto* ih = new QHBoxLayout(icons);
    ih->setContentsMargins(2, 2, 8, 6);
    ih->addStretch(1);
    auto icon = [&](const char* glyph, const QString& tip, const char* name) {
      auto* l = panelText(QString::fromUtf8(glyph), name);
      l->setToolTip(tip);
      ih->addWidget(l);
    };
    // A personal book shows only its own icon. A shared one shows its access rule and, if known,
    // its owner; without a profile the strip stays empty.
    if (book.isPersonal()) {
      icon("\xE2\x98\x81\xCC\xB8", translateUi(scope_, "Personal"), "abAccessPersonal");
    } else if (auto profile = book.sharedProfile()) {
      // Rules 1, 2 and 3 each give one icon; another value gives none.
      if (profile->rule == 1) icon("\xF0\x9F\x91\x81", translateUi(scope_, "Read-only"), "abAccessRule");
      if (profile->rule == 2) icon("\xE2\x9C\x8E", translateUi(scope_, "Read/Write"), "abAccessRule");
      if (profile->rule == 3) icon("\xF0\x9F\x9B\xA1", translateUi(scope_, "Full Control"), "abAccessRule");
      if (!profile->owner.empty())
        icon("\xF0\x9F\x91\xA4", translateUi(scope_, "Owner") + ": " + QString::fromStdString(profile->owner),
             "abAccessOwner");
    }
    col->addWidget(icons);
  }
  return panel;
}

// The entries follow write access and legacy mode. A read-only book outside legacy mode gets just
// "Unselect all tags" and "Filter by intersection", while a writable legacy book gets six entries
// and no web console. The switches take their state from the stored options each time the menu
// opens.
void AddressBookPanel::openPanelMenu(QPoint globalPos) {
  WindowScope* s = &scope_;
  AbModel& books = scope_.get<AbModel>();
  const bool write = books.current().canWrite();
  const bool legacy = books.legacyMode.value();
  Corvidex& bind = scope_.get<PlatformFFI>().bind();
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  if (write) {
    entries.push_back(buttonEntry(translateUi(scope_, "Add ID"), [s] { addIdToCurrentAb(*s); }));
    entries.push_back(buttonEntry(translateUi(scope_, "Add Tag"), [s] { abAddTag(*s); }));
  }
  entries.push_back(
      buttonEntry(translateUi(scope_, "Unselect all tags"), [s] { s->get<AbModel>().unsetSelectedTags(); }));
  if (legacy)
    entries.push_back(switchEntry(scope_, "Sort tags", "sync-ab-tags", shouldSortTags(bind),
                                  [s](bool on) { return setSortTags(s, on); }));
  if (write)
    entries.push_back(switchEntry(scope_, "Sync with recent sessions", "sync-ab-with-recent-sessions",
                                  shouldSyncAb(bind), [s](bool on) { return setSyncAb(s, on); }));
  entries.push_back(switchEntry(scope_, "Filter by intersection", "filter-ab-by-intersection",
                                filterAbTagByIntersection(bind), [s](bool on) { return setIntersection(s, on); }));
  if (!legacy && write) {
    entries.push_back(std::make_shared<MenuEntryDivider>());
    entries.push_back(
        buttonEntry(translateUi(scope_, "ab_web_console_tip"), [s] { s->spawn(openWebConsole(s), "web console"); }));
  }
  QWidget* window = this->window();
  // The press position is global, while the menu is placed relative to the window, hence the
  // conversion.
  const RelativeRect where = RelativeRect::fromPoint(window->mapFromGlobal(globalPos), window->size());
  scope_.spawn(showMenu(this, where, buildMenu(entries, this, compactMenu()), 8), "address book panel menu");
}

// Does not test write access itself; buildTagPanel passes that to the chip. The actions capture
// the scope and a copy of the tag, not the panel, so a rename dialog can stay open while the chips
// are rebuilt.
void AddressBookPanel::openTagMenu(const std::string& tag, QPoint globalPos) {
  WindowScope* s = &scope_;
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  entries.push_back(buttonEntry(translateUi(scope_, "Rename"), [s, tag] {
    renameDialog(
        *s, tag, [s, tag](const QString& typed) { return abTagRenameCheck(*s, tag, typed); },
        [s, tag](std::string name) {
          // abTagRenameCheck lets the unchanged name through, so it is filtered out here and no
          // rename is sent to the model.
          if (name != tag) s->spawn(s->get<AbModel>().renameTag(tag, name), "rename tag");
        });
  }));
  entries.push_back(buttonEntry(translateUi(scope_, "Change Color"), [s, tag] { changeTagColorDialog(*s, tag); }));
  entries.push_back(buttonEntry(translateUi(scope_, "Delete"),
                                [s, tag] { s->spawn(s->get<AbModel>().deleteTag(tag), "delete tag"); }));
  QWidget* window = this->window();
  const RelativeRect where = RelativeRect::fromPoint(window->mapFromGlobal(globalPos), window->size());
  scope_.spawn(showMenu(this, where, buildMenu(entries, this, compactMenu()), 8), "tag menu");
}

}  // namespace zr
