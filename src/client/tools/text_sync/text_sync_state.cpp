#include "tools/text_sync/text_sync_state.h"

#include "functions/funcs.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "socketio/socket.h"
#include "protocol/app_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>

namespace norva {

TextSynchronizationState::TextSynchronizationState(sio::Socket *socket, ClipboardWriter clipboard,
                                                   QObject *parent)
    : QObject(parent), controller(new QTextDocument(this)), socket(socket),
      m_clipboard(clipboard ? std::move(clipboard) : ClipboardWriter(platform::writeClipboardText))
{
    // Only changes of the characters count: the editor setting up its layout or margins is no edit.
    connect(controller, &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!m_replacing && (removed > 0 || added > 0))
            onTextChanged(controller->toPlainText());
    });
    getMessage();
}

TextSynchronizationState::~TextSynchronizationState()
{
    close();
}

void TextSynchronizationState::getMessage()
{
    if (!socket)
        return;
    const QPointer<TextSynchronizationState> self(this);
    socket->on(QLatin1String(protocol::app::textEvent), [self](const QJsonArray &args) {
        if (self)
            self->onMessageReceived(args.isEmpty() ? QJsonValue(QJsonValue::Undefined) : args.first());
    });
}

void TextSynchronizationState::onMessageReceived(const QJsonValue &value)
{
    console::print(QStringLiteral("Received: ") + textForm(value));
    if (!value.isString())
        throw std::runtime_error("a received message is not text: " + textForm(value).toStdString());
    m_replacing = true;
    controller->setPlainText(value.toString());
    m_replacing = false;
    emit textReplaced();
    emit changed();
}

void TextSynchronizationState::onTextChanged(const QString &text)
{
    if (socket &&
        ConnectionFunctions().sendMessage(*socket, text) == ConnectionFunctions::Outcome::TooLarge) {
        // Once a second at most while the user keeps typing into a text that stays too large.
        if (m_notifier && (!m_lastTooLargeBanner.isValid() || m_lastTooLargeBanner.hasExpired(1000))) {
            m_lastTooLargeBanner.start();
            m_notifier->showError(tooLargeMessage());
        }
    }
    emit changed();
}

void TextSynchronizationState::copyTextToClipboard()
{
    if (m_clipboard(controller->toPlainText()))
        emit bottomMessageRequested(copiedMessage());
}

void TextSynchronizationState::close()
{
    // Once only: by the time this state is destroyed, a newly opened screen may have subscribed again.
    if (m_closed)
        return;
    m_closed = true;
    if (socket)
        socket->off(QLatin1String(protocol::app::textEvent));
}

} // namespace norva
