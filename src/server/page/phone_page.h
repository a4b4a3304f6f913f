// The phone page's files as HTTP answers: content type, ETag revalidation, the gzip copy where the browser
// takes it, and the headers that keep hostile names and texts from other devices from running as code.
#pragma once

#include "server/net/http_types.h"
#include "server/page/phone_assets.h"
#include "server/net/routes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server {

const PhoneAsset *findPhoneAsset(std::string_view path);

// The answer for `asset`: 304 when the request already holds this version, else its bytes.
HttpResponse servePhoneAsset(const PhoneAsset &asset, const HttpRequest &request);

// Every file of the page except the page itself ("/" serves it, see page_routes), open to anyone: they
// hold no secrets, and the unpaired page needs them too.
void addPhoneAssetRoutes(Routes &routes);

} // namespace norva::server
