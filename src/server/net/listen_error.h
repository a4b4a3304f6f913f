// Why a server could not listen.
#pragma once

#include <string>

namespace norva::server {

struct ListenError
{
    enum class Kind
    {
        AddressInUse, // another program holds the port
        BadAddress,   // not an address, or not one of this machine's
        Other,
    };
    Kind kind = Kind::Other;
    std::string message;
};

} // namespace norva::server
