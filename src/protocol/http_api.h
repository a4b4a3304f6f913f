// The names both programs use on the companion server's PC routes.
#pragma once

namespace norva::protocol::api {

inline constexpr char getFilesRoute[] = "/get_files";
inline constexpr char uploadFilesRoute[] = "/upload_files";
inline constexpr char deleteAllRoute[] = "/delete-all";
// The key of the registration body: {"file_paths": ["C:/...", ...]}.
inline constexpr char filePathsKey[] = "file_paths";

// The phones' side, as the PC sees it (loopback only).
// {"token": "...", "urls": ["http://<address>:<port>/?k=<token>", ...]}, the preferred address first.
inline constexpr char pairingRoute[] = "/api/pc/pairing";
// POST with a JSON body: a new token, every phone dropped; answers like pairingRoute.
inline constexpr char pairingResetRoute[] = "/api/pc/pairing/reset";
// ?since=<ms>: {"phones": [{"address"}], "transfers": [{"name", "direction", "peer", "size", "done",
// "bytesPerSecond"}], "received": [{"name", "at", "verified"}] (landed after `since`), "now": <ms>}.
inline constexpr char statusRoute[] = "/api/pc/status";
namespace status {
inline constexpr char phones[] = "phones";
inline constexpr char address[] = "address";
inline constexpr char transfers[] = "transfers";
inline constexpr char name[] = "name";
inline constexpr char direction[] = "direction";
inline constexpr char peer[] = "peer";
inline constexpr char size[] = "size";
inline constexpr char done[] = "done";
inline constexpr char bytesPerSecond[] = "bytesPerSecond";
inline constexpr char received[] = "received";
inline constexpr char at[] = "at";
inline constexpr char verified[] = "verified";
inline constexpr char now[] = "now";
} // namespace status

// The cookie that carries a phone's pairing token once it has opened the pairing link.
inline constexpr char tokenCookie[] = "norva_token";

} // namespace norva::protocol::api
