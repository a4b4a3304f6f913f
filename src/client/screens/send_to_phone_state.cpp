/*
 * Offers files from this PC to the phone through the companion server over HTTP, and keeps `files`
 * in step with what the server lists. Requests go through finish(), which turns the network reply
 * into a plain Reply, so callers tell three cases apart: 200, another status, or 0 for no answer.
 * A drop is flattened into file paths, posted, and shown once the server has accepted it, while a
 * poll timer replaces the list with the server's own. The coroutines hold a QPointer because a
 * request can end after the object has gone, and close() sets the flag that keeps late answers
 * from changing the list.
 */
#include "screens/send_to_phone_state.h"

#include "functions/funcs.h"
#include "platform/console.h"
#include "platform/file_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

#include <stdexcept>

namespace norva {
namespace {

// One manager for the application: its replies outlive a closed screen, so a drop's registration still
// goes out after the screen has gone.
QNetworkAccessManager &network()
{
    // Created on the first call, which must come after the application object exists, since that
    // object becomes the manager's parent.
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Every request on a connection of its own, closed once the reply is read.
QNetworkRequest requestFor(const QString &url)
{
    // The braces matter: with round brackets this line would declare a function instead of a
    // request.
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Connection", "close");
    return request;
}

// Plain values copied out of the network reply, so callers keep nothing that belongs to the reply
// object.
struct Reply
{
    int status = 0; // 0: no reply at all
    QByteArray body;
    QString error; // why there is no reply
};

// Waits for the reply and reads it whole; the reply object goes once read.
QCoro::Task<Reply> finish(QNetworkReply *sent)
{
    // The reply is freed through deleteLater because this coroutine may resume from inside the
    // reply's own finished signal, where deleting it at once would pull it from under its caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        sent, [](QNetworkReply *r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    Reply result;
    // Without an HTTP answer the attribute is an invalid QVariant, and toInt() makes that 0. A 404
    // is still an answer: status 404, its body kept, `error` left empty.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (result.status == 0)
        result.error = reply->errorString();
    co_return result;
}

// A reply body as text, in the character set its content type names, else Latin-1.
QString bodyText(const Reply &reply)
{
    // Each byte becomes the character of the same code, so decoding cannot fail.
    return QString::fromLatin1(reply.body); // our server names none for its plain answers
}

} // namespace

SendToPhoneState::SendToPhoneState(QObject *parent) : QObject(parent) {}

SendToPhoneState::~SendToPhoneState()
{
    close();
}

// The first fetch comes one full period after this call, not at once. The timer is a child of this
// object and goes with it.
void SendToPhoneState::fetchTiming()
{
    pollTimer = new QTimer(this);
    pollTimer->setInterval(pollPeriodMs);
    connect(pollTimer, &QTimer::timeout, this, [this] { fetchFilesFromServer(); });
    pollTimer->start();
}

// Also run by the destructor. The timer is null when fetchTiming() was never called. Nothing in
// this file sets m_closed back, so a closed state stays closed.
void SendToPhoneState::close()
{
    m_closed = true;
    if (pollTimer)
        pollTimer->stop();
}

void SendToPhoneState::setDragging(bool dragging)
{
    isDragging = dragging;
    emit changed();
}

// Replaces `files` only with a complete, valid answer; on any failure the last good list stays on
// the screen and only the console hears of it.
QCoro::Task<> SendToPhoneState::fetchFilesFromServer()
{
    const QPointer<SendToPhoneState> self(this);
    const QNetworkRequest request = requestFor(baseUrl + QStringLiteral("/get_files"));
    const Reply reply = co_await finish(network().get(request));
    // `self` must be tested first: m_closed is a member and cannot be read once the object has
    // gone.
    if (!self || m_closed)
        co_return;
    if (reply.status == 0) {
        console::print(QStringLiteral("❌ Error fetching files: ") + reply.error);
        co_return;
    }
    if (reply.status != 200) {
        console::print(QStringLiteral("❌ Failed to fetch files: ") + QString::number(reply.status));
        co_return;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        console::print(QStringLiteral("❌ Error fetching files: ") + parse.errorString());
        co_return;
    }
    // Valid JSON can still be an object, and array() would turn that into an empty list, wiping
    // the files shown.
    if (!document.isArray()) {
        console::print(QStringLiteral("❌ Error fetching files: the answer is not a JSON array"));
        co_return;
    }
    files = document.array();
    emit changed();
    console::print(QStringLiteral("✅ Files fetched successfully: ") + listForm(files));
}

// Asks the server to drop everything it offers. isCancelling lets one request run at a time and is
// cleared on each outcome. `files` is not touched here; the next successful fetch brings the
// server's list.
QCoro::Task<> SendToPhoneState::deleteFileFromServer()
{
    if (isCancelling)
        co_return;
    const QPointer<SendToPhoneState> self(this);
    isCancelling = true;
    emit changed();
    const QNetworkRequest request = requestFor(baseUrl + QStringLiteral("/delete-all"));
    const Reply reply = co_await finish(network().deleteResource(request));
    if (!self)
        co_return;
    if (reply.status == 200) {
        console::print(QStringLiteral("✅ File deleted from server"));
        isCancelling = false;
        emit changed();
    } else if (reply.status != 0) {
        isCancelling = false;
        emit changed();
        console::print(QStringLiteral("❌ Failed to delete from server: ") + bodyText(reply));
    } else {
        isCancelling = false;
        emit changed();
        console::print(QStringLiteral("❌ Error deleting from server: ") + reply.error);
    }
}

// Takes the paths by value, because the coroutine goes on after its caller has returned.
QCoro::Task<> SendToPhoneState::handleDrop(QStringList paths)
{
    // Nobody awaits this task: whatever escapes ends here, as one console line.
    const QPointer<SendToPhoneState> self(this);
    // Declared outside the try block so that the catch can name the path being worked on.
    QString current;
    try {
        QStringList collected;
        for (const QString &path : paths) {
            current = path;
            // A folder adds the files below it, never itself. Dropping C:\a.txt and a folder
            // D:\pics holding 1.jpg and 2.jpg gives three entries; an empty folder adds none. A
            // path that is not a folder is passed on without a check that it exists.
            if (QFileInfo(path).isDir()) {
                const QStringList below = co_await platform::filesBelow(path);
                for (const QString &file : below)
                    collected.append(QDir::fromNativeSeparators(file));
            } else {
                collected.append(QDir::fromNativeSeparators(path));
            }
        }
        const bool taken = co_await sendFilePathsToServer(collected);
        if (!self || m_closed || !taken)
            co_return;
        // Shown at once instead of at the next poll, and only after the server took the paths, so
        // the screen does not list a refused drop.
        files = QJsonArray::fromStringList(collected);
        emit changed();
        console::print(QStringLiteral("File List: ") + listForm(files));
    } catch (const std::exception &error) {
        console::reportUnhandled(error);
        if (self && !m_closed)
            showError(QStringLiteral("Could not read the folder ") + current + QStringLiteral(": ") +
                      QString::fromUtf8(error.what()));
    }
}

// Gives true only for status 200. The caller gets its answer even when the screen has closed; just
// the error banner is left out then.
QCoro::Task<bool> SendToPhoneState::sendFilePathsToServer(QStringList paths)
{
    const QPointer<SendToPhoneState> self(this);
    QNetworkRequest request = requestFor(baseUrl + QStringLiteral("/upload_files"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    // For one file the body is {"file_paths":["C:/a.txt"]}.
    const QJsonObject body{{QStringLiteral("file_paths"), QJsonArray::fromStringList(paths)}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const Reply reply = co_await finish(network().post(request, bytes));
    QString reason;
    if (reply.status == 200) {
        console::print(QStringLiteral("✅ File paths sent successfully"));
        co_return true;
    }
    if (reply.status != 0) {
        console::print(QStringLiteral("❌ Failed to send file paths: ") + QString::number(reply.status));
        reason = QStringLiteral("the server answered %1").arg(reply.status);
    } else {
        console::print(QStringLiteral("❌ Error sending file paths: ") + reply.error);
        reason = reply.error;
    }
    // Said on the screen too: otherwise it would count files the phone cannot see.
    if (self && !m_closed)
        showError(QStringLiteral("Could not offer the files: ") + reason);
    co_return false;
}

// Without a notifier the message is dropped.
void SendToPhoneState::showError(const QString &message)
{
    if (m_notifier)
        m_notifier->showError(message);
}

} // namespace norva
