// How a device from the network gets in: one judge, asked at every door a device knocks on (a request to a
// route that needs pairing, the Socket.IO handshake, a namespace CONNECT). The pairing part implements it;
// the server is told of it once, where it is put together. Programs on this computer never ask it.
#pragma once

#include "server/net/http_types.h"
#include "server/net/engine_link.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::server {

class DeviceAdmission
{
public:
    virtual ~DeviceAdmission() = default;

    // A request to a route that needs pairing (the page included): the refusal to give, or nothing for a
    // paired device. A wrong token counts against the device.
    virtual std::optional<HttpResponse> refuseRequest(const HttpRequest &request) = 0;
    // A token presented apart from a request's cookie and bearer header: the pairing link's "k", the
    // Socket.IO handshake's cookie (a device that presents none there may still join with a token in its
    // CONNECT). The refusal, or nothing for the current token; a wrong one counts against `peer`.
    virtual std::optional<HttpResponse> refuseToken(std::string_view token, const std::string &peer) = 0;
    // A namespace CONNECT: whether the device may join, by the token of its handshake or of its CONNECT
    // payload `auth` (JSON).
    virtual bool admitsConnect(const EngineLink &link, std::string_view auth) = 0;
    // Whether `token` is the current one, counting nothing: a connection that shows it has earned its place.
    virtual bool isCurrent(std::string_view token) const = 0;
};

// What a server without pairing does: every device is refused.
class NoDevices final : public DeviceAdmission
{
public:
    std::optional<HttpResponse> refuseRequest(const HttpRequest &) override { return refusal(); }
    std::optional<HttpResponse> refuseToken(std::string_view, const std::string &) override { return refusal(); }
    bool admitsConnect(const EngineLink &, std::string_view) override { return false; }
    bool isCurrent(std::string_view) const override { return false; }

private:
    static HttpResponse refusal() { return jsonError(401, "not paired: scan the QR code shown on the PC"); }
};

} // namespace norva::server
