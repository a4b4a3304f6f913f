#include "server/pairing/pairing_routes.h"

#include "server/net/access_rule.h"
#include "server/platform/network.h"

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

std::string infoJson(Pairing &pairing, const std::function<std::uint16_t()> &port)
{
    return pairingInfo({pairing, port, nullptr}).dump(-1, ' ', false, json::error_handler_t::replace);
}

void addRoutes(Routes &routes, Pairing &pairing, std::function<std::uint16_t()> port,
               std::function<void()> onReset)
{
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
