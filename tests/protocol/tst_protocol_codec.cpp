// The packet codec against the frames real Socket.IO 4 peers exchange, and against every malformed input the
// reference parser refuses.
#include "protocol/json_scan.h"
#include "protocol/packets.h"

#include <QtTest>

using namespace norva::protocol;

// Runs table-driven checks on three layers: the Engine.IO frame codec, the Socket.IO packet codec
// carried inside its message frames, and the JSON scanner and quoter. A slot whose name ends in
// _data fills a table, and Qt Test then calls the slot of the same name once per row, where QFETCH
// reads the columns. The accepting tests decode a frame, compare its fields and encode it again to
// the same bytes, while the refusal tests expect a DecodeError with a message. The class has no
// fields, so the tests share no state. The metatype declaration lets std::string travel through
// the Qt tables.
Q_DECLARE_METATYPE(std::string)

namespace {

// An EVENT packet carrying one text argument, e.g. 42["message","hello"]; both texts are UTF-8.
sio::Packet makeEvent(std::string_view name, std::string_view text, std::string nsp)
{
    // The id stays unset, so the encoded packet has no ack number. The result covers only the
    // Socket.IO part: encoding it gives 2["message","hello"], and the 4 in front of the example
    // above is the Engine.IO message type.
    sio::Packet packet;
    packet.type = sio::PacketType::Event;
    packet.nsp = std::move(nsp);
    // Both texts go through json::quote, so quotes, backslashes and control characters in them
    // cannot break the array.
    packet.data = "[" + json::quote(name) + "," + json::quote(text) + "]";
    return packet;
}

// In C++20 a u8 literal is made of char8_t and does not convert to std::string, hence the cast;
// reading the bytes as char is allowed by the aliasing rules. The length comes from the
// terminator, so a text with an embedded NUL would be cut short.
std::string u8(const char8_t *text)
{
    return std::string(reinterpret_cast<const char *>(text));
}

} // namespace

class TestProtocolCodec : public QObject
{
    Q_OBJECT

private slots:
    void engineIoFrames_data();
    void engineIoFrames();
    void engineIoRefusals_data();
    void engineIoRefusals();
    void socketIoFrames_data();
    void socketIoFrames();
    void socketIoRefusals_data();
    void socketIoRefusals();
    void eventHelpers_data();
    void eventHelpers();
    void jsonScanElements();
    void jsonQuote_data();
    void jsonQuote();
};

void TestProtocolCodec::engineIoFrames_data()
{
    // Column names and types must match the QFETCH calls in engineIoFrames exactly, as Qt looks
    // them up by name at run time and aborts on a mismatch.
    QTest::addColumn<std::string>("frame");
    QTest::addColumn<char>("type");
    QTest::addColumn<std::string>("data");

    const std::string open =
        R"({"sid":"lv_VI97HAXpY6yYWAAAC","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})";
    QTest::newRow("open") << "0" + open << '0' << open;
    QTest::newRow("close") << std::string("1") << '1' << std::string();
    QTest::newRow("ping") << std::string("2") << '2' << std::string();
    QTest::newRow("pong") << std::string("3") << '3' << std::string();
    // Only the first character is the type; what follows is payload, so 2probe is a ping with the
    // data "probe".
    QTest::newRow("ping probe") << std::string("2probe") << '2' << std::string("probe");
    // The Engine.IO layer takes off one digit only. The 0 left in the data is the Socket.IO
    // connect type, which is for sio::decode to read.
    QTest::newRow("message connect") << std::string("40") << '4' << std::string("0");
    QTest::newRow("message event") << std::string(R"(42["message","Client Connected"])") << '4'
                                   << std::string(R"(2["message","Client Connected"])");
    QTest::newRow("upgrade") << std::string("5") << '5' << std::string();
    QTest::newRow("noop") << std::string("6") << '6' << std::string();
}

