// Starts one of our server executables on a free loopback port for a test and stops it afterwards.
#pragma once

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class ServerProcess
{
public:
    explicit ServerProcess(QString program = QStringLiteral("server.exe")) : program(std::move(program)) {}
    ~ServerProcess() { stop(); }

    // NORVA_SERVER_EXE names another server.exe to test (the Windows build), and NORVA_SERVER_RUNNER the
    // program that runs it (wine64); the suites are the same for both builds.
    static QString binary(const QString &name)
    {
        const QString other = qEnvironmentVariable("NORVA_SERVER_EXE");
        if (name == QLatin1String("server.exe") && !other.isEmpty())
            return other;
        return QDir(QStringLiteral(NORVA_BIN_DIR)).filePath(name);
    }
    static QString runner() { return qEnvironmentVariable("NORVA_SERVER_RUNNER"); }
    static bool underWine() { return runner().contains(QLatin1String("wine")); }

    // A path of this machine as the server under test names it: Windows programs under wine see the
    // machine's root as drive Z:, with backslashes.
    static QString serverPath(const QString &path)
    {
        if (!underWine())
            return path;
        return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    // Starts the program and waits for its "listening on ADDR:PORT" line; false with `error` set otherwise.
    bool start(const QStringList &args = {QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0")})
    {
        QStringList through = wrapper;
        if (program == QLatin1String("server.exe") && !runner().isEmpty())
            through << runner();
        if (through.isEmpty()) {
            process.setProgram(binary(program));
            process.setArguments(args);
        } else {
            process.setProgram(through.first());
            process.setArguments(through.mid(1) + QStringList{binary(program)} + args);
        }
        process.start();
        if (!process.waitForStarted(10000)) {
            error = process.errorString();
            return false;
        }
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000)) {
                error = QStringLiteral("no first line; stderr: ") +
                        QString::fromUtf8(process.readAllStandardError());
                return false;
            }
        }
        firstLine = QString::fromUtf8(process.readLine()).trimmed();
        const auto match = QRegularExpression(QStringLiteral("^listening on (.+):(\\d+)$")).match(firstLine);
        if (!match.hasMatch()) {
            error = QStringLiteral("unexpected first line: ") + firstLine;
            return false;
        }
        host = match.captured(1);
        port = match.captured(2).toUShort();
        return port != 0;
    }

    bool running() const { return process.state() == QProcess::Running; }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Runs the program through another one, e.g. {"prlimit", "--nofile=64:64"}.
    QStringList wrapper;
    QString program;
    QProcess process;
    QString firstLine;
    QString host;
    quint16 port = 0;
    QString error;
};

// Runs one script of tests/conformance/server with the reference peers; returns its one JSON line.
inline QByteArray runConformanceScript(const QString &script, const QStringList &args, QString *problem,
                                       int timeoutMs = 60000)
{
    QProcess node;
    node.setWorkingDirectory(QStringLiteral(NORVA_CONFORMANCE_DIR));
    node.setProgram(QStringLiteral(NORVA_NODE_EXECUTABLE));
    node.setArguments(QStringList{QStringLiteral("server/") + script} + args);
    node.start();
    if (!node.waitForFinished(timeoutMs)) {
        node.kill();
        node.waitForFinished();
        *problem = script + QStringLiteral(" did not finish");
        return {};
    }
    const QByteArray out = node.readAllStandardOutput().trimmed();
    if (node.exitCode() != 0 || out.isEmpty())
        *problem = script + QStringLiteral(" failed: ") + QString::fromUtf8(node.readAllStandardError());
    return out.split('\n').last();
}
