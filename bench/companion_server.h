// The companion server beside the benchmark program, on a free loopback port, for as long as it lives.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

class CompanionServer
{
public:
    ~CompanionServer()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

    // Starts server.exe and reads the port from its "listening on ADDR:PORT" line; empty when it failed.
    QString start()
    {
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/server.exe"),
                        {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                         QStringLiteral("0")});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000))
            return {};
        return QRegularExpression(QStringLiteral(":(\\d+)$"))
            .match(QString::fromUtf8(m_process.readLine()).trimmed())
            .captured(1);
    }

private:
    QProcess m_process;
};