void TestProtocolCodec::engineIoFrames()
{
    QFETCH(std::string, frame);
    QFETCH(char, type);
    QFETCH(std::string, data);

    const auto decoded = eio::decode(frame);
    // Checked before std::get, which would throw on the other alternative; the frame is printed to
    // show which input was refused.
    QVERIFY2(std::holds_alternative<eio::Packet>(decoded), frame.c_str());
    const auto &packet = std::get<eio::Packet>(decoded);
    QCOMPARE(static_cast<char>(packet.type), type);
    QCOMPARE(packet.data, data);
    QCOMPARE(eio::encode(packet), frame);
}

void TestProtocolCodec::engineIoRefusals_data()
{
    QTest::addColumn<std::string>("frame");
    QTest::newRow("empty") << std::string();
    // The accepted types run from 0 to 6, so 7 is the first digit past the range.
    QTest::newRow("type 7") << std::string("7");
    QTest::newRow("letter") << std::string("x42");
    // A leading b marks base64 binary data in Engine.IO text transport; this codec refuses it
    // instead of passing it on as text.
    QTest::newRow("base64 binary marker") << std::string("bAQID");
}

void TestProtocolCodec::engineIoRefusals()
{
    QFETCH(std::string, frame);
    const auto decoded = eio::decode(frame);
    QVERIFY(std::holds_alternative<DecodeError>(decoded));
    QVERIFY(!std::get<DecodeError>(decoded).message.empty());
}

void TestProtocolCodec::socketIoFrames_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<std::string>("nsp");
    // The column is signed so that -1 can stand for a missing id, which leaves 0 free as a real
    // one.
    QTest::addColumn<qint64>("id"); // -1: none
    QTest::addColumn<std::string>("data");

    const qint64 none = -1;
    QTest::newRow("connect") << std::string("0") << 0 << std::string("/") << none << std::string();
    QTest::newRow("connect reply") << std::string(R"(0{"sid":"x"})") << 0 << std::string("/") << none
                                   << std::string(R"({"sid":"x"})");
    QTest::newRow("connect with auth")
        << std::string(R"(0{"token":"abc","n":[1,2.5e3,-0.5]})") << 0 << std::string("/") << none
        << std::string(R"({"token":"abc","n":[1,2.5e3,-0.5]})");
    // The comma ends the namespace and belongs to neither the name nor the data. It is required
    // even when nothing follows, or the re-encoded text would differ.
    QTest::newRow("connect custom") << std::string("0/custom,") << 0 << std::string("/custom") << none
                                    << std::string();
    QTest::newRow("connect custom with auth")
        << std::string(R"(0/custom,{"a":true})") << 0 << std::string("/custom") << none
        << std::string(R"({"a":true})");
    QTest::newRow("disconnect") << std::string("1") << 1 << std::string("/") << none << std::string();
    QTest::newRow("disconnect custom")
        << std::string("1/custom,") << 1 << std::string("/custom") << none << std::string();
    QTest::newRow("greeting") << std::string(R"(2["message","Client Connected"])") << 2 << std::string("/")
                              << none << std::string(R"(["message","Client Connected"])");
    QTest::newRow("event no args") << std::string(R"(2["hello"])") << 2 << std::string("/") << none
                                   << std::string(R"(["hello"])");
    // The fields are read in order: type 2, namespace /custom up to the comma, id 12 from the
    // digits, then the JSON from the bracket on.
    QTest::newRow("event custom with ack")
        << std::string(R"(2/custom,12["message-with-ack",1,{"x":null}])") << 2 << std::string("/custom")
        << qint64(12) << std::string(R"(["message-with-ack",1,{"x":null}])");
    QTest::newRow("event with ack") << std::string(R"(27["x"])") << 2 << std::string("/") << qint64(7)
                                    << std::string(R"(["x"])");
    // The type is a single digit, so 312 reads as type 3 with id 12, not as a longer number.
    QTest::newRow("ack") << std::string(R"(312["x"])") << 3 << std::string("/") << qint64(12)
                         << std::string(R"(["x"])");
    // An id of 0 must stay distinct from no id, and an ack may carry an empty array, unlike an
    // event, which needs a name.
    QTest::newRow("ack custom") << std::string(R"(3/custom,0[])") << 3 << std::string("/custom") << qint64(0)
                                << std::string("[]");
    QTest::newRow("connect error object")
        << std::string(R"(4{"message":"Not authorized"})") << 4 << std::string("/") << none
        << std::string(R"({"message":"Not authorized"})");
    QTest::newRow("connect error string")
        << std::string(R"(4/admin,"Invalid namespace")") << 4 << std::string("/admin") << none
        << std::string(R"("Invalid namespace")");
    QTest::newRow("non-ASCII text") << u8(u8R"(2["message","Grüße, 世界 😀 — ça va?"])") << 2
                                    << std::string("/") << none
                                    << u8(u8R"(["message","Grüße, 世界 😀 — ça va?"])");
    // The packet keeps the payload as raw JSON text. Decoding the escapes here would make the
    // encoded frame differ from the received one.
    QTest::newRow("escapes kept verbatim")
        << std::string(R"(2["message","line\nnext \"q\" \u00e9 \ud83d\ude00"])") << 2 << std::string("/")
        << none << std::string(R"(["message","line\nnext \"q\" \u00e9 \ud83d\ude00"])");
    QTest::newRow("nested namespace")
        << std::string("0/a/b-c_d,") << 0 << std::string("/a/b-c_d") << none << std::string();
}

