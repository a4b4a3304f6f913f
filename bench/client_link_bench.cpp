// Messages per second and round-trip latency of the client link against a Socket.IO server that echoes the
// event "echo" (tests/conformance/client/reference_server.js). Prints figures only; run it through
// bench/run_client_bench.sh.
//
//   bench_client_link --url http://127.0.0.1:PORT [--round-trips N] [--messages N] [--payload-bytes N]
#include "socketio/socketio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace norva::sio;

namespace {

// Blocks in the event loop, as the application does, until wake() finds done() true; false after timeoutMs.
class Waiter
{
public:
    // Runs a nested event loop that ends on the timer or on wake(), whichever comes first. There
    // is one m_done and one loop, so waits must follow one another, not nest.
    bool wait(std::function<bool()> done, int timeoutMs)
    {
        // A condition met before the wait has no wake() left to come; without this check the loop
        // would sit out the whole timeout.
        if (done()) {
            return true;
        }
        m_done = std::move(done);
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        m_loop.exec();
        // The loop also ends on a timeout, so the condition is asked once more; an event that
        // arrived just at the deadline still counts as success.
        const bool result = m_done();
        // The callers' lambdas hold references to their local variables, so the condition must not
        // outlive the wait.
        m_done = nullptr;
        return result;
    }
    // Called from the socket handlers at any time; between waits m_done is empty and the call does
    // nothing.
    void wake()
    {
        if (m_done && m_done()) {
            m_loop.quit();
        }
    }

private:
    QEventLoop m_loop;
    std::function<bool()> m_done;
};

double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const auto index = std::min(sorted.size() - 1, size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[index];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("url"), QStringLiteral("server address"), QStringLiteral("url")},
                       {QStringLiteral("round-trips"), QStringLiteral("sequential echoes"),
                        QStringLiteral("n"), QStringLiteral("2000")},
                       {QStringLiteral("messages"), QStringLiteral("pipelined echoes"), QStringLiteral("n"),
                        QStringLiteral("20000")},
                       {QStringLiteral("payload-bytes"), QStringLiteral("text per message"),
                        QStringLiteral("n"), QStringLiteral("64")}});
    parser.process(app);
    // toInt() gives 0 for text that is not a number, which becomes 1 here; at least one sample
    // keeps percentile() valid.
    const int roundTrips = std::max(1, parser.value(QStringLiteral("round-trips")).toInt());
    const int messages = std::max(1, parser.value(QStringLiteral("messages")).toInt());
    const int payloadBytes = std::max(0, parser.value(QStringLiteral("payload-bytes")).toInt());
    const QString payload(payloadBytes, QLatin1Char('x'));

    ClientOptions options;
    options.transports = {QStringLiteral("websocket")};
    // The connection waits for open(), so both handlers are in place before the first event can
    // arrive.
    options.autoConnect = false;
    Socket *socket = io(parser.value(QStringLiteral("url")), options);
    if (!socket) {
        std::fprintf(stderr, "unusable --url\n");
        return 2;
    }
    qint64 echoes = 0;
    Waiter waiter;
    socket->on(QStringLiteral("connect"), [&waiter](const QJsonArray &) { waiter.wake(); });
    socket->on(QStringLiteral("echo"), [&](const QJsonArray &) {
        ++echoes;
        waiter.wake();
    });
    socket->open();
    if (!waiter.wait([socket] { return socket->isConnected(); }, 10000)) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }

    // Latency: one message in flight at a time.
    std::vector<double> latenciesMs;
    latenciesMs.reserve(size_t(roundTrips));
    QElapsedTimer clock;
    for (int i = 0; i < roundTrips; ++i) {
        // Taken before sending, so the wait is for this message's own echo on top of those already
        // counted.
        const qint64 target = echoes + 1;
        clock.start();
        socket->emitEvent(QStringLiteral("echo"), {payload});
        if (!waiter.wait([&] { return echoes >= target; }, 10000)) {
            std::fprintf(stderr, "echo lost\n");
            return 1;
        }
        latenciesMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }

    // Throughput: everything sent at once, timed until the last echo is back.
    const qint64 target = echoes + messages;
    // Started before the first send, so the time to queue the messages is part of the throughput.
    clock.start();
    for (int i = 0; i < messages; ++i) {
        socket->emitEvent(QStringLiteral("echo"), {payload});
    }
    if (!waiter.wait([&] { return echoes >= target; }, 120000)) {
        std::fprintf(stderr, "echoes lost\n");
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("payload: %d bytes of text per message\n", payloadBytes);
    std::printf("round-trip latency (%d sequential echoes): p50 %.3f ms, p99 %.3f ms\n", roundTrips,
                percentile(latenciesMs, 0.50), percentile(latenciesMs, 0.99));
    // Each message travels out and back once, so one rate holds for both directions: 20000 echoes
    // in 0.5 s print as 40000.
    std::printf("throughput (%d pipelined echoes): %.0f messages/s each way\n", messages, messages / seconds);
    return 0;
}
