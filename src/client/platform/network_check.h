// The decision whether `ipconfig` output shows a usable network connection.
#pragma once

#include <QString>

// True when some block of the report (blocks are separated by an empty line) lists an IPv4 address
// and a default gateway with an IPv4 address, and does not belong to a VMware adapter.
namespace norva::platform {

bool ipconfigShowsNetwork(const QString &output);

} // namespace norva::platform