void TestProtocolCodec::socketIoFrames()
{
    QFETCH(std::string, text);
    QFETCH(int, type);
    QFETCH(std::string, nsp);
    QFETCH(qint64, id);
    QFETCH(std::string, data);

    const auto decoded = sio::decode(text);
    // QFAIL returns from the test, so the std::get below is reached only when a packet was
    // decoded.
    if (auto *error = std::get_if<DecodeError>(&decoded))
        QFAIL(error->message.c_str());
    const auto &packet = std::get<sio::Packet>(decoded);
    QCOMPARE(static_cast<int>(packet.type), type);
    QCOMPARE(packet.nsp, nsp);
    // Presence is compared first, so the optional is dereferenced below only when it holds a
    // value.
    QCOMPARE(packet.id.has_value(), id >= 0);
    if (id >= 0)
        QCOMPARE(*packet.id, static_cast<std::uint64_t>(id));
    QCOMPARE(packet.data, data);

    // Encoding what was decoded gives the frame back, and encoding a built packet gives the same frame.
    QCOMPARE(sio::encode(packet), text);
    // This packet is filled field by field from the table, so encoding is also tested without help
    // from the decoder, and the comparison at the end shows that both routes give equal packets.
    sio::Packet built;
    built.type = static_cast<sio::PacketType>(type);
    built.nsp = nsp;
    if (id >= 0)
        built.id = static_cast<std::uint64_t>(id);
    built.data = data;
    QCOMPARE(sio::encode(built), text);
    QVERIFY(built == packet);
}

