/*
 * Checks how a PC is judged to be on a network from the text of an ipconfig report. Hand-written
 * reports go straight into ipconfigShowsNetwork, while adapter records first go through
 * formatIpconfig and are then read by that same function, so writer and reader are held to one
 * format. A sample route table covers the lookup of default gateways. The last two tests read the
 * real host: its adapters are compared with Qt's list, and its report with the kernel's default
 * route. Both are skipped on Windows.
 */
#include "platform/ipconfig.h"
#include "platform/network_check.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTest>

using namespace norva;

namespace {

// An adapter's details as ipconfig prints them (CR LF line ends).
QString details(const QStringList &lines)
{
    // Each line gets the three-space indent and its own CR LF, but no empty line closes the block.
    // A case that needs two blocks adds another CR LF itself.
    QString block;
    for (const QString &line : lines)
        block += QStringLiteral("   ") + line + QStringLiteral("\r\n");
    return block;
}

const QString header = QStringLiteral("\r\nWindows IP Configuration\r\n\r\n\r\n");
// An empty line parts this title from the details that follow. The VMware cases below end their
// title with a single CR LF instead, so that title and details stay together.
const QString ethernet = QStringLiteral("Ethernet adapter Ethernet:\r\n\r\n");
const QString ipv4 = QStringLiteral("IPv4 Address. . . . . . . . . . . : 192.168.1.23");
const QString mask = QStringLiteral("Subnet Mask . . . . . . . . . . . : 255.255.255.0");
QString gateway(const QString &value)
{
    // An empty value keeps the label and its colon, as for an adapter that has no gateway.
    return QStringLiteral("Default Gateway . . . . . . . . . : ") + value;
}
// Carries no label, so the address after it reads as one more value of the entry above.
const QString continuation = QStringLiteral("                                       ");

} // namespace

class TestNetworkCheck : public QObject
{
    Q_OBJECT
private slots:
    // Each row is one report and the verdict expected for it. A network needs an IPv4 address and
    // an IPv4 gateway within the same block.
    void decision_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("expected");

