// The server's WebSocket framing: what a client's bytes become, and what the server's frames look like.
#include "server/net/websocket_frames.h"

#include <QtTest>

using namespace norva::server::ws;

namespace {

// A client frame: masked with a fixed key, so the cases read as bytes.
std::string clientFrame(std::uint8_t first, std::string_view payload, bool masked = true)
{
    std::string out;
    out += static_cast<char>(first);
    const std::size_t size = payload.size();
    const char maskBit = masked ? char(0x80) : char(0);
    // Lengths up to 125 fit beside the mask bit; 126 and 127 are markers announcing a two-byte or
    // eight-byte length. A payload of 300 becomes marker 126, then 0x01 0x2C.
    if (size < 126) {
        out += static_cast<char>(maskBit | char(size));
    } else if (size <= 0xFFFF) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        // High byte first. The size is widened to 64 bits because shifting a 32-bit size_t by 56
        // would be undefined.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((std::uint64_t(size) >> shift) & 0xFF);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    // An unmasked frame drops the key along with the mask bit, so the missing mask is its only
    // fault.
    if (masked)
        out.append(key, 4);
    for (std::size_t i = 0; i < size; ++i)
        out += masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i];
    return out;
}

QString describe(const Event &event)
{
    // Indexed by the numeric value of Event::Kind, so the order here must follow the enum.
    static const char *names[] = {"none", "text", "binary", "ping", "pong", "close", "failure"};
    QString text = QString::fromLatin1(names[int(event.kind)]);
    if (event.kind == Event::Kind::Close || event.kind == Event::Kind::Failure)
        text += QLatin1Char(' ') + QString::number(event.code);
    // A close frame's payload starts with its code: show only the reason.
    const std::string_view shown = event.kind == Event::Kind::Close && event.payload.size() >= 2
                                       ? event.payload.substr(2)
                                       : event.payload;
    // A failure's payload would be shown too, so rows expecting a bare "failure 1002" also require
    // it to be empty.
    if (!shown.empty())
        text += QLatin1Char(' ') + QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    return text;
}

} // namespace

class TestWebSocketFrames : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: reader() runs once for each row that reader_data() adds.
    void reader_data();
    void reader();
    void bytesArriveOneByOne();
    void serverFrames_data();
    void serverFrames();
};

void TestWebSocketFrames::reader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("events");

    // Joins the frames into one buffer, which reader() feeds in a single call.
    auto bytes = [](std::initializer_list<std::string> frames) {
        QByteArray out;
        for (const auto &frame : frames)
            out += QByteArray::fromStdString(frame);
        return out;
    };
    // Already starts with "text ", so the event expected below reads "text text Grüße 😀".
    const QString utf8 = QStringLiteral("text Grüße 😀");

    QTest::newRow("one text") << bytes({clientFrame(0x81, "40")}) << QStringList{QStringLiteral("text 40")};
    QTest::newRow("UTF-8 text") << bytes({clientFrame(0x81, utf8.toStdString())}) << QStringList{QStringLiteral("text ") + utf8};
    QTest::newRow("two texts in one read")
        << bytes({clientFrame(0x81, "a"), clientFrame(0x81, "b")})
        << QStringList{QStringLiteral("text a"), QStringLiteral("text b")};
    QTest::newRow("16-bit length") << bytes({clientFrame(0x81, std::string(300, 'x'))})
                                   << QStringList{QStringLiteral("text ") + QString(300, QLatin1Char('x'))};
    // 0x01 starts a text without the final bit and 0x80 ends it. The ü (C3 BC) is cut between the
    // two, so UTF-8 can't be judged per fragment. The ping is expected first, because the text is
    // complete only with the last frame. The literal is split before "e", which would otherwise
    // extend the hex escape.
    QTest::newRow("fragments with a ping between")
        << bytes({clientFrame(0x01, "Gr\xC3"), clientFrame(0x89, "p"), clientFrame(0x80, "\xBC\xC3\x9F" "e")})
        << QStringList{QStringLiteral("ping p"), QStringLiteral("text Grüße")};
    QTest::newRow("binary") << bytes({clientFrame(0x82, "b")}) << QStringList{QStringLiteral("binary b")};
    // 0x03E8 is 1000. The text frame after the close must produce no event.
    QTest::newRow("close with code and reason")
        << bytes({clientFrame(0x88, std::string("\x03\xE8" "bye", 5)), clientFrame(0x81, "after")})
        << QStringList{QStringLiteral("close 1000 bye")};
    // 1005 is the protocol's reserved value for "no code received"; it never travels in a frame.
    QTest::newRow("close without code") << bytes({clientFrame(0x88, "")}) << QStringList{QStringLiteral("close 1005")};
    QTest::newRow("pong is reported") << bytes({clientFrame(0x8A, "x")}) << QStringList{QStringLiteral("pong x")};

    QTest::newRow("unmasked frame") << bytes({clientFrame(0x81, "a", false)})
                                    << QStringList{QStringLiteral("failure 1002")};
    // 0xC1 is the final bit (0x80), a reserved bit (0x40) and the text opcode (0x01).
    QTest::newRow("reserved bit") << bytes({clientFrame(0xC1, "a")}) << QStringList{QStringLiteral("failure 1002")};
    QTest::newRow("unknown opcode") << bytes({clientFrame(0x83, "a")}) << QStringList{QStringLiteral("failure 1002")};
    QTest::newRow("continuation without a start")
        << bytes({clientFrame(0x80, "a")}) << QStringList{QStringLiteral("failure 1002")};
    QTest::newRow("new message inside a fragmented one")
        << bytes({clientFrame(0x01, "a"), clientFrame(0x81, "b")}) << QStringList{QStringLiteral("failure 1002")};
    QTest::newRow("fragmented control frame")
        << bytes({clientFrame(0x09, "a")}) << QStringList{QStringLiteral("failure 1002")};
    // 126 is the first size that needs an extended length, which control frames may not use.
    QTest::newRow("control frame over 125 bytes")
        << bytes({clientFrame(0x89, std::string(126, 'p'))}) << QStringList{QStringLiteral("failure 1002")};
    // 0xC3 opens a two-byte character, but 0x28 is not a continuation byte.
    QTest::newRow("invalid UTF-8") << bytes({clientFrame(0x81, "\xC3\x28")})
                                   << QStringList{QStringLiteral("failure 1007")};
    QTest::newRow("a character split by fragments stays valid, a broken one does not")
        << bytes({clientFrame(0x01, "\xC3"), clientFrame(0x80, "\x28")}) << QStringList{QStringLiteral("failure 1007")};
    QTest::newRow("one byte of close code") << bytes({clientFrame(0x88, "\x03")})
                                            << QStringList{QStringLiteral("failure 1002")};
    // Keeps just two header bytes, two length bytes and the four-byte key. With no payload
    // delivered, the failure can come only from the declared 2000.
    QTest::newRow("message larger than allowed, judged on its declared length")
        << QByteArray::fromStdString(clientFrame(0x81, std::string(2000, 'x')).substr(0, 8))
        << QStringList{QStringLiteral("failure 1009")};
    // Each fragment is under the limit of 1000; only the sum, 1200, exceeds it.
    QTest::newRow("fragments adding up to more than allowed")
        << bytes({clientFrame(0x01, std::string(600, 'x')), clientFrame(0x80, std::string(600, 'x'))})
        << QStringList{QStringLiteral("failure 1009")};
    QTest::newRow("nothing after a failure")
        << bytes({clientFrame(0x81, "a", false), clientFrame(0x81, "b")}) << QStringList{QStringLiteral("failure 1002")};
}

