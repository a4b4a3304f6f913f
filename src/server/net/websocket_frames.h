// WebSocket framing (RFC 6455) for the server's side of an established connection: frames the server sends
// are built once and can be shared by every receiver (a server never masks), and a reader that turns the
// client's bytes into whole messages and control frames. Standard C++ only, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::server::ws {

enum class Opcode : std::uint8_t
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Close codes the server uses.
enum CloseCode : std::uint16_t
{
    NormalClosure = 1000,
    ProtocolError = 1002,
    InvalidPayload = 1007,
    MessageTooBig = 1009,
};

// Codes an endpoint may put in a close frame.
bool isValidCloseCode(std::uint16_t code);

// One unfragmented frame as it goes on the wire.
std::string encodeFrame(Opcode opcode, std::string_view payload);
std::string encodeClose(std::uint16_t code, std::string_view reason = {});

// What the reader found. `payload` borrows from the reader and lives until the next call of next() or feed().
struct Event
{
    enum class Kind
    {
        None,    // nothing complete yet: feed more bytes
        Text,    // a whole text message, valid UTF-8
        Binary,  // a whole binary message
        Ping,    // answer with a pong carrying the same payload
        Pong,
        Close,   // the peer closes; `code` is 1005 when it gave none
        Failure, // the peer broke the protocol: close with `code`, read nothing more
    };
    Kind kind = Kind::None;
    std::string_view payload;
    std::uint16_t code = 0;
};

class FrameReader
{
public:
    explicit FrameReader(std::size_t maxMessageSize) : maxMessage(maxMessageSize) {}
    void setMaxMessageSize(std::size_t size) { maxMessage = size; }

    // Where to read the next bytes into, and how many were read there.
    char *prepare(std::size_t &room);
    void commit(std::size_t bytes);
    // Also for tests: appends bytes as if read.
    void feed(std::string_view bytes);

    // The next complete event in what has been read so far.
    Event next();
    // Bytes held (the read buffer and a partly assembled message): what this connection costs in memory.
    std::size_t heldBytes() const { return buffer.capacity() + message.capacity(); }

private:
    Event nextFrame();
    Event failure(std::uint16_t code);
    void compact();

    std::size_t maxMessage;
    std::string buffer;     // read but not yet consumed bytes live in [begin, end)
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string message;    // a fragmented message being assembled
    std::optional<Opcode> fragmented;
    bool failed = false;
    bool heldMessage = false; // `message` was handed out and is dropped on the next call
    bool continuing = false;  // a non-final fragment was taken in
    static constexpr std::size_t readChunk = 64 * 1024;
};

} // namespace norva::server::ws