        const QString good = details({ipv4, mask, gateway(QStringLiteral("192.168.1.1"))});
        QTest::newRow("gateway 192.168.1.1") << header + ethernet + good << true;
        QTest::newRow("empty gateway, nothing after")
            << header + ethernet + details({ipv4, mask, gateway({})}) << false;
        QTest::newRow("empty gateway, address on the next line")
            << header + ethernet +
                   details({ipv4, mask, gateway({}), continuation + QStringLiteral("10.0.0.1")})
            << true;
        // The value beside the label is IPv6, so the search has to go on to the unlabelled line
        // below it.
        QTest::newRow("dual stack: IPv6 gateway first, IPv4 on the next line")
            << header + ethernet +
                   details({ipv4, mask, gateway(QStringLiteral("fe80::1%12")),
                            continuation + QStringLiteral("192.168.1.1")})
            << true;
        QTest::newRow("dual stack, IPv4 after two IPv6 gateways")
            << header + ethernet +
                   details({ipv4, mask, gateway(QStringLiteral("fe80::1%12")),
                            continuation + QStringLiteral("2001:db8::1"),
                            continuation + QStringLiteral("10.1.1.1")})
            << true;
        QTest::newRow("IPv6 gateways only") << header + ethernet +
                                                   details({ipv4, mask, gateway(QStringLiteral("fe80::1%12")),
                                                            continuation + QStringLiteral("2001:db8::1")})
                                            << false;
        // The only IPv4 address after the gateway stands on a line with its own label, where the
        // gateway's values have ended. Reading on regardless would turn this into true.
        QTest::newRow("IPv6 gateway, a later entry's IPv4 is no gateway")
            << header + ethernet +
                   details({ipv4, mask, gateway(QStringLiteral("fe80::1%12")),
                            QStringLiteral("DHCP Server . . . . . . . . . . . : 192.168.1.1")})
            << false;
        // Address and gateway are both present, so only the adapter's name can make this false.
        // The next row has the same details under a lower-case name and passes: the match is
        // case-sensitive.
        QTest::newRow("VMware block skipped")
            << header + QStringLiteral("Ethernet adapter VMware Network Adapter VMnet8:\r\n") +
                   details({ipv4, gateway(QStringLiteral("192.168.1.1"))})
            << false;
        QTest::newRow("vmware in lower case is not skipped")
            << header + QStringLiteral("Ethernet adapter vmware:\r\n") +
                   details({ipv4, gateway(QStringLiteral("192.168.1.1"))})
            << true;
        QTest::newRow("gateway without IPv4 address")
            << header + ethernet + details({gateway(QStringLiteral("192.168.1.1"))}) << false;
        QTest::newRow("IPv4 address without gateway") << header + ethernet + details({ipv4, mask}) << false;
        // One passing block is enough, wherever it stands: here the failing block comes last, in
        // the next row first.
        QTest::newRow("passing block then failing block")
            << header + ethernet + good + QStringLiteral("\r\n") + ethernet + details({ipv4, gateway({})})
            << true;
        QTest::newRow("failing blocks then passing block")
            << header + ethernet + details({ipv4, gateway({})}) + QStringLiteral("\r\n") +
                   QStringLiteral("Wireless LAN adapter Wi-Fi:\r\n\r\n") + good
            << true;
        QTest::newRow("gateway 0.0.0.0") << details({ipv4, gateway(QStringLiteral("0.0.0.0"))}) << true;
        QTest::newRow("gateway 999.1.1.1") << details({ipv4, gateway(QStringLiteral("999.1.1.1"))}) << true;
        QTest::newRow("LF line ends")
            << QString(header + ethernet + good).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            << true;
        // The empty line puts the address in one block and the gateway in the next. Neither block
        // has both, hence false.
        QTest::newRow("CR LF then bare LF separates blocks")
            << QStringLiteral("   ") + ipv4 + QStringLiteral("\r\n\n   ") + gateway(QStringLiteral("1.2.3.4"))
            << false;
        // The middle line holds four spaces and so is not empty. Address and gateway stay in one
        // block, hence true.
        QTest::newRow("a line of spaces does not separate blocks")
            << QStringLiteral("   ") + ipv4 + QStringLiteral("\r\n    \r\n   ") +
                   gateway(QStringLiteral("1.2.3.4"))
            << true;
        QTest::newRow("three dotted numbers are no address")
            << details({ipv4, gateway(QStringLiteral("10.0.1"))}) << false;
        QTest::newRow("empty output") << QString() << false;
        // Both addresses are there, but the labels are not the English ones that are looked for.
        QTest::newRow("localised output")
            << details({QStringLiteral("IPv4-Adresse  . . . . . . . . . . : 192.168.1.23"),
                        QStringLiteral("Standardgateway . . . . . . . . . : 192.168.1.1")})
            << false;
        QTest::newRow("disconnected adapters only")
            << header + ethernet +
                   details({QStringLiteral("Media State . . . . . . . . . . . : Media disconnected")})
            << false;
    }
    void decision()
    {
        QFETCH(QString, output);
        QFETCH(bool, expected);
        QCOMPARE(platform::ipconfigShowsNetwork(output), expected);
    }

    void reportBuiltFromAdapters_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("gatewayAddress");
        QTest::addColumn<bool>("expected");
        QTest::newRow("address and gateway")
            << true << QStringList{QStringLiteral("10.0.0.5")} << QStringLiteral("10.0.0.1") << true;
        QTest::newRow("no default route")
            << true << QStringList{QStringLiteral("10.0.0.5")} << QString() << false;
        QTest::newRow("no IPv4 address") << true << QStringList{} << QStringLiteral("10.0.0.1") << false;
        QTest::newRow("cable out") << false << QStringList{QStringLiteral("10.0.0.5")}
                                   << QStringLiteral("10.0.0.1") << false;
    }
    void reportBuiltFromAdapters()
    {
        QFETCH(bool, up);
        QFETCH(QStringList, addresses);
        QFETCH(QString, gatewayAddress);
        QFETCH(bool, expected);
        platform::AdapterInfo adapter;
        adapter.name = QStringLiteral("eth0");
        adapter.up = up;
        adapter.ipv4Addresses = addresses;
        // Masks pair with addresses by index, so both lists need the same length.
        for (qsizetype i = 0; i < addresses.size(); ++i)
            adapter.subnetMasks << QStringLiteral("255.255.255.0");
        adapter.defaultGateway = gatewayAddress;
        platform::AdapterInfo other;
        other.name = QStringLiteral("docker0");
        other.up = true;
        other.ipv4Addresses = {QStringLiteral("172.17.0.1")};
        other.subnetMasks = {QStringLiteral("255.255.0.0")};
        const QString report = platform::formatIpconfig({other, adapter});
        // Holds for the "cable out" row too: an adapter that is down is still listed.
        QVERIFY(report.contains(QStringLiteral("Ethernet adapter eth0:")));
        QCOMPARE(platform::ipconfigShowsNetwork(report), expected);
    }

    void defaultGatewaysFromRouteTable()
    {
        // Addresses are hex with the lowest byte first: 0101A8C0 is read from the end as C0 A8 01
        // 01, which is 192.168.1.1. Of the three routes only the first counts. The second has a
        // destination other than zero, so it is no default route, and the tun0 route is a default
        // one but names no gateway.
        const QString table = QStringLiteral(
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
            "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n");
        const auto gateways = platform::defaultGatewaysFromRouteTable(table);
        // Returns from the test on a mismatch, so the indexing below never meets an empty list.
        QCOMPARE(gateways.size(), 1);
        QCOMPARE(gateways[0].first, QStringLiteral("wlan0"));
        QCOMPARE(gateways[0].second, QStringLiteral("192.168.1.1"));
    }

    void hostAdaptersAreTheOnesQtNetworkLists()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows runs its own ipconfig; the adapters are read in its place only elsewhere");
