// The output of `ipconfig`, the Windows report of network adapters, on every system.
#pragma once

#include <QList>
#include <QString>

#include <QCoroTask>

namespace norva::platform {

// Windows: `cmd.exe /c ipconfig`, decoded from the console code page. Elsewhere: the same English
// report built from the host's interfaces and routing table. Either way the work runs off the UI
// thread. Throws when the command cannot run or does not finish in time.
QCoro::Task<QString> ipconfigOutput();

struct AdapterInfo
{
    QString name;
    bool up = false;
    QStringList ipv4Addresses;
    QStringList subnetMasks;
    QString defaultGateway; // empty when no default route leaves through this adapter
};

// The report `ipconfig` would print for these adapters (CR LF line ends, as on Windows).
QString formatIpconfig(const QList<AdapterInfo> &adapters);

#ifndef Q_OS_WIN
// The host's network adapters, loopback left out, in the kernel's order, with their default gateways.
QList<AdapterInfo> hostAdapters();
#endif

// Default gateways by interface name, read from a Linux /proc/net/route table.
QList<QPair<QString, QString>> defaultGatewaysFromRouteTable(const QString &table);

} // namespace norva::platform