void TestProtocolCodec::socketIoRefusals_data()
{
    QTest::addColumn<std::string>("text");

    QTest::newRow("empty") << std::string();
    QTest::newRow("type 7") << std::string("7");
    QTest::newRow("type letter") << std::string("a[\"x\"]");
    // Binary packets are refused as a whole, even when well formed: here type 5, one attachment, a
    // dash and a placeholder object.
    QTest::newRow("binary event") << std::string(R"(51-["upload",{"_placeholder":true,"num":0}])");
    QTest::newRow("binary ack") << std::string(R"(61-12[{"_placeholder":true,"num":0}])");
    QTest::newRow("binary event no attachments") << std::string("5");
    QTest::newRow("connect array") << std::string("0[]");
    QTest::newRow("connect string") << std::string(R"(0"x")");
    QTest::newRow("connect number") << std::string("01x");
    QTest::newRow("connect null") << std::string("0null");
    QTest::newRow("disconnect payload") << std::string("1{}");
    QTest::newRow("disconnect custom payload") << std::string(R"(1/custom,"bye")");
    QTest::newRow("event without payload") << std::string("2");
    QTest::newRow("event object") << std::string(R"(2{"message":"x"})");
    // An event needs its name as the first element, so the empty array that an ack may carry is an
    // error here.
    QTest::newRow("event empty array") << std::string("2[]");
    QTest::newRow("event name object") << std::string(R"(2[{"a":1}])");
    QTest::newRow("event name null") << std::string("2[null]");
    QTest::newRow("event name number") << std::string("2[1,\"x\"]");
    QTest::newRow("event reserved connect") << std::string(R"(2["connect"])");
    QTest::newRow("event reserved connect_error") << std::string(R"(2["connect_error",1])");
    QTest::newRow("event reserved disconnect") << std::string(R"(2["disconnect"])");
    QTest::newRow("event reserved disconnecting") << std::string(R"(2["disconnecting"])");
    QTest::newRow("event reserved newListener") << std::string(R"(2["newListener"])");
    QTest::newRow("event reserved removeListener") << std::string(R"(2/custom,3["removeListener"])");
    QTest::newRow("event reserved via escape") << std::string(R"(2["conn\u0065ct"])");
    // This is type 3 with id 1 and nothing after it, not a type 31.
    QTest::newRow("ack without payload") << std::string("31");
    QTest::newRow("ack object") << std::string(R"(31{"a":1})");
    QTest::newRow("connect error missing") << std::string("4");
    QTest::newRow("connect error array") << std::string(R"(4["x"])");
    QTest::newRow("connect error number") << std::string("4/x,42");
    // The id is twenty nines, more than 64 bits can hold; digits summed up without an overflow
    // check would wrap to a wrong id.
    QTest::newRow("ack id overflow") << std::string(R"(399999999999999999999["x"])");
    // The id is 9007199254740992, exactly 2^53 and so one above the largest integer a JavaScript
    // peer can hold safely.
    QTest::newRow("ack id above 2^53-1") << std::string(R"(39007199254740992["x"])");
    QTest::newRow("ack id then garbage") << std::string("312abc");
    QTest::newRow("garbage after id") << std::string("2x[\"message\"]");
    QTest::newRow("namespace without comma then data")
        << std::string(R"(2/custom["message","x"])"); // the name runs to the first comma, inside the array
    QTest::newRow("unterminated array") << std::string(R"(2["message","x")");
    QTest::newRow("unterminated string") << std::string(R"(2["message","x])");
    QTest::newRow("trailing comma") << std::string(R"(2["message","x",])");
    QTest::newRow("trailing garbage") << std::string(R"(2["message","x"]]")");
    QTest::newRow("two values") << std::string(R"(2["a"] ["b"])");
    QTest::newRow("single quotes") << std::string("2['message','x']");
    QTest::newRow("bare word") << std::string("2[message]");
    // This is not a raw literal, so \t puts a real tab byte in the JSON string, where bytes below
    // 0x20 must be escaped.
    QTest::newRow("raw control character") << std::string("2[\"message\",\"a\tb\"]");
    QTest::newRow("bad escape") << std::string(R"(2["message","\x41"])");
    QTest::newRow("short unicode escape") << std::string(R"(2["message","\u12"])");
    QTest::newRow("leading zero") << std::string(R"(2["message",012])");
    QTest::newRow("bare fraction") << std::string(R"(2["message",.5])");
    QTest::newRow("missing exponent") << std::string(R"(2["message",1e])");
    QTest::newRow("plus sign") << std::string(R"(2["message",+1])");
    QTest::newRow("NaN") << std::string(R"(2["message",NaN])");
    QTest::newRow("missing colon") << std::string(R"(2["message",{"a" 1}])");
    QTest::newRow("unquoted key") << std::string(R"(0{sid:"x"})");
    QTest::newRow("comment") << std::string("0{/*x*/}");
    QTest::newRow("truncated literal") << std::string("2[\"message\",tru]");
    // The byte C3 opens a two-byte sequence, but 28 is an opening parenthesis and not a
    // continuation byte.
    QTest::newRow("invalid UTF-8") << std::string("2[\"message\",\"\xC3\x28\"]");
    // C0 AF spells the slash, 2F, in two bytes where one is enough; UTF-8 allows only the shortest
    // form.
    QTest::newRow("overlong UTF-8") << std::string("2[\"message\",\"\xC0\xAF\"]");
    // ED A0 80 would decode to U+D800, a surrogate half, which UTF-8 may not encode.
    QTest::newRow("UTF-8 surrogate") << std::string("2[\"message\",\"\xED\xA0\x80\"]");
    QTest::newRow("truncated UTF-8") << std::string("2[\"message\",\"\xE4\xB8\"]");
}

