// A large drop on the send-to-phone state, against the real companion server: 100,000 files in 1,000
// folders (and the same with long non-ASCII names). Prints, to stderr:
//   - the walk alone against `find -L DIR -type f` on the same warm tree (the best of seven alternating runs);
//   - walk plus registration, and the registration's share;
//   - the longest stall of the UI thread (a 5 ms heartbeat's largest gap) during the drop and during ten
//     polls that each bring the whole list back;
//   - resident memory after the drop and the ten polls against before the drop.
// The console lines go to stdout as in the app: run it as  build/bin/bench_send_to_phone > /dev/null
#include "companion_server.h"
#include "platform/file_walk.h"
#include "tools/send_to_phone/send_to_phone_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace norva;

namespace {

void makeTree(const QString &root, const QString &stem)
{
    if (QFileInfo::exists(root + QStringLiteral("/done")))
        return;
    QDir().mkpath(root);
    for (int folder = 0; folder < 1000; ++folder) {
        const QString dir =
            root + QStringLiteral("/%1 folder %2").arg(stem).arg(folder, 4, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int file = 0; file < 100; ++file)
            QFile(dir + QStringLiteral("/%1 %2.txt").arg(stem).arg(file, 3, 10, QLatin1Char('0')))
                .open(QIODevice::WriteOnly);
    }
    QFile(root + QStringLiteral("/done")).open(QIODevice::WriteOnly);
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const auto match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toDouble() / 1024.0;
}

// The largest gap between the beats of a 5 ms timer on the UI thread while it runs.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// One timed run of each; the caller alternates them and keeps the best of several, so a burst of other
// work on this shared machine does not land on one side only.
double findMs(const QString &dir)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {QStringLiteral("-L"), dir, QStringLiteral("-type"), QStringLiteral("f")});
    find.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

double walkMs(const QString &dir, qsizetype *count)
{
    QElapsedTimer clock;
    clock.start();
    *count = QCoro::waitFor(platform::filesBelow(dir)).size();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CompanionServer server;
    const QString port = server.start();
    if (port.isEmpty()) {
        std::fprintf(stderr, "server.exe did not start\n");
        return 1;
    }

    const QString base = QDir::tempPath() + QStringLiteral("/norva-drop-bench");
    std::fprintf(stderr, "send to phone: 100,000 files in 1,000 folders, server.exe on loopback\n");
    for (const auto &[label, stem] :
         {std::pair{"ASCII names", QStringLiteral("file")},
          std::pair{"long non-ASCII names",
                    QStringLiteral("Überweisung für das Jahr – ファイル 多字节 ünïcødé")}}) {
        const QString tree =
            base + QLatin1Char('/') +
            (stem.startsWith(QLatin1String("file")) ? QStringLiteral("ascii") : QStringLiteral("utf8"));
        makeTree(tree, stem);
        qsizetype count = 0;
        double walk = 1e9;
        double find = 1e9;
        for (int round = 0; round < 7; ++round) {
            walk = std::min(walk, walkMs(tree, &count));
            find = std::min(find, findMs(tree));
        }

        SendToPhoneState state;
        state.baseUrl = QStringLiteral("http://127.0.0.1:") + port;
        QCoro::waitFor(state.deleteFileFromServer());
        const double before = residentMiB();
        Heartbeat heartbeat;
        heartbeat.start();
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(state.handleDrop({tree}));
        const double drop = clock.nsecsElapsed() / 1e6;
        const qint64 dropStall = heartbeat.stop();

        heartbeat.start();
        clock.restart();
        for (int poll = 0; poll < 10; ++poll)
            QCoro::waitFor(state.fetchFilesFromServer());
        const double polls = clock.nsecsElapsed() / 1e6;
        const qint64 pollStall = heartbeat.stop();
        const double after = residentMiB();

        std::fprintf(stderr, "  %s (%lld files)\n", label, static_cast<long long>(count));
        std::fprintf(stderr, "    walk alone %8.1f ms   find -L %8.1f ms   ratio %.2f\n", walk, find,
                     walk / find);
        std::fprintf(
            stderr,
            "    drop: walk + registration %8.1f ms (registration about %.1f ms); %lld files offered\n", drop,
            drop - walk, static_cast<long long>(state.files.size()));
        std::fprintf(stderr,
                     "    longest UI stall: during the drop %lld ms, during 10 polls %lld ms (10 polls took "
                     "%.0f ms)\n",
                     static_cast<long long>(dropStall), static_cast<long long>(pollStall), polls);
        std::fprintf(
            stderr,
            "    resident memory: before the drop %.1f MiB, after the drop and 10 polls %.1f MiB (%.2fx)\n",
            before, after, after / before);
    }
    return 0;
}
