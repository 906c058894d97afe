#pragma once
// The context menus of the peer cards, one per peer tab, and the two dialogs that
// belong to them: the RDP settings and "Exist in".

#include "dialogs/menu/popup_menu.h"
#include "peers/peers.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace zr {

class Scope;
class WindowScope;

// The entries of the card's menu as the tab offers them now; each entry's value is its key.
// Built as a flow of `flows` (the card's scope, or the window's); its entries act while the
// menu stands over `context`, a child of it.
QCoro::Task<std::vector<PopupMenuEntry*>> buildPeerCardMenu(WindowScope& scope, Scope& flows, QWidget* context,
                                                            PeerPtr peer, PeerTabIndex tab);

// What an edit leaves in the RDP port field: a whole number 0..65535 without leading zeros, else nothing.
QString rdpPortText(const QString& typed);

QCoro::Task<> rdpDialog(WindowScope* scope, std::string id);

}  // namespace zr
