/*
 * Converts Engine.IO frames and the Socket.IO packets inside them to text and back. The eio half
 * deals with the one-character type prefix; the sio half deals with what follows a message frame's
 * '4': type digit, optional namespace, optional acknowledgement id, JSON payload. Both sio
 * encoders go through appendPacket, and sio decode is a copying wrapper over decodeView, so the
 * layout is written in one place and parsed in one place. Malformed input comes back as a
 * DecodeError value. The functions share no mutable state, so they need no order of calls.
 */
#include "protocol/packets.h"

#include "protocol/json_scan.h"

#include <algorithm>
#include <array>

namespace norva::protocol {

namespace eio {

std::string encode(const Packet &packet)
{
    std::string out;
    out.reserve(packet.data.size() + 1);
    out += static_cast<char>(packet.type);
    out += packet.data;
    return out;
}

Decoded<Packet> decode(std::string_view frame)
{
    if (frame.empty())
        return DecodeError{"empty Engine.IO packet"};
    const char type = frame.front();
    // This check must come before the cast below: the enumerators are the characters '0' to '6'
    // themselves, so a character inside the range is sure to name one of them.
    if (type < '0' || type > '6')
        return DecodeError{std::string("unknown Engine.IO packet type '") + type + "'"};
    return Packet{static_cast<PacketType>(type), std::string(frame.substr(1))};
}

std::optional<PacketType> typeOf(std::string_view frame)
{
    if (frame.empty() || frame.front() < '0' || frame.front() > '6')
        return std::nullopt;
    return static_cast<PacketType>(frame.front());
}

std::string openPacket(std::string_view sid, long long pingIntervalMs, long long pingTimeoutMs,
                       std::size_t maxPayload)
{
    std::string out = "0{\"sid\":";
    out += json::quote(sid);
    // The empty upgrades list tells the client that there is no other transport to move to.
    out += ",\"upgrades\":[],\"pingInterval\":" + std::to_string(pingIntervalMs) +
           ",\"pingTimeout\":" + std::to_string(pingTimeoutMs) + ",\"maxPayload\":" + std::to_string(maxPayload) +
           "}";
    return out;
}

} // namespace eio

namespace sio {

namespace {

// Larger ids would not survive a JavaScript peer's number type.
constexpr std::uint64_t maxAckId = (std::uint64_t{1} << 53) - 1;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Mirrors the reference parser's payload rules for each packet type.
std::optional<std::string> payloadProblem(PacketType type, const json::Scan &payload)
{
    // Reached only with a payload that is present and parsed, so DISCONNECT fails here whatever
    // the JSON holds; decodeView settles the empty case itself.
    switch (type) {
    case PacketType::Connect:
        if (payload.kind != json::Kind::Object)
            return "CONNECT payload must be an object";
        return std::nullopt;
    case PacketType::Disconnect:
        return "DISCONNECT carries no payload";
    case PacketType::Event:
        if (payload.kind != json::Kind::Array || payload.elements.empty())
            return "EVENT payload must be an array starting with the event name";
        // The text is set only for a string element, so this test also guards the dereferences
        // below: [1] stops here, ["connect"] at the next check.
        if (!payload.elements.front().text)
            return "EVENT name must be a string";
        if (isReservedEventName(*payload.elements.front().text))
            return "EVENT name \"" + *payload.elements.front().text + "\" is reserved";
        return std::nullopt;
    case PacketType::Ack:
        if (payload.kind != json::Kind::Array)
            return "ACK payload must be an array";
        return std::nullopt;
    case PacketType::ConnectError:
        if (payload.kind != json::Kind::Object && payload.kind != json::Kind::String)
            return "CONNECT_ERROR payload must be an object or a string";
        return std::nullopt;
    case PacketType::BinaryEvent:
    case PacketType::BinaryAck:
        break;
    }
    return "unsupported packet type";
}

} // namespace

bool isReservedEventName(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> reserved = {
        "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener",
    };
    return std::find(reserved.begin(), reserved.end(), name) != reserved.end();
}

namespace {

// The root namespace is written by leaving it out. An Event with nsp "/chat", id 12 and data ["a"]
// becomes 2/chat,12["a"]; with nsp "/" or an empty one it becomes 212["a"]. Nothing separates the
// id from the data, so data must not begin with a digit.
void appendPacket(std::string &out, const Packet &packet)
{
    out += static_cast<char>('0' + static_cast<int>(packet.type));
    if (!packet.nsp.empty() && packet.nsp != "/") {
        out += packet.nsp;
        out += ',';
    }
    if (packet.id)
        out += std::to_string(*packet.id);
    out += packet.data;
}

} // namespace

std::string encode(const Packet &packet)
{
    std::string out;
    // 24 covers the type digit, the comma and the 20 digits a 64-bit id can reach, so the appends
    // fit in one allocation.
    out.reserve(packet.nsp.size() + packet.data.size() + 24);
    appendPacket(out, packet);
    return out;
}

std::string encodeFrame(const Packet &packet)
{
    std::string out;
    out.reserve(packet.nsp.size() + packet.data.size() + 25);
    out += static_cast<char>(eio::PacketType::Message);
    appendPacket(out, packet);
    return out;
}

// Moves pos over the optional parts from left to right. In 2/chat,12["a"] the comma is at 6, so
// nsp is /chat and pos becomes 7; the id loop reads 12 and stops at 9, where the payload starts. A
// part that is absent leaves pos alone and the field at its default.
Decoded<PacketView> decodeView(std::string_view text)
{
    if (text.empty())
        return DecodeError{"empty Socket.IO packet"};
    const char typeChar = text.front();
    if (typeChar < '0' || typeChar > '6')
        return DecodeError{std::string("unknown Socket.IO packet type '") + typeChar + "'"};
    PacketView packet;
    packet.type = static_cast<PacketType>(typeChar - '0');
    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck)
        return DecodeError{"binary Socket.IO packets are not supported"};

