/*
 * Holds the pairing addresses and the reason shown when there are none, and tells the view through
 * changed() when either moves. Answers come from three places: a fetch, news pushed by the phone
 * activity, and the reply to a reset. Those that carry a result end in takeAnswer(), which
 * rebuilds the lists, the problem text and the chosen index together. A generation counter drops
 * fetches that newer news has overtaken, and the loading, resetting and closed flags decide what
 * may start or still apply. start() comes after baseUrl is set; close() is final.
 */
#include "tools/connect_phone/connect_phone_state.h"

#include "logging.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/local_http.h"
#include "protocol/http_api.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <exception>

#include <utility>

namespace norva {
namespace {

QString hostOf(const QString &url)
{
    const QUrl parsed(url);
    return parsed.host() + QLatin1Char(':') + QString::number(parsed.port());
}

// Sharing's own words for a refusal, else its status.
QString reasonOf(int status, const QByteArray &body, const QString &error)
{
    // Status 0 means no HTTP answer came, so there is no body to read and the transport's error
    // text is used.
    if (status == 0)
        return error;
    // A body that is not a JSON object yields an empty string here and falls back to the status.
    // With status 503, {"error":"busy"} reads "busy", while an HTML page reads "sharing answered
    // with error 503".
    const QString said = QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
    return said.isEmpty() ? ConnectPhoneState::tr("sharing answered with error %1").arg(status) : said;
}

} // namespace

ConnectPhoneState::ConnectPhoneState(PhoneActivity *activity, QObject *parent)
    : QObject(parent), m_activity(activity), m_clipboard(platform::writeClipboardText)
{
    // An activity made here is a child of this object, and start() and close() run it. One passed
    // in belongs to the caller and is neither started nor stopped here.
    if (!m_activity) {
        m_activity = new PhoneActivity(this);
        m_ownActivity = true;
    }
    connect(m_activity, &PhoneActivity::phonesChanged, this, &ConnectPhoneState::followPhones);
    // The link to the server came or went: one look says what holds now (sharing off, or the code).
    connect(m_activity, &PhoneActivity::linkChanged, this, [this] {
        // Compared with the remembered value, so a repeated signal for the same link state starts
        // no extra fetch.
        if (m_activity->linkUp != m_linkUp) {
            m_linkUp = m_activity->linkUp;
            fetchPairing();
        }
    });
    m_noPhone.setSingleShot(true);
    connect(&m_noPhone, &QTimer::timeout, this, [this] {
        // The state may have changed while the timer ran: the hint makes sense only with a code on
        // screen and no phone listed.
        if (currentUrl().isEmpty() || !m_activity->phones.isEmpty())
            return;
        showsNoPhoneHint = true;
        emit changed();
    });
    // The code and the addresses come as the server tells them: nothing is asked on a clock.
    connect(m_activity, &PhoneActivity::pairingChanged, this, [this](const QByteArray &answer) {
        // During a reset the reply to the reset brings the new code, so pushed news is left aside.
        if (m_closed || isResetting)
            return;
        ++m_generation; // an answer asked for before this news is older than it
        // The overtaken request may still be under way; clearing the flag keeps it from blocking
        // the next fetch.
        m_fetching = false;
        takeAnswer(200, answer, {});
    });
    m_answerLimit.setSingleShot(true);
    m_answerLimit.setInterval(answerLimitMs);
    // Qt's default coarse timer may be off by about 5%, which is 250 ms on this 5000 ms limit.
    m_answerLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_answerLimit, &QTimer::timeout, this, [this] {
        if (!isLoading)
            return;
        isLoading = false;
        problem = noAnswerMessage();
        emit changed();
    });
}

QCoro::Task<> ConnectPhoneState::showInFolder(QString name)
{
    // Nobody awaits this task: whatever escapes ends here, as one console line.
    try {
        const QString folder = m_receivedFolder.isEmpty() ? platform::receivedFolderPath() : m_receivedFolder;
        // The local copy keeps the launcher alive across the co_await, even if this object goes
        // away meanwhile.
        const auto launcher = m_launcher ? m_launcher : platform::systemProcessLauncher();
        // Only a plain name from the list: nothing a name holds can point the file manager elsewhere.
        if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            co_return;
        co_await launcher->startDetached(platform::fileManagerProgram(),
                                         platform::showInFolderArguments(folder + QLatin1Char('/') + name));
    } catch (const std::exception &error) {
        console::print(QStringLiteral("❌ Failed to open the folder: ") + QString::fromUtf8(error.what()));
    }
}

