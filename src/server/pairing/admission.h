// Who may in: a device is let in by the current pairing token, however it presents it.
#pragma once

#include "server/net/device_admission.h"
#include "server/pairing/pairing.h"

namespace norva::server::pairing {

class PairingAdmission final : public DeviceAdmission
{
public:
    explicit PairingAdmission(Pairing &pairing) : pairing(pairing) {}

    // 401 (clearing a stale token cookie when a wrong token was shown), or 429 while the device is
    // throttled for wrong tokens.
    std::optional<HttpResponse> refuseToken(std::string_view token, const std::string &peer) override;
    std::optional<HttpResponse> refuseRequest(const HttpRequest &request) override;
    // By the token of its handshake (a cookie, a bearer header), else of its CONNECT payload {"token": ...}.
    bool admitsConnect(const EngineLink &link, std::string_view auth) override;
    bool isCurrent(std::string_view token) const override { return pairing.isCurrent(token); }

private:
    Pairing &pairing;
};

} // namespace norva::server::pairing
