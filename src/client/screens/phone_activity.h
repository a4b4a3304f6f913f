// What the phones are doing, as the companion server tells this PC: the phones connected, the transfers
// under way, and each file that has landed in the received folder. The server pushes each change to the
// PC's Socket.IO link (namespace "/pc"); on every connection of that link one status request catches up
// with what happened while it was away. Nothing wakes up here while nothing happens.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace norva {

namespace sio {
class Socket;
}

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
// The parts of it, as the server's events carry them too.
QStringList parsePhones(const QJsonArray &phones);
QList<PhoneTransfer> parseTransfers(const QJsonArray &transfers);

class PhoneActivity : public QObject
{
    Q_OBJECT
public:
    explicit PhoneActivity(QObject *parent = nullptr);
    ~PhoneActivity() override;

    // The status question is asked again after this long when it got no usable answer.
    static constexpr int retryMs = 1000;

    // Listens to the server at `baseUrl` from now on (its link's namespace "/pc", over the connection the
    // PC's link to that address shares). Files that land from now on are announced.
    void start(const QString &baseUrl);
    // Stops listening; a status request under way is ignored when it ends, and what was known is forgotten.
    void stop();
    bool isRunning() const { return m_running; }

    QStringList phones; // on the shared text, or moving files (programs on this PC aside)
    QList<PhoneTransfer> transfers;
    // Every file that landed today (since local midnight), the newest first: name, when (ms since the epoch).
    // Those that landed before the watch began are listed too, but only later ones are announced.
    QList<QPair<QString, qint64>> receivedToday;
    QSet<qint64> verifiedToday; // the times in receivedToday of files that arrived verified
    bool reachable = false; // the link to the server is up, and its status answer came
    bool linkUp = false;    // the link to the server is up

    // What a change touched; a screen redraws only the list it shows.
    enum Change
    {
        Phones = 1,    // phones, or reachable
        Transfers = 2, // transfers
        Received = 4   // receivedToday, verifiedToday
    };
    Q_DECLARE_FLAGS(Changes, Change)

signals:
    void phonesChanged();
    void transfersChanged();
    void receivedChanged();
    // After any of the three, once per change.
    void changed();
    // `verified`: the file's SHA-256 on the PC is the one the phone computed.
    void fileReceived(const QString &name, bool verified = false);
    // The server told the pairing as it stands now (as the link joined, or because the code or this PC's
    // addresses changed): the pairing route's answer, JSON.
    void pairingChanged(const QByteArray &answer);
    // The link to the server came up or went down (see linkUp).
    void linkChanged();

private:
    // What landed meanwhile, the phones and the transfers: asked once on each connection of the link.
    QCoro::Task<> catchUp();
    void onEvent(const QString &event, const QJsonArray &args);
    void lost();
    void setLinkUp(bool up);
    // Emits the signals of `changes`, then changed(); nothing when there are none.
    void tell(Changes changes);
    // Sets the phones on the link and the transfers; what that changes of what the screens show.
    Changes setPhonesAndTransfers(const QStringList &linked, const QList<PhoneTransfer> &moving);
    // Lists a file that landed, once; announced when it landed after the watch began. True when new.
    bool addLanded(const QString &name, qint64 at, bool verified);

    QPointer<sio::Socket> m_socket;
    QList<QPointer<sio::Socket>> m_handled; // the sockets this activity's handlers are on
    QTimer m_retry; // asks again after a question that got no usable answer, while the link stays up
    // How many events of each kind came: an answer asked for before the latest one must not undo it.
    quint64 m_phonesEvents = 0;
    quint64 m_transfersEvents = 0;
    QString m_baseUrl;
    QStringList m_linked; // the phones the server counts (on the shared text)
    qint64 m_since = 0;   // the newest landed file known
    qint64 m_announceAfter = 0; // files that landed later than this are announced
    bool m_running = false;
    bool m_catchingUp = false;
    bool m_catchUpAgain = false; // the link reconnected while a catch-up was under way
    quint64 m_generation = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PhoneActivity::Changes)

} // namespace norva
