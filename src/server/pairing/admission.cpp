/*
 * Turns the verdict on a token into an HTTP refusal, or into no value when the device may in.
 * Requests and CONNECTs both end in refuseToken(), so wrong tokens from either count towards one
 * throttle per device.
 */
#include "server/pairing/admission.h"

#include "protocol/phone_api.h"

#include <nlohmann/json.hpp>

namespace norva::server::pairing {

std::optional<HttpResponse> PairingAdmission::refuseToken(std::string_view token, const std::string &peer)
{
    switch (pairing.check(token, peer)) {
    case Pairing::Verdict::Paired:
        return std::nullopt;
    // The right token still passes during a block, since check() compares it first.
    case Pairing::Verdict::Throttled:
        return jsonError(429, protocol::phone::tooManyWrongCodes);
    case Pairing::Verdict::Missing:
        return jsonError(401, "not paired: scan the QR code shown on the PC");
    case Pairing::Verdict::Wrong:
        break;
    }
    HttpResponse refusal = jsonError(401, "this pairing is no longer valid: scan the QR code shown on the PC again");
    // A stale cookie would keep the page locked out; clear it so a new scan can pair.
    refusal.headers.emplace_back("Set-Cookie", std::string(tokenCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    return refusal;
}

std::optional<HttpResponse> PairingAdmission::refuseRequest(const HttpRequest &request)
{
    return refuseToken(presentedToken(request.header("cookie"), request.header("authorization")), request.peer);
}

bool PairingAdmission::admitsConnect(const EngineLink &link, std::string_view auth)
{
    std::string token = link.token;
    // A token from the handshake wins: if it is wrong, the payload is not tried.
    if (token.empty()) {
        // Without exceptions, malformed JSON is no object; the token stays empty and is refused
        // without counting as a failure.
        const auto payload = nlohmann::json::parse(auth, nullptr, false);
        if (payload.is_object() && payload.contains("token") && payload["token"].is_string())
            token = payload["token"].get<std::string>();
    }
    return !refuseToken(token, link.peer);
}

} // namespace norva::server::pairing
