#include "server/page/phone_page.h"

#include "server/net/http_caching.h"
#include "server/net/request_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace norva::server {

namespace {

bool alreadyHeld(const PhoneAsset &asset, std::string_view ifNoneMatch)
{
    return holdsAnyTag(ifNoneMatch, {asset.etag, gzipTag(asset.etag)});
}

// The WebSocket the page opens goes to the host it came from; older Safari does not count ws: as 'self'.
// The source is put together from the parsed Host, so that nothing else a request sends can reach the
// policy.
std::string securityPolicy(std::string_view hostHeader)
{
    std::string policy = "default-src 'self'; connect-src 'self'";
    if (const auto host = parseHostHeader(hostHeader)) {
        policy += " ws://" + std::string(host->host);
        if (!host->port.empty())
            policy += ":" + std::string(host->port);
    }
    policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";
    // The page hashes uploads with WebAssembly (compiled from its own script): that, and no other code.
    policy += "; script-src 'self' 'wasm-unsafe-eval'";
    return policy;
}

} // namespace

const PhoneAsset *findPhoneAsset(std::string_view path)
{
    for (const auto &asset : phoneAssets())
        if (asset.path == path)
            return &asset;
    return nullptr;
}

HttpResponse servePhoneAsset(const PhoneAsset &asset, const HttpRequest &request)
{
    HttpResponse answer;
    answer.contentType = std::string(asset.contentType);
    const bool zipped = !asset.gzipped.empty() && acceptsGzip(request.header("accept-encoding"));
    const std::string etag = zipped ? gzipTag(asset.etag) : std::string(asset.etag);
    answer.headers = {{"ETag", etag},
                      // Fonts never change under their names; everything else is checked on each load so that a
                      // new build of the server is picked up at once (a 304 costs one round trip).
                      {"Cache-Control", asset.path.starts_with("/fonts/") ? "public, max-age=2592000" : "no-cache"},
                      {"Content-Security-Policy", securityPolicy(request.header("host"))},
                      {"X-Content-Type-Options", "nosniff"},
                      // The first address held the pairing token.
                      {"Referrer-Policy", "no-referrer"}};
    if (!asset.gzipped.empty())
        answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (alreadyHeld(asset, request.header("if-none-match"))) {
        answer.status = 304;
        return answer;
    }
    if (zipped)
        answer.headers.emplace_back("Content-Encoding", "gzip");
    answer.body = std::string(zipped ? asset.gzipped : asset.bytes);
    answer.headOnly = request.method == "HEAD";
    return answer;
}

void addPhoneAssetRoutes(Routes &routes)
{
    for (const auto &asset : phoneAssets()) {
        if (asset.path == "/index.html")
            continue;
        routes.add({std::string(asset.path), {"GET", "HEAD"}, Access::Anyone, 16 * 1024, std::nullopt,
                    [&asset](const HttpRequest &request) { return servePhoneAsset(asset, request); }});
    }
}

} // namespace norva::server