    std::size_t pos = 1;
    if (pos < text.size() && text[pos] == '/') {
        // The namespace runs up to the first comma, or to the end of a packet that has nothing else.
        const std::size_t comma = text.find(',', pos);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        packet.nsp = text.substr(pos, end - pos);
        pos = comma == std::string_view::npos ? text.size() : comma + 1;
    }

    if (pos < text.size() && isDigit(text[pos])) {
        std::uint64_t id = 0;
        while (pos < text.size() && isDigit(text[pos])) {
            id = id * 10 + static_cast<std::uint64_t>(text[pos] - '0');
            // Tested after each digit, not once at the end: the id is at most 2^53 - 1 before the
            // next multiplication, so the 64-bit value cannot wrap and slip back under the limit.
            if (id > maxAckId)
                return DecodeError{"acknowledgement id out of range"};
            ++pos;
        }
        packet.id = id;
    }

    const std::string_view payload = text.substr(pos);
    // The scanner would reject an empty text, so packets without a payload are settled first.
    // CONNECT and DISCONNECT may end here, as in 0/chat.
    if (payload.empty()) {
        switch (packet.type) {
        case PacketType::Connect:
        case PacketType::Disconnect:
            return packet;
        case PacketType::Event:
            return DecodeError{"EVENT without payload"};
        case PacketType::Ack:
            return DecodeError{"ACK without payload"};
        case PacketType::ConnectError:
            return DecodeError{"CONNECT_ERROR without payload"};
        default:
            return DecodeError{"unsupported packet type"};
        }
    }
    json::ScanError scanError;
    auto scanned = json::scan(payload, &scanError);
    if (!scanned)
        return DecodeError{"malformed JSON payload: " + scanError.message};
    if (auto problem = payloadProblem(packet.type, *scanned))
        return DecodeError{std::move(*problem)};
    packet.data = payload;
    // The raw views in the scan point into the caller's text, not into this packet, so they stay
    // valid when the packet is moved or returned.
    packet.payload = std::move(*scanned);
    return packet;
}

Decoded<Packet> decode(std::string_view text)
{
    auto decoded = decodeView(text);
    if (auto *error = std::get_if<DecodeError>(&decoded))
        return std::move(*error);
    // The view borrows from text, so nsp and data are copied into strings the result owns; the
    // scan is dropped.
    const auto &view = std::get<PacketView>(decoded);
    return Packet{view.type, std::string(view.nsp), view.id, std::string(view.data)};
}

std::optional<std::string> eventName(const Packet &packet)
{
    if (packet.type != PacketType::Event)
        return std::nullopt;
    // A Packet keeps no scan and may not have come from decode, so its data is parsed and checked
    // again. A first element that is not a string yields nothing.
    const auto scanned = json::scan(packet.data);
    if (!scanned || scanned->kind != json::Kind::Array || scanned->elements.empty())
        return std::nullopt;
    return scanned->elements.front().text;
}

} // namespace sio

} // namespace norva::protocol