#else
        // The C library's list and Qt's (netlink) must agree: names in order, state, IPv4 and masks.
        QStringList expected;
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
                continue;
            QStringList addresses;
            for (const QNetworkAddressEntry &address : iface.addressEntries()) {
                if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    addresses << address.ip().toString() + QLatin1Char('/') + address.netmask().toString();
            }
            // Up takes both flags: an interface that is enabled but has no carrier counts as down.
            const bool up = iface.flags().testFlag(QNetworkInterface::IsUp) &&
                            iface.flags().testFlag(QNetworkInterface::IsRunning);
            expected << iface.name() + (up ? QStringLiteral(" up ") : QStringLiteral(" down ")) +
                            addresses.join(QLatin1Char(' '));
        }
        QStringList read;
        for (const platform::AdapterInfo &adapter : platform::hostAdapters()) {
            QStringList addresses;
            // value(i) gives an empty string when a mask is lacking, so a short list fails the
            // comparison below instead of indexing out of range.
            for (qsizetype i = 0; i < adapter.ipv4Addresses.size(); ++i)
                addresses << adapter.ipv4Addresses[i] + QLatin1Char('/') + adapter.subnetMasks.value(i);
            read << adapter.name + (adapter.up ? QStringLiteral(" up ") : QStringLiteral(" down ")) +
                        addresses.join(QLatin1Char(' '));
        }
        QCOMPARE(read, expected);
#endif
    }

    void thisHostsReportMatchesItsRoutingTable()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows runs its own ipconfig; the report built in its place exists only elsewhere");
#endif
        // The report stands in for ipconfig here: it must see the default route the kernel has.
        QFile routes(QStringLiteral("/proc/net/route"));
        if (!routes.open(QIODevice::ReadOnly))
            QSKIP("no /proc/net/route on this system");
        // Must be read before the verdict below, which depends on it.
        const bool hasDefaultRoute =
            !platform::defaultGatewaysFromRouteTable(QString::fromLatin1(routes.readAll())).isEmpty();
        // Runs an event loop until the coroutine has finished, which needs the application object
        // made by QTEST_GUILESS_MAIN.
        const QString report = QCoro::waitFor(platform::ipconfigOutput());
        QVERIFY(report.contains(QStringLiteral("Windows IP Configuration")));
        // Checked in one direction only: without a default gateway in the table, no verdict is
        // demanded of the report.
        if (hasDefaultRoute)
            QVERIFY2(platform::ipconfigShowsNetwork(report), qPrintable(report));
    }
};

QTEST_GUILESS_MAIN(TestNetworkCheck)
#include "tst_network_check.moc"
