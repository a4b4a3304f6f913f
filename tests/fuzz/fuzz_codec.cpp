// libFuzzer target for the packet codec: Engine.IO and Socket.IO decoding (owning and borrowing), the open
// packet, the JSON scanner, the UTF-8 check and quoting.
// Whatever a peer sends must decode without a crash, and every accepted packet must survive a round trip
// unchanged: the server re-encodes what it relays, so a packet that changes on the way would reach the
// phone as something the desktop never sent.
#include "protocol/json_scan.h"
#include "protocol/packets.h"

#include "fuzz_invariant.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

namespace {

namespace eio = norva::protocol::eio;
namespace sio = norva::protocol::sio;
namespace json = norva::protocol::json;

// An oracle of its own for well-formed UTF-8 (the Unicode table of well-formed byte sequences), rather
// than the codec's rules, so that a shared mistake cannot hide itself.
bool wellFormedUtf8(std::string_view s)
{
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto inRange = [&](std::size_t k, unsigned lo, unsigned hi) {
        return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    while (i < s.size()) {
        const unsigned b = at(i);
        if (b <= 0x7F) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!inRange(i + 1, 0x80, 0xBF))
                return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = b == 0xED ? 0x9F : 0xBF;
            if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF))
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF) || !inRange(i + 3, 0x80, 0xBF))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The kind a JSON value has, judged from its first character.
json::Kind kindOfFirst(char c)
{
    switch (c) {
    case '{':
        return json::Kind::Object;
    case '[':
        return json::Kind::Array;
    case '"':
        return json::Kind::String;
    case 't':
    case 'f':
        return json::Kind::Boolean;
    case 'n':
        return json::Kind::Null;
    default:
        return json::Kind::Number;
    }
}

json::Kind kindOf(const nlohmann::json &value)
{
    if (value.is_object())
        return json::Kind::Object;
    if (value.is_array())
        return json::Kind::Array;
    if (value.is_string())
        return json::Kind::String;
    if (value.is_boolean())
        return json::Kind::Boolean;
    if (value.is_null())
        return json::Kind::Null;
    return json::Kind::Number;
}

// Texts the scanner hands out are UTF-8 by its contract, and quoting one must give it back unchanged.
void checkDecodedText(const std::string &text)
{
    require(wellFormedUtf8(text), "scanner decoded a string to malformed UTF-8");
    const auto again = json::scan(json::quote(text));
    require(again && again->kind == json::Kind::String && again->text == text,
            "a decoded string does not survive quote and scan");
}

// Where the scanner and nlohmann may disagree: JSON.parse (the scanner's model) takes a lone surrogate
// escape and a number too large for a double, nlohmann refuses both.
bool nlohmannRefusesWhatJsonParseTakes(std::string_view text)
{
    try {
        (void)nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        const std::string_view message = e.what();
        return message.find("surrogate") != std::string_view::npos ||
               message.find("number overflow") != std::string_view::npos;
    }
    return false;
}

void checkScan(std::string_view text)
{
    json::ScanError error;
    const auto scanned = json::scan(text, &error);
    // nlohmann takes a NUL byte for the end of the text and skips a leading byte order mark; JSON.parse
    // does neither, so nlohmann is no reference for such texts.
    const bool comparable = text.find('\0') == std::string_view::npos && text.substr(0, 3) != "\xEF\xBB\xBF";
    const auto reference = comparable ? nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false)
                                      : nlohmann::json(nlohmann::json::value_t::discarded);

    if (!scanned) {
        require(!error.message.empty(), "a refusal without a reason");
        require(reference.is_discarded(), "scanner refused JSON that nlohmann accepts");
        return;
    }

    std::size_t first = 0;
    while (first < text.size() && isJsonWhitespace(text[first]))
        ++first;
    require(first < text.size(), "scanner accepted a text without a value");
    require(scanned->kind == kindOfFirst(text[first]), "top-level kind does not match the text");
    require(scanned->text.has_value() == (scanned->kind == json::Kind::String),
            "decoded text present for a value that is not a string, or missing for one that is");
    require(scanned->kind == json::Kind::Array || scanned->elements.empty(),
            "elements listed for a value that is not an array");
    if (scanned->text)
        checkDecodedText(*scanned->text);

    const char *previousEnd = text.data();
    for (const auto &element : scanned->elements) {
        require(!element.raw.empty(), "empty array element");
        require(element.raw.data() >= previousEnd &&
                    element.raw.data() + element.raw.size() <= text.data() + text.size(),
                "array element outside the text or out of order");
        previousEnd = element.raw.data() + element.raw.size();
        require(!isJsonWhitespace(element.raw.front()) && !isJsonWhitespace(element.raw.back()),
                "array element carries surrounding whitespace");
        require(element.kind == kindOfFirst(element.raw.front()), "element kind does not match its text");
        require(element.text.has_value() == (element.kind == json::Kind::String),
                "element text present for a non-string, or missing for a string");
        // Every element is a complete JSON value on its own.
        const auto alone = json::scan(element.raw);
        require(alone && alone->kind == element.kind && alone->text == element.text,
                "an array element scanned alone differs");
        if (element.text)
            checkDecodedText(*element.text);
    }

    if (!comparable)
        return;
    if (reference.is_discarded()) {
        require(nlohmannRefusesWhatJsonParseTakes(text), "scanner accepted JSON that nlohmann refuses");
        return;
    }
    require(kindOf(reference) == scanned->kind, "scanner and nlohmann disagree on the kind");
    if (scanned->text)
        require(reference.get<std::string>() == *scanned->text, "scanner and nlohmann decode a string apart");
    if (reference.is_array()) {
        require(reference.size() == scanned->elements.size(), "scanner and nlohmann count elements apart");
        for (std::size_t k = 0; k < reference.size(); ++k) {
            require(kindOf(reference[k]) == scanned->elements[k].kind, "element kinds differ from nlohmann");
            if (scanned->elements[k].text)
                require(reference[k].get<std::string>() == *scanned->elements[k].text,
                        "element string decoded apart from nlohmann");
        }
    }
}