void TestWebSocketFrames::reader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, events);
    // The 1009 rows depend on this limit.
    FrameReader reader(1000);
    reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QStringList seen;
    for (Event event = reader.next(); event.kind != Event::Kind::None; event = reader.next())
        seen << describe(event);
    QCOMPARE(seen, events);
}

// However the bytes are split by the network, the same messages come out.
void TestWebSocketFrames::bytesArriveOneByOne()
{
    // 70000 bytes need the eight-byte length, so that header is also split; the reader's limit
    // below is raised to let the message through.
    const std::string stream = clientFrame(0x01, "frag") + clientFrame(0x89, "p") +
                               clientFrame(0x80, "mented") + clientFrame(0x81, std::string(70000, 'z'));
    FrameReader reader(100000);
    QStringList seen;
    for (char c : stream) {
        // The view covers a loop variable, so the reader has to keep its own copy of unfinished
        // input.
        reader.feed(std::string_view(&c, 1));
        for (Event event = reader.next(); event.kind != Event::Kind::None; event = reader.next())
            seen << describe(event).left(20);
    }
    // left(20) trims the long text to "text " plus 15 letters; the shorter events pass unchanged.
    QCOMPARE(seen, (QStringList{QStringLiteral("ping p"), QStringLiteral("text fragmented"),
                                QStringLiteral("text ") + QString(15, QLatin1Char('z'))}));
}

void TestWebSocketFrames::serverFrames_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QByteArray>("header");
    // Sizes are given explicitly because the later headers contain zero bytes, which would end a
    // plain C string.
    QTest::newRow("short") << 5 << QByteArray("\x81\x05", 2);
    QTest::newRow("125 bytes") << 125 << QByteArray("\x81\x7D", 2);
    // The first 0x7E is the marker, the last one the length 126 itself.
    QTest::newRow("126 bytes: 16-bit length") << 126 << QByteArray("\x81\x7E\x00\x7E", 4);
    QTest::newRow("65535 bytes") << 65535 << QByteArray("\x81\x7E\xFF\xFF", 4);
    QTest::newRow("65536 bytes: 64-bit length") << 65536 << QByteArray("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10);
}

void TestWebSocketFrames::serverFrames()
{
    QFETCH(int, payloadSize);
    QFETCH(QByteArray, header);
    const std::string payload(std::size_t(payloadSize), 'p');
    const std::string frame = encodeFrame(Opcode::Text, payload);
    QCOMPARE(QByteArray::fromStdString(frame.substr(0, std::size_t(header.size()))), header);
    // The exact total leaves no room for a masking key: 126 bytes of payload give a 130-byte
    // frame.
    QCOMPARE(frame.size(), std::size_t(header.size()) + payload.size());
    // 1009 is 0x03F1, sent as a two-byte close payload. This check doesn't depend on the row.
    QCOMPARE(QByteArray::fromStdString(encodeClose(1009)), QByteArray("\x88\x02\x03\xF1", 4));
}

QTEST_GUILESS_MAIN(TestWebSocketFrames)
#include "tst_websocket_frames.moc"
