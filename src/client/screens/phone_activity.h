// What the phones are doing, as the companion server tells this PC: the phones connected, the transfers
// under way, and each file that has landed in the received folder. Polled once a second while watched.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace norva {

struct PhoneTransfer
{
    QString name;
    QString direction; // "upload": phone to PC; "download": PC to phone
    QString peer;
    qint64 size = 0;
    qint64 done = 0;
    qint64 bytesPerSecond = 0;
    bool operator==(const PhoneTransfer &) const = default;
};

struct PhoneStatus
{
    QStringList phones; // their addresses
    QList<PhoneTransfer> transfers;
    QList<QPair<QString, qint64>> received; // name, when it landed (ms since the epoch)
    // When each file that was verified landed (its SHA-256 matched the phone's): the times are unique.
    QSet<qint64> verified;
};

// The server's status answer; nothing when it is not one.
std::optional<PhoneStatus> parsePhoneStatus(const QByteArray &body);

class PhoneActivity : public QObject
{
    Q_OBJECT
public:
    static constexpr int pollPeriodMs = 1000;

    using QObject::QObject;

    // Polls `baseUrl` from now on, the first time at once. Files that land from now on are announced.
    void start(const QString &baseUrl);
    // No more polls; a poll under way is ignored when it ends, and what was known is forgotten.
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    QStringList phones; // on the shared text, or moving files (programs on this PC aside)
    QList<PhoneTransfer> transfers;
    // Every file that landed today (since local midnight), the newest first: name, when (ms since the epoch).
    // Those that landed before the watch began are listed too, but only later ones are announced.
    QList<QPair<QString, qint64>> receivedToday;
    QSet<qint64> verifiedToday; // the times in receivedToday of files that arrived verified
    bool reachable = false; // the last poll got the server's answer

signals:
    void changed();
    // `verified`: the file's SHA-256 on the PC is the one the phone computed.
    void fileReceived(const QString &name, bool verified = false);

private:
    QCoro::Task<> poll();

    QTimer m_timer;
    QString m_baseUrl;
    qint64 m_since = 0;
    qint64 m_announceAfter = 0; // files that landed later than this are announced
    bool m_polling = false;
    quint64 m_generation = 0;
};

} // namespace norva
