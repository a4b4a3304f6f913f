// This machine's network interfaces: every address they have, and those other devices can reach.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace norva::server {

// Every address of every interface that is up, loopback included.
std::vector<boost::asio::ip::address> interfaceAddresses();

// One of this machine's IPv4 addresses that other devices can reach, with the name of its adapter as the
// system calls it ("Wi-Fi", "Ethernet" on Windows; "wlan0", "eth0" elsewhere).
struct LanAddress
{
    std::string address;
    std::string adapter;
};
// Not loopback; the addresses of the adapter that carries the default route first.
std::vector<LanAddress> lanAddresses();

} // namespace norva::server
