// The rules the desktop client, the companion server and the phone's page share: the shared text's event,
// the PC link's greeting, where received files land, and the events the server pushes to the PC's own link.
// The page gets the same values from rules.js, which the build writes from this file (every line of the
// form `inline constexpr char name[] = "value";` or `inline constexpr std::size_t name = number;` below).
#pragma once

#include <cstddef>

namespace norva::protocol::app {

// The shared text: the one Socket.IO event of the namespace "/", its one argument the whole text.
inline constexpr char textEvent[] = "message";
// What the PC's link sends on every connection: a sign of life, not a text of the user's.
inline constexpr char pcGreeting[] = "Client Connected";
// The largest Engine.IO message the server takes (a shared text in one piece, with its framing).
inline constexpr std::size_t maxPayloadBytes = 16777216;

// Where files from the phone land: this folder on the user's desktop.
inline constexpr char desktopFolder[] = "Desktop";
inline constexpr char receivedFolder[] = "Norvadrop Received";

// The PC's own link also joins this namespace (loopback only), where the server tells it of the phones as
// things happen. "phones": [[{"address"}]] when one arrives or leaves. "transfers": [[{"name", "direction",
// "peer", "size", "done", "bytesPerSecond"}]] when one starts or ends, and at most 4 times a second while
// any moves. "landed": [{"name", "at", "verified"}] for each file that lands. The same objects as in the
// status answer (see http_api.h), which the PC asks for once on each connection for what it missed.
inline constexpr char pcNamespace[] = "/pc";
inline constexpr char phonesEvent[] = "phones";
inline constexpr char transfersEvent[] = "transfers";
inline constexpr char landedEvent[] = "landed";
// "pairing": [{"token", "urls", "addresses"}] (the pairing route's answer, see http_api.h) on joining, and
// whenever the token or this PC's addresses change.
inline constexpr char pairingEvent[] = "pairing";
inline constexpr std::size_t progressPerSecond = 4;

// To the phones' pages (never the PC's own link) on "/": "offered": [tag] when the PC's offered files
// changed, the tag their list now has. A page asks for the list then (and on every connection), never on a
// clock while this link is up.
inline constexpr char offeredEvent[] = "offered";

} // namespace norva::protocol::app
