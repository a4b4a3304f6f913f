// What a tool's screen may use of the dashboard: its link to the companion server, its watch on the phones,
// and where banners go. Nothing else of the dashboard's state reaches a tool. Knows no widgets.
#pragma once

#include <memory>

namespace norva {

class Notifier;
class PhoneActivity;
namespace sio {
class Socket;
}

struct ToolContext
{
    sio::Socket *link = nullptr;
    PhoneActivity *phones = nullptr;
    std::shared_ptr<Notifier> notifier;
};

} // namespace norva
