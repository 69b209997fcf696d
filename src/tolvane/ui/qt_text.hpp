// The one crossing between the documents' UTF-8 text and Qt's strings.
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace tolvane {

// Every character arrives, a leading U+FEFF included: QString::fromUtf8 and fromStdString
// take one at the start for a byte order mark and drop it, which would rename a profile on
// its way into a selector.
QString to_qstring(std::string_view text);

// The exact UTF-8 of `text`, with no byte order mark added.
std::string to_utf8(const QString& text);

}  // namespace tolvane
