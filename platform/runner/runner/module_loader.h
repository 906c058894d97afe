#pragma once

#include <QString>
#include <QStringList>

namespace cvx {

// Loads the user-interface module from the runner's own folder and calls its
// entry with the given arguments. Answers an error text, empty on success.
QString startModule(const QStringList& args);

}  // namespace cvx
