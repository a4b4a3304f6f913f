#include "platform/console.h"

#include <cstdio>

namespace norva::console {
namespace {

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

} // namespace

void print(const QString &line)
{
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void setSink(Sink sink)
{
    currentSink() = std::move(sink);
}

void reportUnhandled(const QString &description)
{
    print(QStringLiteral("Unhandled exception: ") + description);
}

void reportUnhandled(const std::exception &error)
{
    reportUnhandled(QString::fromUtf8(error.what()));
}

void reportUnhandledUnknown()
{
    print(QStringLiteral("Unhandled exception: unknown error"));
}

} // namespace norva::console
