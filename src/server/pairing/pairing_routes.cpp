#include "server/pairing/pairing_routes.h"

#include "server/net/access_rule.h"
#include "server/net/request_guard.h"

#include <nlohmann/json.hpp>

namespace norva::server::pairing {

namespace {

using nlohmann::json;

struct PairingSide
{
    Pairing &pairing;
    std::function<std::uint16_t()> port;
    std::function<void()> onReset;
};

json pairingInfo(const PairingSide &side)
{
    const std::string token = side.pairing.token();
    // "urls" alone for older clients; "addresses" says which adapter each one belongs to, in the same order.
    json urls = json::array();
    json addresses = json::array();
    for (const auto &lan : lanAddresses()) {
        const std::string url = "http://" + lan.address + ":" + std::to_string(side.port()) + "/?k=" + token;
        urls.push_back(url);
        addresses.push_back({{"url", url}, {"address", lan.address}, {"adapter", lan.adapter}});
    }
    return {{"token", token}, {"urls", urls}, {"addresses", addresses}};
}

} // namespace

std::optional<HttpResponse> admission(Pairing &pairing, std::string_view token, const std::string &peer)
{
    switch (pairing.check(token, peer)) {
    case Pairing::Verdict::Paired:
        return std::nullopt;
    case Pairing::Verdict::Throttled:
        return jsonError(429, "too many wrong pairing codes; try again in a minute");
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

void addRoutes(Routes &routes, SocketIoHub &hub, Pairing &pairing, std::function<std::uint16_t()> port,
               std::function<void()> onReset)
{
    routes.setDeviceCheck({[&pairing](const HttpRequest &request) {
                               return admission(pairing,
                                                presentedToken(request.header("cookie"), request.header("authorization")),
                                                request.peer);
                           },
                           [&pairing](std::string_view token) { return pairing.isCurrent(token); }});
    // A device joins the relay with the token of its handshake (a cookie, a bearer header) or of its CONNECT
    // payload {"token": ...}.
    hub.admitDevice = [&pairing](const EngineLink &link, std::string_view auth) {
        std::string token = link.token;
        if (token.empty()) {
            const auto payload = json::parse(auth, nullptr, false);
            if (payload.is_object() && payload.contains("token") && payload["token"].is_string())
                token = payload["token"].get<std::string>();
        }
        return !admission(pairing, token, link.peer);
    };

    const PairingSide side{pairing, std::move(port), std::move(onReset)};
    const std::size_t small = 16 * 1024;
    routes.add({protocol::api::pairingRoute, {"GET"}, Access::LoopbackOnly, small, std::nullopt,
                [side](const HttpRequest &) { return jsonAnswer(pairingInfo(side)); }});
    // A POST with a JSON body: no form on a web page can send one without the browser asking first.
    routes.add({protocol::api::pairingResetRoute, {"POST"}, Access::LoopbackOnly, small, "application/json",
                [side](const HttpRequest &) {
                    // Every device loses its way in at once: its connections (downloads, uploads, the relay)
                    // end and the uploads it started go, as the user was told.
                    side.pairing.reset();
                    if (side.onReset)
                        side.onReset();
                    return jsonAnswer(pairingInfo(side));
                }});
}

} // namespace norva::server::pairing
