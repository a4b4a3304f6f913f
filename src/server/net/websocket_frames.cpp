/*
 * Encodes outgoing frames and decodes the client's bytes into events. Bytes enter through
 * prepare() and commit(), or through feed(), and next() then takes events out until it gives None,
 * with nextFrame() decoding one frame at a time. Unread bytes lie in [begin, end); consuming a
 * frame only moves begin, and compact() reclaims the space when more bytes are taken in. Payloads
 * are views into the buffer or the assembled message, so an event must be used before prepare(),
 * feed() or next() is called again. After a failure or a close frame the reader gives nothing but
 * None.
 */
#include "server/net/websocket_frames.h"

#include "protocol/json_scan.h"

#include <cstring>

namespace norva::server::ws {

// 1004 to 1006 and 1012 to 2999 fall in the gaps, so the 1005 that nextFrame() reports for a close
// without a code is refused here.
bool isValidCloseCode(std::uint16_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::string encodeFrame(Opcode opcode, std::string_view payload)
{
    std::string out;
    const std::size_t size = payload.size();
    // Ten bytes is the longest header: two, plus eight of extended length.
    out.reserve(size + 10);
    out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
    if (size < 126) {
        out += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        // Lengths go out big-endian: 300 is 0x012C and becomes 126, 0x01, 0x2C.
        out += static_cast<char>(126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
    }
    out += payload;
    return out;
}

std::string encodeClose(std::uint16_t code, std::string_view reason)
{
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // A control frame carries at most 125 bytes, and the code takes two of them.
    payload += reason.substr(0, 123);
    return encodeFrame(Opcode::Close, payload);
}

// Offers at least readChunk bytes of room. The buffer may move here, so a pointer from an earlier
// call no longer holds; commit() must not be given more than `room`.
char *FrameReader::prepare(std::size_t &room)
{
    compact();
    if (buffer.size() - end < readChunk)
        buffer.resize(end + readChunk);
    room = buffer.size() - end;
    return buffer.data() + end;
}

void FrameReader::commit(std::size_t bytes)
{
    end += bytes;
}

void FrameReader::feed(std::string_view bytes)
{
    compact();
    if (buffer.size() - end < bytes.size())
        buffer.resize(end + bytes.size());
    std::memcpy(buffer.data() + end, bytes.data(), bytes.size());
    end += bytes.size();
}

// Moves the unread bytes to the front, and gives back a buffer that grew for one large frame.
void FrameReader::compact()
{
    if (begin == 0)
        return;
    const std::size_t unread = end - begin;
    std::memmove(buffer.data(), buffer.data() + begin, unread);
    begin = 0;
    end = unread;
    // Shrinks only when more than 256 KiB are held and at most 64 KiB are unread, so small frames
    // don't cause a reallocation each time.
    if (buffer.capacity() > 4 * readChunk && unread <= readChunk) {
        std::string smaller(buffer.data(), unread);
        smaller.resize(readChunk);
        buffer.swap(smaller);
    }
}

Event FrameReader::failure(std::uint16_t code)
{
    failed = true;
    message.clear();
    message.shrink_to_fit();
    return {Event::Kind::Failure, {}, code};
}

Event FrameReader::next()
{
    if (heldMessage) {
        heldMessage = false;
        message.clear();
        if (message.capacity() > 4 * readChunk)
            message.shrink_to_fit();
    }
    // A non-final fragment yields None although later frames may already be buffered; without the
    // loop the caller would wait for bytes that have already come.
    while (true) {
        Event event = nextFrame();
        if (event.kind != Event::Kind::None || failed || !continuing)
            return event;
        continuing = false; // a fragment was taken in: look at the next frame
    }
}

Event FrameReader::nextFrame()
{
    if (failed)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer.data() + begin);
    const std::size_t available = end - begin;
    // While the frame is incomplete, returning None leaves begin alone, so the header is parsed
    // afresh when more bytes are there.
    if (available < 2)
        return {};
    const bool fin = bytes[0] & 0x80;
    if (bytes[0] & 0x70)
        return failure(ProtocolError); // no extension was agreed, so no reserved bit may be set
    const auto opcode = static_cast<Opcode>(bytes[0] & 0x0F);
    if (!(bytes[1] & 0x80))
        return failure(ProtocolError); // every client frame is masked
    std::uint64_t length = bytes[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
        if (available < 4)
            return {};
        length = (std::uint64_t{bytes[2]} << 8) | bytes[3];
        header = 4;
        // The shortest form is required: a length of 100 sent in the two-byte form is refused.
        if (length < 126)
            return failure(ProtocolError);
    } else if (length == 127) {
        if (available < 10)
            return {};
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | bytes[2 + i];
        header = 10;
        if (length <= 0xFFFF || (length >> 63))
            return failure(ProtocolError);
    }
    const bool control = static_cast<std::uint8_t>(opcode) & 0x8;
    if (control) {
        if (!fin || length > 125)
            return failure(ProtocolError);
        if (opcode != Opcode::Close && opcode != Opcode::Ping && opcode != Opcode::Pong)
            return failure(ProtocolError);
    } else {
        if (opcode != Opcode::Continuation && opcode != Opcode::Text && opcode != Opcode::Binary)
            return failure(ProtocolError);
        // A continuation needs an open message, and a new Text or Binary must not start inside
        // one. Control frames skip this check, so they may come between fragments.
        if ((opcode == Opcode::Continuation) != fragmented.has_value())
            return failure(ProtocolError);
        // Judged on the declared length, before any of the payload is held.
        if (length > maxMessage || message.size() + length > maxMessage)
            return failure(MessageTooBig);
    }
    header += 4;
    if (available < header + length)
        return {};

    char *payload = buffer.data() + begin + header;
    const unsigned char *mask = bytes + header - 4;
    for (std::size_t i = 0; i < length; ++i)
        payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    // The frame is consumed as soon as it is unmasked: a second XOR would bring the masked bytes
    // back.
    begin += header + length;
    const std::string_view data(payload, static_cast<std::size_t>(length));

    if (control) {
        if (opcode == Opcode::Ping)
            return {Event::Kind::Ping, data};
        if (opcode == Opcode::Pong)
            return {Event::Kind::Pong, data};
        if (length == 1)
            return failure(ProtocolError);
        // The event's payload keeps the two code bytes ahead of the reason; 0x03 0xE8 gives 1000.
        std::uint16_t code = 1005;
        if (length >= 2) {
            code = static_cast<std::uint16_t>((static_cast<unsigned char>(data[0]) << 8) |
                                              static_cast<unsigned char>(data[1]));
            if (!protocol::json::isValidUtf8(data.substr(2)))
                return failure(InvalidPayload);
        }
        failed = true; // nothing may follow a close
        return {Event::Kind::Close, data, code};
    }

    Opcode kind = opcode;
    std::string_view whole = data;
    // A message in a single frame is passed on straight from the buffer; only fragments are
    // copied.
    if (opcode == Opcode::Continuation || !fin) {
        if (opcode != Opcode::Continuation)
            fragmented = opcode;
        message.append(data);
        if (!fin) {
            continuing = true;
            return {};
        }
        kind = *fragmented;
        fragmented.reset();
        whole = message;
        // The assembled message is handed out now and dropped on the next call.
        heldMessage = true;
    }
    // Checked on the whole message, since a character may be split between two fragments.
    if (kind == Opcode::Text) {
        if (!protocol::json::isValidUtf8(whole))
            return failure(InvalidPayload);
        return {Event::Kind::Text, whole};
    }
    return {Event::Kind::Binary, whole};
}

} // namespace norva::server::ws