void TestProtocolCodec::socketIoRefusals()
{
    QFETCH(std::string, text);
    // Starts out as a valid packet, so the check for an error below can pass only if the decoder
    // really returned one.
    Decoded<sio::Packet> decoded = sio::Packet{};
    // Malformed input must come back as a DecodeError value, so an exception of any type counts as
    // a failure.
    try {
        decoded = sio::decode(text);
    } catch (...) {
        QFAIL("the decoder threw");
    }
    QVERIFY2(std::holds_alternative<DecodeError>(decoded), text.c_str());
    QVERIFY(!std::get<DecodeError>(decoded).message.empty());
}

void TestProtocolCodec::eventHelpers_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("nsp");
    QTest::addColumn<std::string>("frame");

    QTest::newRow("greeting") << std::string("message") << std::string("Client Connected") << std::string("/")
                              << std::string(R"(2["message","Client Connected"])");
    QTest::newRow("empty text") << std::string("message") << std::string() << std::string("/")
                                << std::string(R"(2["message",""])");
    QTest::newRow("non-ASCII stays UTF-8") << std::string("message") << u8(u8"Grüße 世界 😀")
                                           << std::string("/") << u8(u8R"(2["message","Grüße 世界 😀"])");
    QTest::newRow("escaped like JSON.stringify")
        << std::string("message") << std::string("a\"b\\c\nd\te\x01\x1f/</") << std::string("/")
        << std::string(R"(2["message","a\"b\\c\nd\te\u0001\u001f/</"])");
    QTest::newRow("namespace") << std::string("message-back") << std::string("x") << std::string("/custom")
                               << std::string(R"(2/custom,["message-back","x"])");
}

void TestProtocolCodec::eventHelpers()
{
    QFETCH(std::string, name);
    QFETCH(std::string, text);
    QFETCH(std::string, nsp);
    QFETCH(std::string, frame);

    const sio::Packet packet = makeEvent(name, text, nsp);
    QCOMPARE(sio::encode(packet), frame);

    // The frame decodes back to the same name and text.
    const auto decoded = sio::decode(frame);
    QVERIFY(std::holds_alternative<sio::Packet>(decoded));
    const auto &back = std::get<sio::Packet>(decoded);
    // The name comes back as an optional holding the decoded text, without the JSON quotes.
    QCOMPARE(sio::eventName(back), std::optional<std::string>(name));
    const auto scanned = json::scan(back.data);
    QVERIFY(scanned);
    // The size is checked first because the next line indexes element 1, the argument after the
    // event name.
    QCOMPARE(scanned->elements.size(), std::size_t(2));
    QCOMPARE(scanned->elements[1].text, std::optional<std::string>(text));
}

