// The system clipboard, written as plain text.
#pragma once

#include <QString>

namespace norva::platform {

// Puts `text` on the clipboard; false when the clipboard did not take it.
bool writeClipboardText(const QString &text);

} // namespace norva::platform
