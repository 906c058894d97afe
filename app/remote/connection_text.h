#pragma once
// What a session tab's header and menu say about its connection: the kind of
// connection, the fingerprint tooltip and the copy-fingerprint action.

#include <QString>

#include <string>

namespace zr {

class WindowScope;

// "Direct and encrypted connection" and its three siblings, translated, with the
// stream type in parentheses ("Relay" reads "TCP"); no parentheses for an empty one.
QString getConnectionText(WindowScope& scope, bool secure, bool direct, const std::string& streamType);

// The fingerprint as the tooltip shows it: "N/A" when empty; a text longer than 40
// characters breaks into its first 39 and the rest from the 41st on.
QString fingerprintTooltipLines(const std::string& fingerprint);

// The picture of a connection: "assets/<secure><direct>.svg" from the connection
// type's texts ("secure" or "insecure"; "" direct or "_relay").
QString connectionIconAsset(const std::string& secure, const std::string& direct);

// Puts a fingerprint on the clipboard and says so in a toast; an empty one copies nothing.
void onCopyFingerprint(WindowScope& scope, const std::string& value);

// The label of a tab: in the technician edition the peer id before its first "?".
QString remoteTabLabel(const std::string& peerId, bool technician);

constexpr const char* kTechnicianAppName = "ZantorRemoteTechnician";

}  // namespace zr
