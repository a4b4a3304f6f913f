#include "screens/phone_activity.h"

#include "logging.h"
#include "platform/local_http.h"
#include "protocol/http_api.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <exception>

namespace norva {

std::optional<PhoneStatus> parsePhoneStatus(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    PhoneStatus status;
    for (const QJsonValue &phone : root.value(QStringLiteral("phones")).toArray())
        status.phones << phone.toObject().value(QStringLiteral("address")).toString();
    for (const QJsonValue &value : root.value(QStringLiteral("transfers")).toArray()) {
        const QJsonObject entry = value.toObject();
        PhoneTransfer transfer;
        transfer.name = entry.value(QStringLiteral("name")).toString();
        transfer.direction = entry.value(QStringLiteral("direction")).toString();
        transfer.peer = entry.value(QStringLiteral("peer")).toString();
        transfer.size = entry.value(QStringLiteral("size")).toInteger();
        transfer.done = entry.value(QStringLiteral("done")).toInteger();
        transfer.bytesPerSecond = entry.value(QStringLiteral("bytesPerSecond")).toInteger();
        status.transfers << transfer;
    }
    for (const QJsonValue &value : root.value(QStringLiteral("received")).toArray()) {
        const QJsonObject entry = value.toObject();
        status.received.append({entry.value(QStringLiteral("name")).toString(),
                                entry.value(QStringLiteral("at")).toInteger()});
        if (entry.value(QStringLiteral("verified")).toBool())
            status.verified.insert(status.received.last().second);
    }
    return status;
}

void PhoneActivity::start(const QString &baseUrl)
{
    if (isRunning() && baseUrl == m_baseUrl)
        return;
    m_baseUrl = baseUrl;
    // The server's clock is this PC's. Today's earlier files are listed; only new ones are announced.
    m_announceAfter = QDateTime::currentMSecsSinceEpoch();
    m_since = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch() - 1;
    receivedToday.clear();
    verifiedToday.clear();
    ++m_generation;
    m_polling = false;
    m_timer.setInterval(pollPeriodMs);
    disconnect(&m_timer, nullptr, this, nullptr);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
    poll();
}

void PhoneActivity::stop()
{
    m_timer.stop();
    ++m_generation;
    m_polling = false;
    const bool hadSomething = reachable || !phones.isEmpty() || !transfers.isEmpty();
    reachable = false;
    phones.clear();
    transfers.clear();
    if (hadSomething)
        emit changed();
}

QCoro::Task<> PhoneActivity::poll()
{
    // Nobody awaits this task: whatever escapes ends here.
    try {
        if (m_polling)
            co_return; // a slow answer is not piled on
        m_polling = true;
        const QPointer<PhoneActivity> self(this);
        const quint64 generation = m_generation;
        const QString url = m_baseUrl + QLatin1String(protocol::api::statusRoute) + QStringLiteral("?since=") +
                            QString::number(m_since);
        // Kept alive: one connection for every poll rather than a new one each second.
        const http::Reply reply = co_await http::finish(http::network().get(QNetworkRequest{QUrl(url)}));
        if (!self || generation != m_generation)
            co_return;
        m_polling = false;
        const std::optional<PhoneStatus> status =
            reply.status == 200 ? parsePhoneStatus(reply.body) : std::nullopt;
        if (!status) {
            qCDebug(lcScreens) << "phone status unavailable:" << reply.status << reply.error;
            if (reachable || !phones.isEmpty() || !transfers.isEmpty()) {
                reachable = false;
                phones.clear();
                transfers.clear();
                emit changed();
            }
            co_return;
        }
        const bool wasReachable = reachable;
        const QStringList phonesBefore = phones;
        const QList<PhoneTransfer> transfersBefore = transfers;
        const qsizetype listedBefore = receivedToday.size();
        reachable = true;
        // A phone that only moves files over HTTP is as connected as one on the shared text.
        phones = status->phones;
        for (const PhoneTransfer &transfer : status->transfers)
            if (!transfer.peer.isEmpty() && !phones.contains(transfer.peer) &&
                !QHostAddress(transfer.peer).isLoopback())
                phones << transfer.peer;
        transfers = status->transfers;
        // The next poll asks for what landed after the newest file seen: nothing is told twice, and
        // nothing that lands while an answer is on its way is missed.
        for (const auto &[name, at] : status->received)
            m_since = qMax(m_since, at);
        const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
        for (const auto &landed : status->received)
            if (landed.second >= midnight) {
                receivedToday.prepend(landed);
                if (status->verified.contains(landed.second))
                    verifiedToday.insert(landed.second);
            }
        // A list kept open past midnight starts the new day empty.
        receivedToday.removeIf([midnight](const auto &landed) { return landed.second < midnight; });
        // Polled every second: the screens redraw only when the answer says something new.
        if (!wasReachable || phones != phonesBefore || transfers != transfersBefore ||
            receivedToday.size() != listedBefore || !status->received.isEmpty())
            emit changed();
        for (const auto &[name, at] : status->received)
            if (at > m_announceAfter)
                emit fileReceived(name, status->verified.contains(at));
    } catch (const std::exception &error) {
        m_polling = false;
        qCDebug(lcScreens) << "phone status poll failed:" << error.what();
    }
}

} // namespace norva
