/*
 * Keeps the list of files offered to the phone in step with the companion server over HTTP. A
 * timer fetches the server's list, a drop is expanded to file paths and registered, and a cancel
 * asks the server to delete everything; changes reach the screen through the changed signal. The
 * methods are coroutines that resume after network or worker steps, when the object may be closed
 * or gone, so they check a guarded pointer before touching members again. The helpers at the top
 * work on their arguments alone and can therefore run on workers.
 */
#include "tools/send_to_phone/send_to_phone_state.h"

#include "protocol/http_api.h"
#include "protocol/json_scan.h"

#include "functions/funcs.h"
#include "platform/console.h"
#include "platform/file_walk.h"
#include "platform/local_http.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <optional>
#include <stdexcept>

namespace norva {
namespace {

using http::finish;
using http::network;
using http::Reply;
using http::requestFor;

// Lists of a hundred thousand paths are parsed, encoded and written out on workers, so the UI thread
// only swaps the results in.
struct FileList
{
    QJsonArray files;
    QString line; // the console line that reports it
    QString error;
};

// Failure travels in the error field rather than as an exception, and the caller must look at it
// before using the files. A body of [] is a valid empty list, while {} parses but is refused as
// not an array.
FileList parseFileList(const QByteArray &body)
{
    FileList list;
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError)
        list.error = parse.errorString();
    else if (!document.isArray())
        list.error = QStringLiteral("the answer is not a JSON array");
    else {
        list.files = document.array();
        list.line = QStringLiteral("✅ Files fetched successfully: ") + listForm(list.files);
    }
    return list;
}

// On Windows C:\a\b.txt becomes C:/a/b.txt; on systems whose separator is already a slash the
// paths stay as they are.
QStringList normalizedPaths(const QStringList &found)
{
    QStringList paths;
    paths.reserve(found.size());
    for (const QString &path : found)
        paths.append(QDir::fromNativeSeparators(path));
    return paths;
}

// The state's list and the console line of a drop; built while the registration is under way.
FileList describedList(const QStringList &paths)
{
    FileList list;
    list.files = QJsonArray::fromStringList(paths);
    list.line = QStringLiteral("File List: ") + listForm(paths);
    return list;
}

// {"file_paths":[...]} written directly: for a hundred thousand long paths a JSON document costs several
// times as long to build.
QByteArray registrationBody(const QStringList &paths)
{
    std::string body;
    // The 32 covers the frame around the list. A UTF-16 unit takes at most 3 bytes in UTF-8, and
    // the other 3 are two quotes and a comma, so a path of 10 units reserves 33 bytes. Should
    // escaping need more, the string simply grows.
    std::size_t estimate = 32;
    for (const QString &path : paths)
        estimate += static_cast<std::size_t>(path.size()) * 3 + 3;
    body.reserve(estimate);
    body += "{\"";
    body += protocol::api::filePathsKey;
    body += "\":[";
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i)
            body += ',';
        protocol::json::appendQuoted(body, paths[i].toStdString());
    }
    body += "]}";
    return QByteArray::fromStdString(body);
}

// A reply body as text, in the character set its content type names, else Latin-1.
QString bodyText(const Reply &reply)
{
    // The name ends at a quote, semicolon or space: text/plain; charset="utf-8" captures utf-8,
    // with or without the quotes.
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch named = charset.match(QString::fromLatin1(reply.contentType));
    if (named.hasMatch()) {
        QStringDecoder decoder(named.captured(1).toLatin1().constData());
        // A character set Qt does not know gives an invalid decoder and falls through to Latin-1,
        // which has a character for every byte and so cannot fail.
        if (decoder.isValid())
            return decoder.decode(reply.body);
    }
    return QString::fromLatin1(reply.body);
}

} // namespace

SendToPhoneState::SendToPhoneState(QObject *parent) : QObject(parent) {}

SendToPhoneState::~SendToPhoneState()
{
    close();
}

void SendToPhoneState::fetchTiming()
{
    // Meant to be called once per state: each call makes a new timer, and close() stops only the
    // one pollTimer points to.
    pollTimer = new QTimer(this);
    pollTimer->setInterval(pollPeriodMs);
    connect(pollTimer, &QTimer::timeout, this, [this] { fetchFilesFromServer(); });
    pollTimer->start();
}

void SendToPhoneState::close()
{
    // Nothing sets this back, so a closed state stays closed. Calling close() again is harmless,
    // which matters because both the screen and the destructor do it; the timer is null if polling
    // was never started.
    m_closed = true;
    if (pollTimer)
        pollTimer->stop();
}

void SendToPhoneState::setDragging(bool dragging)
{
    isDragging = dragging;
    emit changed();
}

