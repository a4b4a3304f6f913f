// Engine.IO v4 and Socket.IO v5 packet codec, shared by the desktop client and the companion server.
// Standard C++ only. JSON payloads travel as text: each program parses them with its own JSON library.
#pragma once

#include "protocol/json_scan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norva::protocol {

// A decoding failure, returned as a value; nothing in this codec throws through its callers.
struct DecodeError
{
    std::string message;
};

template <typename T> using Decoded = std::variant<T, DecodeError>;

namespace eio {

enum class PacketType : char
{
    Open = '0',
    Close = '1',
    Ping = '2',
    Pong = '3',
    Message = '4',
    Upgrade = '5',
    Noop = '6',
};

struct Packet
{
    PacketType type = PacketType::Noop;
    std::string data; // everything after the type character (UTF-8 text)

    bool operator==(const Packet &) const = default;
};

std::string encode(const Packet &packet);
// Text frames only; an empty frame or an unknown type character is an error.
Decoded<Packet> decode(std::string_view frame);

// The type of a frame without copying its data; nothing for an empty frame or an unknown type.
std::optional<PacketType> typeOf(std::string_view frame);

// The server's open packet for a WebSocket-only session: 0{"sid":...,"upgrades":[],...}.
std::string openPacket(std::string_view sid, long long pingIntervalMs, long long pingTimeoutMs,
                       std::size_t maxPayload);

} // namespace eio

namespace sio {

enum class PacketType : int
{
    Connect = 0,
    Disconnect = 1,
    Event = 2,
    Ack = 3,
    ConnectError = 4,
    BinaryEvent = 5,
    BinaryAck = 6,
};

struct Packet
{
    PacketType type = PacketType::Event;
    std::string nsp = "/";
    std::optional<std::uint64_t> id; // acknowledgement id
    std::string data;                // compact JSON text, empty when the packet carries none

    bool operator==(const Packet &) const = default;
};

// The Socket.IO packet as it travels inside an Engine.IO message packet, without the leading '4'.
std::string encode(const Packet &packet);
// The whole Engine.IO message frame carrying the packet ("4" followed by encode()), built in one piece.
std::string encodeFrame(const Packet &packet);
// Validates like the reference parser (see packets.cpp); binary packets are refused.
Decoded<Packet> decode(std::string_view text);

// A decoded packet that borrows from the text it was decoded from, with the scan of its payload that
// validation made (so a receiver need not scan it again). Valid only while that text lives.
struct PacketView
{
    PacketType type = PacketType::Event;
    std::string_view nsp = "/";
    std::optional<std::uint64_t> id;
    std::string_view data;
    json::Scan payload; // kind Null and no elements when the packet carries no payload
};
Decoded<PacketView> decodeView(std::string_view text);

// True for event names the protocol reserves (connect, connect_error, disconnect, ...).
bool isReservedEventName(std::string_view name);

// The decoded name of an EVENT packet (its first array element), or nothing for any other packet.
std::optional<std::string> eventName(const Packet &packet);


} // namespace sio

} // namespace norva::protocol
