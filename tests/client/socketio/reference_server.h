// The npm socket.io@4 reference server, run as a child process for tests of the client link (and of anything
// built on it). It listens on 127.0.0.1 only, on a free port chosen by the system, and reports what it saw
// as JSON objects; see tests/conformance/client/reference_server.js for every report and command.
//
//   ReferenceServer server;
//   QVERIFY(server.start());                        // or start({.pingInterval = 200, .pingTimeout = 100})
//   auto *socket = norva::sio::io(server.url(), options);
//   socket->open();
//   QVERIFY(server.waitFor(u"connect"_s));          // the namespace "/" was accepted
//   QVERIFY(server.waitForEvents(u"message"_s, 2)); // two "message" events received
//   server.events(u"message"_s)[0].args;            // what they carried, in order of arrival
//   server.kill();                                  // a crash: the port goes quiet
//   QVERIFY(server.restart());                      // listening again on the same port
//
// Reports of the kinds "listening", "engine" (an Engine.IO connection; "url" is its request URL), "frame"
// (each Engine.IO packet received, e.g. "40" or "42[...]"), "ping", "pong", "connect" ("sid" is the
// namespace sid, "engineSid" the Engine.IO one), "refused", "event", "disconnect", "engine-close".
// Reports accumulate across restarts until clearReports(). All waiting runs the event loop.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <optional>

struct ReferenceServerOptions
{
    int pingInterval = 25000; // ms, the server's heartbeat period
    int pingTimeout = 20000;  // ms
    bool refuse = false;      // refuse the namespace with Error("Not authorized") (see setRefuse())
    bool quiet = false;       // never send heartbeats (see goQuiet())
    bool reportEvents = true; // false: no "event" and "frame" reports for messages (for benchmarks)
};

class ReferenceServer : public QObject
{
    Q_OBJECT

public:
    using Options = ReferenceServerOptions;

    struct Event
    {
        QString sid; // namespace sid of the sender
        QString engineSid;
        QString name;
        QJsonArray args;
        int seq = 0; // order of arrival over the server's life, from 1
    };

    explicit ReferenceServer(QObject *parent = nullptr);
    ~ReferenceServer() override; // kills the server

    // Starts the server on a free port; true once it listens.
    bool start(const Options &options = {}, int timeoutMs = 15000);
    // Starts it again on the same port with the same options, after kill().
    bool restart(int timeoutMs = 15000);
    // Kills the process at once (SIGKILL), as a crash would, and waits for it to be gone.
    void kill();
    // Suspends (SIGSTOP) and resumes (SIGCONT) the process: a peer that keeps its connections open but says
    // nothing. Unix only.
    void freeze();
    void resume();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString url() const;

    // Sends one command line (see the script) and waits until the server has carried it out.
    bool command(const QString &line, int timeoutMs = 5000);
    bool endNamespace() { return command(QStringLiteral("end")); }    // socket.disconnect(true)
    bool setRefuse(bool refuse);                                      // for new namespace requests
    bool goQuiet() { return command(QStringLiteral("quiet")); }       // stop all heartbeats
    bool emitToClients(const QString &event, const QJsonArray &args); // io.emit(event, ...args)
    bool sendRawFrame(const QString &frame) { return command(QStringLiteral("raw ") + frame); }

    QList<QJsonObject> reports(const QString &type = {}) const;
    qsizetype count(const QString &type) const { return reports(type).size(); }
    // Events received (all, or those named name), in order of arrival.
    QList<Event> events(const QString &name = {}) const;
    void clearReports() { m_reports.clear(); }

    // Waits until a report of type exists (already or newly) whose fields include every field of match.
    std::optional<QJsonObject> waitFor(const QString &type, const QJsonObject &match = {},
                                       int timeoutMs = 10000);
    // Waits until there are at least n reports of type.
    bool waitForCount(const QString &type, qsizetype n, int timeoutMs = 10000);
    // Waits until at least n events named name have arrived.
    bool waitForEvents(const QString &name, qsizetype n, int timeoutMs = 10000);

Q_SIGNALS:
    void reported(const QJsonObject &report);

private:
    bool launch(quint16 port, int timeoutMs);
    void readReports();
    // Runs the event loop until done() holds or timeoutMs passes; returns done().
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);

    Options m_options;
    QProcess *m_process = nullptr;
    quint16 m_port = 0;
    QList<QJsonObject> m_reports;
    int m_commandsDone = 0;
};
