/*
 * Decides from the text of an ipconfig report whether some adapter has both an IPv4 address and an
 * IPv4 gateway. The text is cut into blocks at empty lines, and each block is tested alone, first
 * on the gateway's own line and then on the address lines below it. The first block that passes
 * ends the search; an empty report gives false.
 */
#include "platform/network_check.h"

#include <QRegularExpression>
#include <QStringList>

namespace norva::platform {
namespace {

// ipconfig puts further gateways of an adapter on the lines right after "Default Gateway",
// each holding only an address. Dual-stack networks list the IPv6 gateway first.
bool continuationLineHasIpv4Gateway(const QString &block)
{
    static const QRegularExpression addressOnly(QStringLiteral("^\\s*[0-9A-Fa-f:.%]+\\s*$"));
    static const QRegularExpression ipv4Only(QStringLiteral("^\\s*\\d+\\.\\d+\\.\\d+\\.\\d+\\s*$"));
    const QStringList lines = block.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("Default Gateway")))
            continue;
        // The first line that is not a bare address ends the run, so an address belonging to a
        // later label is not taken for a gateway.
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            QString line = lines[j];
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (!addressOnly.match(line).hasMatch())
                break;
            if (ipv4Only.match(line).hasMatch())
                return true;
        }
    }
    return false;
}

} // namespace

bool ipconfigShowsNetwork(const QString &output)
{
    static const QRegularExpression blockSeparator(QStringLiteral("\r?\n\r?\n"));
    const QStringList blocks = output.split(blockSeparator);
    for (const QString &block : blocks) {
        if (!block.contains(QLatin1String("IPv4 Address")))
            continue;
        if (!block.contains(QLatin1String("Default Gateway")))
            continue;
        if (block.contains(QLatin1String("VMware")))
            continue;
        const QRegularExpression gateway(QStringLiteral("Default Gateway[^\\d]*(\\d+\\.\\d+\\.\\d+\\.\\d+)"));
        if (gateway.match(block).hasMatch() || continuationLineHasIpv4Gateway(block))
            return true;
    }
    return false;
}

} // namespace norva::platform
