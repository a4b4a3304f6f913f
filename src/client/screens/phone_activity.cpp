#include "screens/phone_activity.h"

#include "logging.h"
#include "platform/local_http.h"
#include "protocol/app_rules.h"
#include "protocol/http_api.h"
#include "socketio/socketio.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <utility>

namespace norva {
namespace {

namespace key = protocol::api::status;
namespace app = protocol::app;

QString keyOf(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

QStringList parsePhones(const QJsonArray &phones)
{
    QStringList addresses;
    for (const QJsonValue &phone : phones)
        addresses << phone.toObject().value(keyOf(key::address)).toString();
    return addresses;
}

// Fields that are missing or of another type come out as empty text or 0; an entry is not rejected
// for them.
QList<PhoneTransfer> parseTransfers(const QJsonArray &transfers)
{
    QList<PhoneTransfer> list;
    for (const QJsonValue &value : transfers) {
        const QJsonObject entry = value.toObject();
        PhoneTransfer transfer;
        transfer.name = entry.value(keyOf(key::name)).toString();
        transfer.direction = entry.value(keyOf(key::direction)).toString();
        transfer.peer = entry.value(keyOf(key::peer)).toString();
        transfer.size = entry.value(keyOf(key::size)).toInteger();
        transfer.done = entry.value(keyOf(key::done)).toInteger();
        transfer.bytesPerSecond = entry.value(keyOf(key::bytesPerSecond)).toInteger();
        list << transfer;
    }
    return list;
}

// Yields nothing when the body is not a JSON object. An object without one of the lists is still a
// valid status, with that list empty.
std::optional<PhoneStatus> parsePhoneStatus(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    PhoneStatus status;
    status.phones = parsePhones(root.value(keyOf(key::phones)).toArray());
    status.transfers = parseTransfers(root.value(keyOf(key::transfers)).toArray());
    for (const QJsonValue &value : root.value(keyOf(key::received)).toArray()) {
        const QJsonObject entry = value.toObject();
        status.received.append({entry.value(keyOf(key::name)).toString(), entry.value(keyOf(key::at)).toInteger()});
        // Verified files are recorded by their landing time, the same value that identifies a file
        // in addLanded.
        if (entry.value(keyOf(key::verified)).toBool())
            status.verified.insert(status.received.last().second);
    }
    return status;
}

namespace {

// The activities listening on each "/pc" socket: the socket is the process's one for its address, and it
// closes when the last of them stops.
QHash<sio::Socket *, int> &listeners()
{
    static QHash<sio::Socket *, int> counts;
    return counts;
}

} // namespace

PhoneActivity::PhoneActivity(QObject *parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // Without a connection there is nothing to retry: the next "connect" event starts a
        // catch-up by itself.
        if (m_running && m_socket && m_socket->isConnected())
            catchUp();
    });
}

PhoneActivity::~PhoneActivity()
{
    blockSignals(true); // whoever listens may be half gone already
    stop();
}

void PhoneActivity::start(const QString &baseUrl)
{
    if (m_running && baseUrl == m_baseUrl)
        return;
    stop();
    m_baseUrl = baseUrl;
    m_running = true;
    // The server's clock is this PC's. Today's earlier files are listed; only new ones are announced.
    m_announceAfter = QDateTime::currentMSecsSinceEpoch();
    m_since = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch() - 1;
    receivedToday.clear();
    verifiedToday.clear();
    ++m_generation;
    sio::ClientOptions options;
    options.transports = QStringList{QStringLiteral("websocket")};
    options.autoConnect = false;
    m_socket = sio::io(baseUrl + QLatin1String(app::pcNamespace), options);
    if (!m_socket) {
        qCDebug(lcScreens) << "no link to watch the phones at" << baseUrl;
        return;
    }
    ++listeners()[m_socket];
    m_handled.removeAll(nullptr);
    if (!m_handled.contains(m_socket)) {
        m_handled << m_socket;
        const QPointer<PhoneActivity> self(this);
        const QPointer<sio::Socket> socket = m_socket;
        // The socket is shared by everyone who watches this address: each handler first checks that this
        // activity still listens to it.
        const auto mine = [self, socket] { return self && self->m_running && self->m_socket == socket; };
        m_socket->on(QStringLiteral("connect"), [self, mine](const QJsonArray &) {
            if (!mine())
                return;
            self->setLinkUp(true);
            if (self)
                self->catchUp();
        });
        m_socket->on(QStringLiteral("disconnect"), [self, mine](const QJsonArray &) {
            if (!mine())
                return;
            self->setLinkUp(false);
            if (self)
                self->lost();
        });
        for (const char *event : {app::phonesEvent, app::transfersEvent, app::landedEvent, app::pairingEvent})
            m_socket->on(QLatin1String(event), [self, mine, name = QLatin1String(event)](const QJsonArray &args) {
                if (mine())
                    self->onEvent(name, args);
            });
    }
    if (m_socket->isConnected()) {
        setLinkUp(true);
        catchUp();
    } else {
        m_socket->open();
    }
}

void PhoneActivity::setLinkUp(bool up)
{
    if (linkUp == up)
        return;
    linkUp = up;
    emit linkChanged();
}

void PhoneActivity::stop()
{
    const bool wasRunning = m_running;
    m_running = false;
    ++m_generation;
    m_catchingUp = false;
    m_catchUpAgain = false;
    m_retry.stop();
    if (wasRunning && m_socket && --listeners()[m_socket] <= 0) {
        listeners().remove(m_socket);
        m_socket->close();
    }
    m_socket = nullptr;
    Changes changes;
    if (reachable || !phones.isEmpty())
        changes |= Phones;
    if (!transfers.isEmpty())
        changes |= Transfers;
    linkUp = false;
    reachable = false;
    m_linked.clear();
    phones.clear();
    transfers.clear();
    tell(changes);
}

void PhoneActivity::tell(Changes changes)
{
    if (changes & Phones)
        emit phonesChanged();
    if (changes & Transfers)
        emit transfersChanged();
    if (changes & Received)
        emit receivedChanged();
    if (changes)
        emit changed();
}

void PhoneActivity::lost()
{
    ++m_generation; // a catch-up under way answers for a connection that is gone
    m_catchingUp = false;
    m_catchUpAgain = false;
    m_retry.stop();
    Changes changes;
    if (reachable || !phones.isEmpty())
        changes |= Phones;
    if (!transfers.isEmpty())
        changes |= Transfers;
    reachable = false;
    m_linked.clear();
    phones.clear();
    transfers.clear();
    tell(changes);
}

PhoneActivity::Changes PhoneActivity::setPhonesAndTransfers(const QStringList &linked, const QList<PhoneTransfer> &moving)
{
    const QStringList phonesBefore = phones;
    const QList<PhoneTransfer> transfersBefore = transfers;
    m_linked = linked;
    transfers = moving;
    // A phone that only moves files over HTTP is as connected as one on the shared text.
    phones = linked;
    for (const PhoneTransfer &transfer : transfers)
        if (!transfer.peer.isEmpty() && !phones.contains(transfer.peer) && !QHostAddress(transfer.peer).isLoopback())
            phones << transfer.peer;
    Changes changes;
    if (phones != phonesBefore)
        changes |= Phones;
    if (transfers != transfersBefore)
        changes |= Transfers;
    return changes;
}

// Returns whether the list of today's files gained an entry, which callers use to decide whether
// to signal a change.
bool PhoneActivity::addLanded(const QString &name, qint64 at, bool verified)
{
    const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
    // A list kept open past midnight starts the new day empty.
    receivedToday.removeIf([midnight](const auto &landed) { return landed.second < midnight; });
    // Each file has a time of its own: one told by both an event and a catch-up is listed once.
    const auto place = std::find_if(receivedToday.begin(), receivedToday.end(),
                                    [at](const auto &landed) { return landed.second <= at; });
    // The list runs from newest to oldest, so the place found is either the same file or the point
    // of insertion. In 300, 200, 100, a time of 200 is a duplicate, while 250 goes in before 200.
    if (place != receivedToday.end() && place->second == at)
        return false;
    // Raised even for a file from before midnight, which is not listed but need not be asked for
    // again.
    m_since = qMax(m_since, at);
    if (at < midnight)
        return false;
    receivedToday.insert(place, {name, at}); // the newest first
    if (verified)
        verifiedToday.insert(at);
    // Files from before the start are listed silently. One that landed later, while the connection
    // was down, is still announced when a catch-up brings it.
    if (at > m_announceAfter)
        emit fileReceived(name, verified);
    return true;
}

void PhoneActivity::onEvent(const QString &event, const QJsonArray &args)
{
    if (event == QLatin1String(app::phonesEvent)) {
        ++m_phonesEvents;
        tell(setPhonesAndTransfers(parsePhones(args.at(0).toArray()), transfers));
    } else if (event == QLatin1String(app::transfersEvent)) {
        ++m_transfersEvents;
        tell(setPhonesAndTransfers(m_linked, parseTransfers(args.at(0).toArray())));
    } else if (event == QLatin1String(app::pairingEvent)) {
        if (args.at(0).isObject())
            emit pairingChanged(QJsonDocument(args.at(0).toObject()).toJson(QJsonDocument::Compact));
    } else if (event == QLatin1String(app::landedEvent)) {
        const QJsonObject file = args.at(0).toObject();
        const QString name = file.value(keyOf(key::name)).toString();
        const qint64 at = file.value(keyOf(key::at)).toInteger();
        if (!name.isEmpty() && at > 0 && addLanded(name, at, file.value(keyOf(key::verified)).toBool()))
            tell(Received);
    }
}

QCoro::Task<> PhoneActivity::catchUp()
{
    // Nobody awaits this task: whatever escapes ends here.
    try {
        if (m_catchingUp) {
            m_catchUpAgain = true; // asked once more when this one ends
            co_return;
        }
        m_catchingUp = true;
        const QPointer<PhoneActivity> self(this);
        const quint64 generation = m_generation;
        const quint64 phonesEvents = m_phonesEvents;
        const quint64 transfersEvents = m_transfersEvents;
        const QString url = m_baseUrl + QLatin1String(protocol::api::statusRoute) + QStringLiteral("?since=") +
                            QString::number(m_since);
        const http::Reply reply = co_await http::finish(http::network().get(QNetworkRequest{QUrl(url)}));
        if (!self || generation != m_generation)
            co_return;
        m_catchingUp = false;
        if (std::exchange(m_catchUpAgain, false))
            catchUp();
        const std::optional<PhoneStatus> status =
            reply.status == 200 ? parsePhoneStatus(reply.body) : std::nullopt;
        if (!status) {
            qCDebug(lcScreens) << "phone status unavailable:" << reply.status << reply.error;
            m_retry.start();
            co_return;
        }
        Changes news = reachable ? Changes() : Changes(Phones);
        reachable = true;
        // The answer left the server before any event that came meanwhile: those stand.
        news |= setPhonesAndTransfers(m_phonesEvents == phonesEvents ? status->phones : m_linked,
                                      m_transfersEvents == transfersEvents ? status->transfers : transfers);
        // Oldest first, so that the announcements come in the order the files landed.
        for (const auto &[name, at] : status->received)
            if (addLanded(name, at, status->verified.contains(at)))
                news |= Received;
        tell(news);
    } catch (const std::exception &error) {
        m_catchingUp = false;
        m_retry.start();
        qCDebug(lcScreens) << "phone status request failed:" << error.what();
    }
}

} // namespace norva