void checkQuote(std::string_view input)
{
    require(json::isValidUtf8(input) == wellFormedUtf8(input), "isValidUtf8 misjudges the text");

    const std::string quoted = json::quote(input);
    require(quoted.size() >= input.size() + 2 && quoted.front() == '"' && quoted.back() == '"',
            "quote output is not a quoted string");
    for (const char c : quoted)
        require(static_cast<unsigned char>(c) >= 0x20, "quote left a control character raw");

    const auto scanned = json::scan(quoted);
    if (!wellFormedUtf8(input)) {
        // Quoting copies bytes through, and the scanner takes raw bytes only as well-formed UTF-8.
        require(!scanned, "scanner accepted a quoted malformed UTF-8 text");
        return;
    }
    require(scanned && scanned->kind == json::Kind::String && scanned->text == input,
            "quoted text does not scan back to itself");
    // JSON.stringify escapes exactly what nlohmann's compact dump does.
    require(nlohmann::json(std::string(input)).dump() == quoted,
            "quote differs from JSON.stringify's escaping");
}

// The server's open packet quotes the session id it is given; whatever that id, the packet must stay one
// JSON object that gives the id back.
void checkOpenPacket(std::string_view sid)
{
    if (!wellFormedUtf8(sid))
        return;
    const std::string frame = eio::openPacket(sid, 25000, 20000, 1000000);
    require(!frame.empty() && frame.front() == static_cast<char>(eio::PacketType::Open),
            "open packet of another type");
    const auto open = nlohmann::json::parse(frame.substr(1), nullptr, /*allow_exceptions=*/false);
    require(open.is_object() && open.value("sid", std::string()) == sid && open.contains("sid") &&
                open.value("upgrades", nlohmann::json()) == nlohmann::json::array() &&
                open.value("pingInterval", 0) == 25000 && open.value("pingTimeout", 0) == 20000 &&
                open.value("maxPayload", 0) == 1000000,
            "open packet does not carry its fields");
}

void checkEngineIo(std::string_view frame)
{
    const auto decoded = eio::decode(frame);
    const bool known = !frame.empty() && frame.front() >= '0' && frame.front() <= '6';
    if (!known) {
        require(std::holds_alternative<norva::protocol::DecodeError>(decoded),
                "Engine.IO frame of unknown type accepted");
        require(!eio::typeOf(frame), "typeOf names a type for a frame decode refuses");
        return;
    }
    require(std::holds_alternative<eio::Packet>(decoded), "Engine.IO frame of a known type refused");
    const auto type = eio::typeOf(frame);
    require(type && static_cast<char>(*type) == frame.front(), "typeOf disagrees with decode");
    const auto &packet = std::get<eio::Packet>(decoded);
    require(static_cast<char>(packet.type) == frame.front() && packet.data == frame.substr(1),
            "Engine.IO packet does not match its frame");
    const std::string encoded = eio::encode(packet);
    require(encoded == frame, "Engine.IO packet re-encodes to another frame");
    const auto again = eio::decode(encoded);
    require(std::holds_alternative<eio::Packet>(again) && std::get<eio::Packet>(again) == packet,
            "Engine.IO round trip changed the packet");
}