QString ConnectPhoneState::addressName(int index) const
{
    // value() gives an empty string for an index out of range, so a bad index yields an empty name
    // instead of a crash.
    const QString host = QUrl(urls.value(index)).host();
    const QString adapter = adapters.value(index);
    return adapter.isEmpty() ? host : adapter + QStringLiteral(" · ") + host;
}

QString ConnectPhoneState::currentUrl() const
{
    if (!problem.isEmpty() || urls.isEmpty())
        return {};
    // The clamp keeps a stale index inside the list: with two addresses, a chosen of 5 reads entry
    // 1. The list is not empty here, so the upper bound is at least 0.
    return urls.value(qBound(0, chosen, int(urls.size()) - 1));
}

void ConnectPhoneState::start()
{
    if (m_ownActivity)
        m_activity->start(baseUrl);
    // Taken before the first fetch, so a link that is already up does not count as a change later
    // and fetch twice.
    m_linkUp = m_activity->linkUp;
    m_answerLimit.start();
    fetchPairing();
}

QCoro::Task<> ConnectPhoneState::fetchPairing()
{
    try {
        if (m_closed || m_fetching || isResetting)
            co_return;
        m_fetching = true;
        // The screen can be destroyed while the request is awaited; no member may be touched after
        // that until this pointer is checked.
        const QPointer<ConnectPhoneState> self(this);
        const quint64 generation = m_generation;
        const QString url = baseUrl + QLatin1String(protocol::api::pairingRoute);
        const QNetworkRequest request = http::requestFor(url);
        // A request that hangs must not hold up the next ones for ever: abandoned at its limit, the server is
        // there but does not answer, which is not "off".
        const http::Reply reply = co_await http::finishWithin(http::network().get(request), answerLimitMs);
        const bool unanswered = reply.timedOut;
        if (self && unanswered)
            emit self->answerAbandoned();
        // Checked after the signal as well, because a slot connected to it may delete this object.
        if (!self)
            co_return;
        // Cleared before the staleness check, otherwise a dropped answer would leave every later
        // fetch blocked.
        m_fetching = false;
        // A reset that started meanwhile brings the newer answer: one asked for before it may hold the old
        // token, whatever order the answers come in.
        if (m_closed || isResetting || generation != m_generation)
            co_return;
        if (unanswered) {
            m_answerLimit.stop();
            // Repeated timeouts leave the same state behind, so the view is told only when
            // something visible changes.
            const bool news = isLoading || problem != noAnswerMessage() || !urls.isEmpty();
            isLoading = false;
            urls.clear();
            adapters.clear();
            problem = noAnswerMessage();
            if (news)
                emit changed();
            co_return;
        }
        takeAnswer(reply.status, reply.body, reply.error);
    } catch (const std::exception &error) {
        qCDebug(lcScreens) << "pairing fetch failed:" << error.what();
    }
}