QCoro::Task<> SendToPhoneState::fetchFilesFromServer()
{
    // The state can be deleted while this coroutine is suspended. The pointer then turns null, and
    // it has to be tested before m_closed, which is itself read through the object.
    const QPointer<SendToPhoneState> self(this);
    const QNetworkRequest request = requestFor(baseUrl + QLatin1String(protocol::api::getFilesRoute));
    // The list runs to megabytes for a large drop: its pieces arrive off the UI thread.
    const Reply reply = co_await http::getInBackground(request);
    if (!self || m_closed)
        co_return;
    // Status 0 stands for a request that got no HTTP answer, so there is only the error text to
    // report. On this and the other failures the last known list stays on the screen.
    if (reply.status == 0) {
        console::print(QStringLiteral("❌ Error fetching files: ") + reply.error);
        co_return;
    }
    if (reply.status != 200) {
        console::print(QStringLiteral("❌ Failed to fetch files: ") + QString::number(reply.status));
        co_return;
    }
    QFuture<FileList> parsing = QtConcurrent::run(parseFileList, reply.body);
    const FileList list = co_await parsing;
    if (!self || m_closed)
        co_return;
    if (!list.error.isEmpty()) {
        console::print(QStringLiteral("❌ Error fetching files: ") + list.error);
        co_return;
    }
    // The same list again changes nothing on the screen: no redraw.
    if (list.files != files) {
        files = list.files;
        emit changed();
    }
    console::print(list.line);
}

QCoro::Task<> SendToPhoneState::deleteFileFromServer()
{
    // One withdrawal at a time: a second call while the first is waiting ends without sending
    // anything.
    if (isCancelling)
        co_return;
    const QPointer<SendToPhoneState> self(this);
    isCancelling = true;
    emit changed();
    const QNetworkRequest request = requestFor(baseUrl + QLatin1String(protocol::api::deleteAllRoute));
    const Reply reply = co_await finish(network().deleteResource(request));
    if (!self)
        co_return;
    // The list is not emptied here; what the server still offers arrives with a later poll. Each
    // outcome below clears isCancelling, or the button would stay on its spinner and refuse
    // further clicks.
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

// Expands folders, normalizes the paths, registers them and only then shows them. The list is
// taken by value because the caller's copy is gone once this coroutine first suspends.
QCoro::Task<> SendToPhoneState::handleDrop(QStringList paths)
{
    // Nobody awaits this task: whatever escapes ends here, as one console line.
    const QPointer<SendToPhoneState> self(this);
    const QString base = baseUrl; // the screen may close while the drop is under way
    // Remembers the path being read, since the handler below lies outside the loop and names it in
    // its message.
    QString current;
    try {
        QStringList found;
        for (const QString &path : paths) {
            current = path;
            // A folder is replaced by its files at its own place: a file, a folder holding two
            // files and another file give four paths, with the folder's two in the middle. An
            // empty folder adds nothing.
            if (QFileInfo(path).isDir())
                found += co_await getFilesInDirectory(path);
            else
                found.append(path);
        }
        QFuture<QStringList> normalizing = QtConcurrent::run(normalizedPaths, found);
        const QStringList normalized = co_await normalizing;
        // Started before the request and awaited after it, so the two overlap. Both only read the
        // same normalized list.
        QFuture<FileList> describing = QtConcurrent::run(describedList, normalized);
        const std::optional<QString> refused = co_await sendFilePathsToServer(base, normalized);
        const FileList collected = co_await describing;
        if (!self || m_closed)
            co_return;
        // On refusal files is left alone, so the screen keeps the count it had before the drop.
        if (refused) {
            // Said on the screen too: otherwise it would count files the phone cannot see.
            showError(tr("Could not offer the files: %1").arg(*refused));
            co_return;
        }
        // Shows the drop at once instead of waiting for a poll; the next successful poll replaces
        // this list if the server's differs.
        files = collected.files;
        emit changed();
        console::print(collected.line);
    } catch (const std::exception &error) {
        console::reportUnhandled(error);
        // The console gets the error in any case, the banner only while the screen is still open.
        if (self && !self->m_closed)
            showError(tr("Could not read the folder %1: %2").arg(current, QString::fromUtf8(error.what())));
    }
}

QCoro::Task<QStringList> SendToPhoneState::getFilesInDirectory(QString folder)
{
    co_return co_await platform::filesBelow(folder);
}

// Static with its own copies of the arguments, so nothing here reads the state after a suspension;
// baseUrl is the parameter, not the member. An empty result means success, and a value is the
// reason to show the user.
QCoro::Task<std::optional<QString>> SendToPhoneState::sendFilePathsToServer(QString baseUrl,
                                                                            QStringList paths)
{
    QNetworkRequest request = requestFor(baseUrl + QLatin1String(protocol::api::uploadFilesRoute));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    QFuture<QByteArray> encoding = QtConcurrent::run(registrationBody, paths);
    const QByteArray bytes = co_await encoding;
    const Reply reply = co_await finish(network().post(request, bytes));
    if (reply.status == 200) {
        console::print(QStringLiteral("✅ File paths sent successfully"));
        co_return std::nullopt;
    }
    if (reply.status != 0) {
        console::print(QStringLiteral("❌ Failed to send file paths: ") + QString::number(reply.status));
        co_return tr("sharing answered with error %1").arg(reply.status);
    }
    console::print(QStringLiteral("❌ Error sending file paths: ") + reply.error);
    co_return reply.error;
}

void SendToPhoneState::showError(const QString &message)
{
    // Without a notifier no banner appears; the callers have already written the failure to the
    // console.
    if (m_notifier)
        m_notifier->showError(message);
}

} // namespace norva
