/*
 * Produces the text of the Windows adapter report. On Windows the system's own tool is run;
 * elsewhere a worker thread reads the routing table and the interface list, joins the two by
 * interface name and formats the result. Data flows one way: route rows become name and gateway
 * pairs, these and the interface entries become AdapterInfo values, and those become lines of
 * text. The route parser and the formatter work on their arguments alone. Off Windows, a source
 * that cannot be read leaves its part of the report empty instead of raising an error.
 */
#include "platform/ipconfig.h"

#include "platform/processes.h"

#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent>
#include <QtEndian>

#include <QCoroFuture>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace norva::platform {
namespace {

QString entry(const char *label, const QString &value)
{
    // ipconfig pads labels with ". " to a fixed column before " : ".
    QString line = QStringLiteral("   ") + QLatin1String(label);
    // The column decides the character, a dot on even ones and a space on odd ones, so the dots
    // line up below each other. "Subnet Mask" ends at 14 characters and gets a dot at once; "IPv4
    // Address" ends at 15 and gets a space first.
    while (line.size() < 38)
        line += line.size() % 2 ? QLatin1Char(' ') : QLatin1Char('.');
    return line.left(38) + QStringLiteral(" : ") + value;
}

#ifndef Q_OS_WIN
QString dottedQuad(const sockaddr *address)
{
    char text[INET_ADDRSTRLEN] = {};
    const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
    // The null test must come first: an interface entry may carry no netmask, and the address is
    // only read once the pointer is known to be set.
    if (!address || !inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}
#endif

} // namespace

#ifndef Q_OS_WIN
QList<AdapterInfo> hostAdapters()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    QList<QPair<QString, QString>> gateways;
    // Without a readable table the list stays empty and the adapters are still reported, with
    // blank gateways.
    if (routes.open(QIODevice::ReadOnly))
        gateways = defaultGatewaysFromRouteTable(QString::fromLatin1(routes.readAll()));

    // The kernel's own list, straight from the C library: the start page needs no network stack for it.
    // It gives every interface's link entry first, in the kernel's order, then the addresses.
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    QList<AdapterInfo> adapters;
    // Finds the adapter or appends it, so one interface's link entry and addresses gather in one
    // record, placed where the name first appeared. The reference points into the list and holds
    // only until the next append, hence a fresh lookup for each entry.
    auto adapterNamed = [&adapters](const QString &name) -> AdapterInfo & {
        for (AdapterInfo &adapter : adapters) {
            if (adapter.name == name)
                return adapter;
        }
        AdapterInfo added;
        added.name = name;
        adapters.append(added);
        return adapters.last();
    };
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_flags & IFF_LOOPBACK)
            continue;
        // An IPv4 address comes under its label, "eth0:1" for an alias: it belongs to "eth0" (no interface
        // name holds a colon).
        const QString name = QString::fromLocal8Bit(entry->ifa_name).section(QLatin1Char(':'), 0, 0);
        AdapterInfo &adapter = adapterNamed(name);
        // Up means both enabled and running: an enabled port with its cable pulled out counts as
        // disconnected.
        adapter.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            adapter.ipv4Addresses << dottedQuad(entry->ifa_addr);
            // Added for each address, even when empty, so that mask i keeps belonging to address
            // i.
            adapter.subnetMasks << dottedQuad(entry->ifa_netmask);
        }
    }
    freeifaddrs(list);
    for (AdapterInfo &adapter : adapters) {
        for (const auto &[name, gateway] : gateways) {
            if (name == adapter.name) {
                adapter.defaultGateway = gateway;
                // The first default route listed for an interface wins; later rows for it are
                // ignored.
                break;
            }
        }
    }
    return adapters;
}
#endif

QCoro::Task<QString> ipconfigOutput()
{
#ifdef Q_OS_WIN
    const QStringList arguments{QStringLiteral("/c"), QStringLiteral("ipconfig")};
    const QString shell = QStringLiteral("cmd.exe");
    const CommandResult result = co_await runToEnd(shell, arguments);
    co_return decodeConsoleOutput(result.standardOutput);
#else
    // Listing interfaces and reading the routing table can stall: off the UI thread.
    QFuture<QString> reading = QtConcurrent::run([] { return formatIpconfig(hostAdapters()); });
    co_return co_await reading;
#endif
}

QString formatIpconfig(const QList<AdapterInfo> &adapters)
{
    const QString crlf = QStringLiteral("\r\n");
    QString out = crlf + QStringLiteral("Windows IP Configuration") + crlf + crlf;
    for (const AdapterInfo &adapter : adapters) {
        out += crlf + QStringLiteral("Ethernet adapter ") + adapter.name + QStringLiteral(":") + crlf + crlf;
        // A disconnected adapter gets these two lines only, so its addresses and gateway never
        // reach the report.
        if (!adapter.up) {
            out += entry("Media State", QStringLiteral("Media disconnected")) + crlf;
            out += entry("Connection-specific DNS Suffix", {}) + crlf;
            continue;
        }
        out += entry("Connection-specific DNS Suffix", {}) + crlf;
        for (qsizetype i = 0; i < adapter.ipv4Addresses.size(); ++i) {
            out += entry("IPv4 Address", adapter.ipv4Addresses[i]) + crlf;
            out += entry("Subnet Mask", adapter.subnetMasks.value(i)) + crlf;
        }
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
    // Row 0 holds the column headings.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields =
            lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Destination 00000000 marks a default route. The size test also protects the reads of
        // fields 2 and 3 below.
        if (fields.size() < 4 || fields[1] != QLatin1String("00000000"))
            continue;
        bool ok = false;
        const quint32 flags = fields[3].toUInt(&ok, 16);
        if (!ok || (flags & 0x3) != 0x3)
            continue;
        const quint32 gateway = fields[2].toUInt(&ok, 16);
        if (!ok)
            continue;
        const quint32 host = qFromBigEndian(gateway);
        gateways.append({fields[0], QStringLiteral("%1.%2.%3.%4")
                                        .arg(host >> 24)
                                        .arg((host >> 16) & 0xff)
                                        .arg((host >> 8) & 0xff)
                                        .arg(host & 0xff)});
    }
    return gateways;
}

} // namespace norva::platform