void TestProtocolCodec::jsonScanElements()
{
    // The payload mixes the value kinds with spaces around brackets and commas, which must not end
    // up in an element's raw text. The bracket inside the string "]" must not close the array, and
    // nested values do not count as elements, so eight are expected.
    const std::string payload =
        R"( [ "m\u00e9\ud83d\ude00" , {"k":[1,{"x":"]"}]} ,[], -1.5E+3 , true,false ,null,"\ud800x" ] )";
    json::ScanError error;
    const auto scanned = json::scan(payload, &error);
    QVERIFY2(scanned, error.message.c_str());
    QCOMPARE(scanned->kind, json::Kind::Array);
    QCOMPARE(scanned->elements.size(), std::size_t(8));
    QCOMPARE(scanned->elements[0].text, std::optional<std::string>(u8(u8"mé😀")));
    QCOMPARE(scanned->elements[1].kind, json::Kind::Object);
    QCOMPARE(scanned->elements[1].raw, std::string_view(R"({"k":[1,{"x":"]"}]})"));
    // Decoded text is set for strings; an object offers only its kind and raw text.
    QVERIFY(!scanned->elements[1].text);
    QCOMPARE(scanned->elements[2].kind, json::Kind::Array);
    QCOMPARE(scanned->elements[2].raw, std::string_view("[]"));
    QCOMPARE(scanned->elements[3].kind, json::Kind::Number);
    QCOMPARE(scanned->elements[3].raw, std::string_view("-1.5E+3"));
    QCOMPARE(scanned->elements[4].kind, json::Kind::Boolean);
    QCOMPARE(scanned->elements[5].kind, json::Kind::Boolean);
    QCOMPARE(scanned->elements[6].kind, json::Kind::Null);
    // A lone surrogate written as an escape is replaced by U+FFFD and the scan goes on, whereas
    // the same code point as raw UTF-8 bytes is refused in the table above.
    QCOMPARE(scanned->elements[7].text, std::optional<std::string>(u8(u8"\uFFFDx")));

    // A bare string is a valid top-level value with no elements. The escape \/ decodes to a plain
    // slash, though json::quote never writes it that way.
    const auto top = json::scan(R"("a\/b")");
    QVERIFY(top);
    QCOMPARE(top->kind, json::Kind::String);
    QCOMPARE(top->text, std::optional<std::string>("a/b"));
    QVERIFY(top->elements.empty());

    // Deep nesting is scanned without recursion.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // A scanner that called itself for each level would need 200000 nested calls here and could
    // exhaust the stack.
    QVERIFY(json::scan(deep));
    // One closing bracket is missing, so the depth must be counted exactly for this to be refused.
    QVERIFY(!json::scan(std::string(200000, '[') + std::string(199999, ']')));
}

void TestProtocolCodec::jsonQuote_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("quoted");
    QTest::newRow("plain") << std::string("Client Connected") << std::string(R"("Client Connected")");
    QTest::newRow("empty") << std::string() << std::string(R"("")");
    // The byte 7F passes through unescaped, since JSON demands escapes only below 0x20, for the
    // quote and for the backslash.
    QTest::newRow("controls") << std::string("\b\f\n\r\t\x7f") << std::string("\"\\b\\f\\n\\r\\t\x7f\"");
    // The explicit length 3 is needed because the one-argument constructor would stop at the NUL
    // and leave just "a".
    QTest::newRow("NUL") << std::string("a\0b", 3) << std::string(R"("a\u0000b")");
    QTest::newRow("non-ASCII") << u8(u8"ü😀") << u8(u8"\"ü😀\"");
}

void TestProtocolCodec::jsonQuote()
{
    QFETCH(std::string, text);
    QFETCH(std::string, quoted);
    QCOMPARE(json::quote(text), quoted);
    // Scanning the quoted form must return the original text, so quoting loses nothing, not even
    // the NUL.
    const auto back = json::scan(quoted);
    QVERIFY(back);
    QCOMPARE(back->text, std::optional<std::string>(text));
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included after it because Q_OBJECT is used in a .cpp file and the generated code needs the
// full class definition.
QTEST_GUILESS_MAIN(TestProtocolCodec)
#include "tst_protocol_codec.moc"