void ConnectPhoneState::takeAnswer(int status, const QByteArray &body, const QString &error)
{
    const QStringList before = urls;
    const QString problemBefore = problem;
    const bool wasLoading = isLoading;
    isLoading = false;
    m_answerLimit.stop();
    if (status == 0) {
        qCDebug(lcScreens) << "no pairing answer:" << error;
        urls.clear();
        adapters.clear();
        problem = serverOffMessage();
    } else if (status != 200) {
        urls.clear();
        adapters.clear();
        problem = tr("Could not get the pairing code: %1").arg(reasonOf(status, body, error));
    } else {
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        // Adapter names arrive in a separate list keyed by URL. They are looked up here so that
        // adapters stays index for index with urls; an address without a name gets an empty entry,
        // and an empty URL is skipped in both.
        QHash<QString, QString> adapterOf;
        for (const QJsonValue &value : answer.value(QStringLiteral("addresses")).toArray())
            adapterOf.insert(value[QStringLiteral("url")].toString(), value[QStringLiteral("adapter")].toString());
        QStringList fresh;
        QStringList names;
        for (const QJsonValue &value : answer.value(QStringLiteral("urls")).toArray()) {
            if (const QString text = value.toString(); !text.isEmpty()) {
                fresh << text;
                names << adapterOf.value(text);
            }
        }
        urls = fresh;
        adapters = names;
        problem = urls.isEmpty() ? noNetworkMessage() : QString();
    }
    // The chosen address stays chosen while the PC has it; else the preferred one.
    chosen = 0;
    // Indices may shift between answers, so the choice is found again by host and port. Before the
    // user picks anything m_chosenHost is empty and matches nothing, since hostOf() always
    // contains a colon, and index 0 stands.
    for (int i = 0; i < urls.size(); ++i)
        if (hostOf(urls[i]) == m_chosenHost)
            chosen = i;
    // The clock for the firewall hint starts with the first code the user sees.
    if (hintsFirewall && !currentUrl().isEmpty() && !showsNoPhoneHint && !m_noPhone.isActive() && !m_noPhoneStarted &&
        m_activity->phones.isEmpty()) {
        // Never set back, so the countdown starts at most once in this object's life, however many
        // new codes follow.
        m_noPhoneStarted = true;
        m_noPhone.start(noPhoneHintMs);
    }
    // An answer equal to the last one causes no redraw, except the first, which must end the
    // loading display.
    if (urls != before || problem != problemBefore || wasLoading)
        emit changed();
}

void ConnectPhoneState::followPhones()
{
    // A phone got here: the network lets phones in.
    if (!m_activity->phones.isEmpty()) {
        m_noPhone.stop();
        if (std::exchange(showsNoPhoneHint, false))
            emit changed();
    }
}

void ConnectPhoneState::chooseAddress(int index)
{
    if (index < 0 || index >= urls.size() || index == chosen)
        return;
    chosen = index;
    // Remembered apart from the index, so takeAnswer() can restore the choice after the list is
    // rebuilt.
    m_chosenHost = hostOf(urls[index]);
    emit changed();
}

void ConnectPhoneState::copyAddress()
{
    const QString url = currentUrl();
    if (!url.isEmpty() && m_clipboard && m_clipboard(url))
        emit bottomMessageRequested(copiedMessage());
}

void ConnectPhoneState::askReset()
{
    if (isResetting || isConfirmingReset)
        return;
    isConfirmingReset = true;
    emit changed();
}

void ConnectPhoneState::cancelReset()
{
    if (!isConfirmingReset)
        return;
    isConfirmingReset = false;
    emit changed();
}

QCoro::Task<> ConnectPhoneState::confirmReset()
{
    try {
        // Works only after askReset(); a second press finds the confirmation already cleared and
        // sends nothing.
        if (!isConfirmingReset || isResetting)
            co_return;
        isConfirmingReset = false;
        isResetting = true;
        // Makes fetches under way stale: one sent at generation 3 returns to find 4 and is
        // dropped, so it cannot bring the old token back.
        ++m_generation;
        emit changed();
        const QPointer<ConnectPhoneState> self(this);
        QNetworkRequest request = http::requestFor(baseUrl + QLatin1String(protocol::api::pairingResetRoute));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const http::Reply reply = co_await http::finish(http::network().post(request, QByteArrayLiteral("{}")));
        if (!self || m_closed)
            co_return;
        // Cleared before takeAnswer(), whose changed() signal makes listeners read this flag.
        isResetting = false;
        if (reply.status == 200) {
            takeAnswer(reply.status, reply.body, reply.error);
            emit bottomMessageRequested(tr("Pairing reset: phones must scan the new code"));
        } else {
            // A failed reset leaves the current addresses and code as they were and only reports
            // the reason.
            showError(tr("Could not reset pairing: %1").arg(reasonOf(reply.status, reply.body, reply.error)));
        }
        // takeAnswer() does not run on failure and may stay silent on success, so the end of the
        // reset is announced here.
        emit changed();
    } catch (const std::exception &error) {
        qCDebug(lcScreens) << "pairing reset failed:" << error.what();
    }
}

void ConnectPhoneState::close()
{
    // Checked by fetches, pushed news and the reset reply, so late answers no longer alter what is
    // shown.
    m_closed = true;
    if (m_ownActivity && m_activity)
        m_activity->stop();
}

void ConnectPhoneState::showError(const QString &message)
{
    // Without a notifier the message is dropped.
    if (m_notifier)
        m_notifier->showError(message);
}

} // namespace norva