// The borrowing decoder must judge and read a packet exactly as the owning one, and hand over the scan of
// the payload that a fresh scan would give.
void checkPacketView(std::string_view text, const sio::Packet *packet)
{
    const auto decoded = sio::decodeView(text);
    if (!packet) {
        require(std::holds_alternative<norva::protocol::DecodeError>(decoded),
                "decodeView accepts what decode refuses");
        return;
    }
    require(std::holds_alternative<sio::PacketView>(decoded), "decodeView refuses what decode accepts");
    const auto &view = std::get<sio::PacketView>(decoded);
    require(view.type == packet->type && view.nsp == packet->nsp && view.id == packet->id &&
                view.data == packet->data,
            "decodeView reads the packet apart from decode");
    require(view.data.empty() || (view.data.data() >= text.data() &&
                                  view.data.data() + view.data.size() <= text.data() + text.size()),
            "decodeView's data does not lie in the text");
    if (view.data.empty()) {
        require(view.payload.kind == json::Kind::Null && view.payload.elements.empty() && !view.payload.text,
                "a packet without payload comes with a scan of one");
        return;
    }
    const auto fresh = json::scan(view.data);
    require(fresh && fresh->kind == view.payload.kind && fresh->text == view.payload.text &&
                fresh->elements.size() == view.payload.elements.size(),
            "decodeView's payload scan differs from a fresh scan");
    for (std::size_t k = 0; k < fresh->elements.size(); ++k) {
        const auto &a = fresh->elements[k];
        const auto &b = view.payload.elements[k];
        require(a.kind == b.kind && a.raw == b.raw && a.text == b.text,
                "decodeView's payload element differs from a fresh scan");
    }
}

void checkSocketIo(std::string_view text)
{
    const auto decoded = sio::decode(text);
    if (std::holds_alternative<norva::protocol::DecodeError>(decoded)) {
        require(!std::get<norva::protocol::DecodeError>(decoded).message.empty(),
                "a refusal without a reason");
        checkPacketView(text, nullptr);
        return;
    }
    const auto &packet = std::get<sio::Packet>(decoded);
    checkPacketView(text, &packet);
    require(packet.type != sio::PacketType::BinaryEvent && packet.type != sio::PacketType::BinaryAck,
            "binary packet accepted");
    require(!packet.nsp.empty() && packet.nsp.front() == '/' && packet.nsp.find(',') == std::string::npos,
            "namespace is not a path up to the first comma");
    // A JavaScript peer holds ack ids in a double.
    require(!packet.id || *packet.id <= (std::uint64_t{1} << 53) - 1, "ack id beyond 2^53 - 1");

    if (packet.data.empty()) {
        require(packet.type == sio::PacketType::Connect || packet.type == sio::PacketType::Disconnect,
                "packet of a type that needs a payload accepted without one");
    } else {
        const auto payload = json::scan(packet.data);
        require(payload.has_value(), "packet accepted with a payload that is not JSON");
        switch (packet.type) {
        case sio::PacketType::Connect:
            require(payload->kind == json::Kind::Object, "CONNECT payload is not an object");
            break;
        case sio::PacketType::Event:
            require(payload->kind == json::Kind::Array && !payload->elements.empty() &&
                        payload->elements.front().text.has_value(),
                    "EVENT payload does not start with a name");
            break;
        case sio::PacketType::Ack:
            require(payload->kind == json::Kind::Array, "ACK payload is not an array");
            break;
        case sio::PacketType::ConnectError:
            require(payload->kind == json::Kind::Object || payload->kind == json::Kind::String,
                    "CONNECT_ERROR payload is neither object nor string");
            break;
        default:
            fault("a payload accepted on a packet type that carries none");
        }
    }

    const auto name = sio::eventName(packet);
    if (packet.type == sio::PacketType::Event) {
        require(name.has_value(), "accepted EVENT without a name");
        require(!sio::isReservedEventName(*name), "accepted EVENT with a reserved name");
    } else {
        require(!name.has_value(), "event name reported for a packet that is not an EVENT");
    }

    // What the server relays is the re-encoded packet: it must decode to the same packet, and re-encoding
    // that must be stable.
    const std::string encoded = sio::encode(packet);
    const auto again = sio::decode(encoded);
    require(std::holds_alternative<sio::Packet>(again), "re-encoded Socket.IO packet is refused");
    require(std::get<sio::Packet>(again) == packet, "Socket.IO round trip changed the packet");
    require(sio::encode(std::get<sio::Packet>(again)) == encoded, "Socket.IO encoding is not stable");
    require(sio::encodeFrame(packet) == static_cast<char>(eio::PacketType::Message) + encoded,
            "the message frame is not '4' followed by the packet");

    if (!packet.data.empty())
        checkScan(packet.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    checkEngineIo(input);
    checkSocketIo(input);
    // A Socket.IO packet reaches the codec inside an Engine.IO message frame.
    if (!input.empty() && input.front() == static_cast<char>(eio::PacketType::Message))
        checkSocketIo(input.substr(1));
    checkScan(input);
    checkQuote(input);
    checkOpenPacket(input);
    return 0;
}
