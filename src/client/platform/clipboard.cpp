#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace norva::platform {

bool writeClipboardText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // The window system may refuse the ownership; reading back tells.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace norva::platform
