// The text sync screen's state: one shared text, sent on every edit, replaced by every text from the phone.
#pragma once

#include "notifications/notifier.h"
#include "system/styles.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTextDocument>

#include <functional>
#include <memory>

class QJsonValue;

namespace norva {

namespace sio {
class Socket;
}

class TextSynchronizationState : public QObject
{
    Q_OBJECT
public:
    static QString copiedMessage() { return tr("Text copied to clipboard!"); }
    static QString tooLargeMessage() { return tr("Text too large to sync"); }

    using ClipboardWriter = std::function<bool(const QString &text)>;

    // Subscribes to the link's "message" at once (getMessage).
    explicit TextSynchronizationState(sio::Socket *socket, ClipboardWriter clipboard = {},
                                      QObject *parent = nullptr);
    // Leaves the link without a "message" handler, if close() has not done so.
    ~TextSynchronizationState() override;

    AppTextStyles textStyles;
    // The text, its cursor and its undo history; every change that is not a received text is a user edit.
    QTextDocument *const controller;
    const QPointer<sio::Socket> socket;

    // Where the "too large" banner goes.
    void setNotifier(std::shared_ptr<Notifier> notifier) { m_notifier = std::move(notifier); }

    void getMessage();
    // A text from the link. Anything that is not text leaves the field as it is and is thrown back to the
    // link, which reports it as an unhandled error.
    void onMessageReceived(const QJsonValue &value);
    void onTextChanged(const QString &text);
    void copyTextToClipboard();
    // The back arrow: removes every "message" handler from the link.
    void close();

signals:
    void changed();
    // The text was replaced by one from the link: the field shows no cursor or selection now.
    void textReplaced();
    // A transient message for the bottom of the window.
    void bottomMessageRequested(const QString &text);

private:
    ClipboardWriter m_clipboard;
    std::shared_ptr<Notifier> m_notifier;
    bool m_replacing = false;
    bool m_closed = false;
    QElapsedTimer m_lastTooLargeBanner;
};

} // namespace norva
