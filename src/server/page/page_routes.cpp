#include "server/page/page_routes.h"

#include "server/net/access_rule.h"
#include "protocol/phone_api.h"
#include "server/page/phone_page.h"

#include <nlohmann/json.hpp>

namespace norva::server::page {

namespace {

struct PageSide
{
    const Routes &routes;
};

// The page with a refusal's status: it shows the way to pair (and, from the status, why) once its own
// request for the PC's name is refused. Never a 304, so no cached copy of a paired view can stand in for it.
HttpResponse refusedPage(const HttpRequest &request, const HttpResponse &refusal)
{
    const PhoneAsset *index = findPhoneAsset("/index.html");
    if (!index)
        return refusal;
    HttpRequest fresh = request;
    std::erase_if(fresh.headers, [](const auto &header) { return header.first == "if-none-match"; });
    HttpResponse page = servePhoneAsset(*index, fresh);
    page.status = refusal.status;
    for (const auto &header : refusal.headers)
        if (header.first == "Set-Cookie" || header.first == "Retry-After")
            page.headers.push_back(header);
    return page;
}

// The page a phone opens. The cookie carries the token from now on; the token leaves the address bar.
HttpResponse home(const PageSide &side, const HttpRequest &request)
{
    if (const auto presented = queryValue(request.query, "k")) {
        const std::optional<HttpResponse> refusal = side.routes.admission().refuseToken(*presented, request.peer);
        if (!refusal) {
            HttpResponse redirect;
            redirect.status = 303;
            redirect.contentType = "text/plain; charset=utf-8";
            redirect.headers.emplace_back("Location", "/");
            redirect.headers.emplace_back("Set-Cookie", std::string(tokenCookie) + "=" + *presented +
                                                            "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
            redirect.headers.emplace_back("Cache-Control", "no-store");
            redirect.body = "Paired.";
            return redirect;
        }
        // Throttled; a wrong or missing code goes on to the token the request may carry besides.
        if (refusal->status == 429)
            return refusedPage(request, *refusal);
    }
    // The PC's own browser needs no token, like every paired route.
    std::optional<HttpResponse> refusal;
    if (!isLoopbackAddress(request.peer))
        refusal = side.routes.admission().refuseRequest(request);
    if (refusal)
        return refusedPage(request, *refusal);
    const PhoneAsset *index = findPhoneAsset("/index.html");
    if (!index)
        return jsonError(500, "the phone page is missing from this build");
    return servePhoneAsset(*index, request);
}

} // namespace

void addRoutes(Routes &routes, std::string computerName)
{
    const PageSide side{routes};
    const std::size_t small = 16 * 1024;
    routes.add({"/", {"GET", "HEAD"}, Access::Anyone, small, std::nullopt,
                [side](const HttpRequest &r) { return home(side, r); }});
    addPhoneAssetRoutes(routes);
    routes.add({protocol::phone::infoRoute, {"GET"}, Access::Paired, small, std::nullopt,
                [name = std::move(computerName)](const HttpRequest &) { return jsonAnswer({{"name", name}}); }});
}

} // namespace norva::server::page
