/*
 * Runs the Node reference server as a child process and turns its standard output, one JSON object
 * per line, into a growing list of reports. Commands go the other way through standard input, and
 * a report of type "done" marks one as carried out. The waiting methods test a condition over this
 * state in waitUntil(), whose nested event loop lets readReports() add to it. start() stores the
 * options and learns the port; restart() reuses both.
 */
#include "reference_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {
QString scriptPath()
{
    return QDir(QStringLiteral(NORVA_CONFORMANCE_DIR)).filePath(QStringLiteral("client/reference_server.js"));
}
} // namespace

ReferenceServer::ReferenceServer(QObject *parent) : QObject(parent) {}

ReferenceServer::~ReferenceServer()
{
    kill();
}

bool ReferenceServer::start(const Options &options, int timeoutMs)
{
    m_options = options;
    // Port 0 lets the system choose; launch() then learns the real port from the "listening"
    // report.
    return launch(0, timeoutMs);
}

bool ReferenceServer::restart(int timeoutMs)
{
    kill();
    return launch(m_port, timeoutMs);
}

bool ReferenceServer::launch(quint16 port, int timeoutMs)
{
    // Does nothing when no process exists; otherwise the old one goes first, so a second start()
    // replaces the server.
    kill();
    QStringList arguments{scriptPath(),
                          QStringLiteral("--port"),
                          QString::number(port),
                          QStringLiteral("--ping-interval"),
                          QString::number(m_options.pingInterval),
                          QStringLiteral("--ping-timeout"),
                          QString::number(m_options.pingTimeout)};
    if (m_options.refuse) {
        arguments << QStringLiteral("--refuse");
    }
    if (m_options.quiet) {
        arguments << QStringLiteral("--quiet");
    }
    if (!m_options.reportEvents) {
        arguments << QStringLiteral("--no-report-events");
    }
    m_process = new QProcess(this);
    // Only standard output is parsed as reports; the script's error output goes straight to the
    // test's own.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ReferenceServer::readReports);
    // Reports outlive a restart, so an old "listening" must not count as the new one. After one
    // earlier start this is 1, and the wait below needs a second.
    const qsizetype before = count(QStringLiteral("listening"));
    m_process->start(QStringLiteral(NORVA_NODE_EXECUTABLE), arguments);
    if (!m_process->waitForStarted(timeoutMs)) {
        qWarning("reference server: node did not start: %s", qPrintable(m_process->errorString()));
        kill();
        return false;
    }
    if (!waitForCount(QStringLiteral("listening"), before + 1, timeoutMs)) {
        qWarning("reference server: not listening on port %u", port);
        kill();
        return false;
    }
    m_port = quint16(reports(QStringLiteral("listening")).last().value(QLatin1String("port")).toInt());
    return true;
}

void ReferenceServer::kill()
{
    if (!m_process) {
        return;
    }
    resume(); // a stopped process would take its SIGKILL only once continued on some systems
    m_process->kill();
    m_process->waitForFinished(5000);
    // Collects what the process wrote before it died. This has to happen while m_process is still
    // set, since readReports() returns at once without it.
    readReports();
    // The object lives on until the event loop deletes it; once disconnected, it can no longer
    // trigger readReports() for its successor.
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
}

void ReferenceServer::freeze()
{
#ifdef Q_OS_UNIX
    if (isRunning()) {
        ::kill(pid_t(m_process->processId()), SIGSTOP);
    }
#endif
}

void ReferenceServer::resume()
{
#ifdef Q_OS_UNIX
    if (isRunning()) {
        ::kill(pid_t(m_process->processId()), SIGCONT);
    }
#endif
}

bool ReferenceServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString ReferenceServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool ReferenceServer::command(const QString &line, int timeoutMs)
{
    if (!isRunning()) {
        return false;
    }
    // The counter is not reset by a restart, so the target is relative: with 3 commands done so
    // far, this one waits for the 4th.
    const int target = m_commandsDone + 1;
    m_process->write(line.toUtf8() + '\n');
    return waitUntil([&] { return m_commandsDone >= target; }, timeoutMs);
}

bool ReferenceServer::setRefuse(bool refuse)
{
    m_options.refuse = refuse; // a restart keeps the latest choice
    return command(refuse ? QStringLiteral("refuse on") : QStringLiteral("refuse off"));
}

bool ReferenceServer::emitToClients(const QString &event, const QJsonArray &args)
{
    // Compact JSON has no line breaks, which matters because a newline ends the command.
    return command(QStringLiteral("emit ") + event + QLatin1Char(' ') +
                   QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
}

QList<QJsonObject> ReferenceServer::reports(const QString &type) const
{
    if (type.isEmpty()) {
        return m_reports;
    }
    QList<QJsonObject> result;
    for (const QJsonObject &report : m_reports) {
        if (report.value(QLatin1String("type")).toString() == type) {
            result.append(report);
        }
    }
    return result;
}

QList<ReferenceServer::Event> ReferenceServer::events(const QString &name) const
{
    QList<Event> result;
    for (const QJsonObject &report : reports(QStringLiteral("event"))) {
        Event event{report.value(QLatin1String("sid")).toString(),
                    report.value(QLatin1String("engineSid")).toString(),
                    report.value(QLatin1String("name")).toString(),
                    report.value(QLatin1String("args")).toArray(),
                    report.value(QLatin1String("seq")).toInt()};
        if (name.isEmpty() || event.name == name) {
            result.append(event);
        }
    }
    return result;
}

// Reports already received count too, and the earliest match wins. Fields that `match` does not
// name are ignored, so an empty `match` accepts the first report of the type.
std::optional<QJsonObject> ReferenceServer::waitFor(const QString &type, const QJsonObject &match,
                                                    int timeoutMs)
{
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (const QJsonObject &report : reports(type)) {
                bool matches = true;
                for (auto it = match.begin(); it != match.end() && matches; ++it) {
                    matches = report.value(it.key()) == it.value();
                }
                if (matches) {
                    found = report;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool ReferenceServer::waitForCount(const QString &type, qsizetype n, int timeoutMs)
{
    return waitUntil([&] { return count(type) >= n; }, timeoutMs);
}

bool ReferenceServer::waitForEvents(const QString &name, qsizetype n, int timeoutMs)
{
    return waitUntil([&] { return events(name).size() >= n; }, timeoutMs);
}

void ReferenceServer::readReports()
{
    if (!m_process) {
        return;
    }
    // A line that has only partly arrived stays in the process's buffer until the rest comes.
    while (m_process->canReadLine()) {
        const QByteArray line = m_process->readLine().trimmed();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("reference server: unreadable report %s", line.constData());
            continue;
        }
        const QJsonObject report = document.object();
        if (report.value(QLatin1String("type")).toString() == QLatin1String("done")) {
            // Counted before reported() goes out, so whatever that signal wakes already sees the
            // new total.
            ++m_commandsDone;
        }
        m_reports.append(report);
        Q_EMIT reported(report);
    }
}

bool ReferenceServer::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QEventLoop loop;
        QTimer tick;
        tick.setSingleShot(true);
        connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &ReferenceServer::reported, &loop, &QEventLoop::quit);
        // A report ends the loop early; the tick makes sure that the deadline is noticed when none
        // comes. With 120 ms left and no reports, the loop runs for about 50, 50 and 20 ms.
        tick.start(int(std::min<qint64>(deadline.remainingTime(), 50)));
        loop.exec();
    }
    return true;
}
