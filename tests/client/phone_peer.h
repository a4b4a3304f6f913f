// The phone in tests: the npm socket.io-client (tests/conformance/phone_console.js) connected to our
// companion server, driven line by line.
#pragma once

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

class PhonePeer
{
public:
    ~PhonePeer()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000))
            process.kill();
        process.waitForFinished(2000);
    }

    // Connects to the companion server on `port`; true once the server has accepted it. `pairing`: the
    // server's address, the phone's own and the token, for a phone on another address than loopback.
    bool start(quint16 port, const QStringList &pairing = {})
    {
        process.setWorkingDirectory(QStringLiteral(NORVA_CONFORMANCE_DIR));
        process.start(QStringLiteral(NORVA_NODE_EXECUTABLE),
                      QStringList{QStringLiteral("phone_console.js"), QString::number(port)} + pairing);
        return process.waitForStarted(10000) && waitUntil([this] { return ready; }, 15000);
    }

    // Emits "message" with these arguments.
    void emitMessage(const QJsonArray &args)
    {
        process.write(QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n');
    }

    bool waitForMessages(qsizetype count, int timeoutMs = 10000)
    {
        return waitUntil([this, count] { return messages.size() >= count; }, timeoutMs);
    }

    // The texts of the "message" events received, in order (the first argument of each).
    QStringList texts() const
    {
        QStringList all;
        for (const QJsonArray &args : messages)
            all << args.first().toString();
        return all;
    }

    QList<QJsonArray> messages;
    bool ready = false;
    QProcess process;

private:
    void readLines()
    {
        while (process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
            if (line.value(QLatin1String("ready")).toBool())
                ready = true;
            if (line.contains(QLatin1String("message")))
                messages << line.value(QLatin1String("message")).toArray();
        }
    }

    template <typename Done> bool waitUntil(Done done, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        readLines();
        while (!done() && !deadline.hasExpired()) {
            QTest::qWait(5);
            readLines();
        }
        return done();
    }
};
