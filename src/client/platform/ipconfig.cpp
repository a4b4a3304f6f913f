/*
 * Produces the adapter report by running the real command on Windows or, elsewhere, by collecting
 * the interfaces and default routes on a worker thread and printing them in the same layout.
 * Collecting fills AdapterInfo values and joins routes to interfaces by name; formatting works on
 * those values alone and does not ask the system. The labels "IPv4 Address" and "Default Gateway"
 * are also what ipconfigShowsNetwork searches for, so they must stay the same in both places.
 */
#include "platform/ipconfig.h"

#include "platform/processes.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QtConcurrent>
#include <QtEndian>

#include <QCoroFuture>

namespace norva::platform {
namespace {

// Every entry puts its colon in the same column. "IPv4 Address" with its indent is 15 characters
// long, so 23 are added to reach 38; a label longer than 35 would be cut.
QString entry(const char *label, const QString &value)
{
    // ipconfig pads labels with ". " to a fixed column before " : ".
    QString line = QStringLiteral("   ") + QLatin1String(label);
    while (line.size() < 38)
        line += line.size() % 2 ? QLatin1Char(' ') : QLatin1Char('.');
    return line.left(38) + QStringLiteral(" : ") + value;
}

#ifndef Q_OS_WIN
QList<AdapterInfo> hostAdapters()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    QList<QPair<QString, QString>> gateways;
    // When the table cannot be opened the list stays empty, and the adapters are still reported,
    // each without a gateway.
    if (routes.open(QIODevice::ReadOnly))
        gateways = defaultGatewaysFromRouteTable(QString::fromLatin1(routes.readAll()));

    QList<AdapterInfo> adapters;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        AdapterInfo adapter;
        adapter.name = iface.humanReadableName();
        // An interface that is switched on but has no link, such as one with its cable unplugged,
        // is up but not running, and is reported as disconnected.
        adapter.up = iface.flags().testFlag(QNetworkInterface::IsUp) &&
                     iface.flags().testFlag(QNetworkInterface::IsRunning);
        for (const QNetworkAddressEntry &address : iface.addressEntries()) {
            if (address.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            // Address and mask are added together, so the same index in both lists belongs to one
            // address; formatIpconfig pairs them that way.
            adapter.ipv4Addresses << address.ip().toString();
            adapter.subnetMasks << address.netmask().toString();
        }
        for (const auto &[name, gateway] : gateways) {
            // The route table uses system names, hence name() and not the readable name shown in
            // the report. The first default route of an interface wins, and later ones are
            // ignored.
            if (name == iface.name()) {
                adapter.defaultGateway = gateway;
                break;
            }
        }
        adapters << adapter;
    }
    return adapters;
}

QString hostReport()
{
    return formatIpconfig(hostAdapters());
}
#endif

} // namespace

QCoro::Task<QString> ipconfigOutput()
{
#ifdef Q_OS_WIN
    const QStringList arguments{QStringLiteral("/c"), QStringLiteral("ipconfig")};
    const QString shell = QStringLiteral("cmd.exe");
    const CommandResult result = co_await runToEnd(shell, arguments);
    co_return decodeConsoleOutput(result.standardOutput);
#else
    // Listing interfaces and reading the routing table can stall: off the UI thread.
    QFuture<QString> reading = QtConcurrent::run(hostReport);
    co_return co_await reading;
#endif
}

QString formatIpconfig(const QList<AdapterInfo> &adapters)
{
    const QString crlf = QStringLiteral("\r\n");
    QString out = crlf + QStringLiteral("Windows IP Configuration") + crlf + crlf;
    for (const AdapterInfo &adapter : adapters) {
        out += crlf + QStringLiteral("Ethernet adapter ") + adapter.name + QStringLiteral(":") + crlf + crlf;
        if (!adapter.up) {
            out += entry("Media State", QStringLiteral("Media disconnected")) + crlf;
            out += entry("Connection-specific DNS Suffix", {}) + crlf;
            continue;
        }
        out += entry("Connection-specific DNS Suffix", {}) + crlf;
        for (qsizetype i = 0; i < adapter.ipv4Addresses.size(); ++i) {
            out += entry("IPv4 Address", adapter.ipv4Addresses[i]) + crlf;
            // value(i) gives an empty string when there are fewer masks than addresses, where
            // operator[] would read out of range.
            out += entry("Subnet Mask", adapter.subnetMasks.value(i)) + crlf;
        }
        // Printed even without a gateway; the line then holds no digits, so the network check does
        // not take it for a connection.
        out += entry("Default Gateway", adapter.defaultGateway) + crlf;
    }
    return out;
}

QList<QPair<QString, QString>> defaultGatewaysFromRouteTable(const QString &table)
{
    // Iface Destination Gateway Flags ...: addresses are the network-order bytes printed as a native
    // integer, so reading them back big-endian gives the address; RTF_UP|RTF_GATEWAY = 0x3.
    QList<QPair<QString, QString>> gateways;
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Starts at 1 because the first line holds the column titles. A table with no more than that
    // line gives an empty list.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields =
            lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // An all-zero destination is the default route; rows too short to hold the flags are
        // skipped as well.
        if (fields.size() < 4 || fields[1] != QLatin1String("00000000"))
            continue;
        bool ok = false;
        const quint32 flags = fields[3].toUInt(&ok, 16);
        if (!ok || (flags & 0x3) != 0x3)
            continue;
        const quint32 gateway = fields[2].toUInt(&ok, 16);
        if (!ok)
            continue;
        gateways.append({fields[0], QHostAddress(qFromBigEndian(gateway)).toString()});
    }
    return gateways;
}

} // namespace norva::platform
