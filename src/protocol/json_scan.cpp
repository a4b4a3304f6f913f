/*
 * Checks a text against the JSON grammar and indexes its top level without building a tree: the
 * root's kind, its decoded text if it is a string, and the kind, raw slice and decoded text of a
 * root array's elements. Scanner moves one position through the input; a parse step returns true
 * after advancing it, or false after recording a message, and the first false ends the scan.
 * Beside it stand a UTF-8 check, which shares the sequence test with the scanner, and the writer
 * of quoted strings.
 */
#include "protocol/json_scan.h"

#include <cstring>

#include <cstdint>

namespace norva::protocol::json {

namespace {

// Writes one code point in one to four bytes: U+20AC gives E2 82 AC. It does not check its
// argument; parseString replaces lone surrogates before calling.
void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence starting at `pos`, or 0. Overlong forms, surrogates and code points
// above U+10FFFF are invalid, as a WebSocket peer would judge them.
std::size_t utf8SequenceLength(std::string_view s, std::size_t pos)
{
    // Reads without a bounds test, so pos must lie inside s.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return 1;
    std::size_t len = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this many bytes; the test at the end uses it
        // to find overlong forms.
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        // A continuation byte (80 to BF) or anything from F8 up cannot start a sequence.
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below its minimum of 0x80, and ED A0 80 decodes to the surrogate 0xD800;
    // both are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}


bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Iterative, so that a deeply nested payload from a peer cannot exhaust the stack.
class Scanner
{
public:
    explicit Scanner(std::string_view text) : s(text) {}

    std::optional<Scan> run(ScanError *error)
    {
        Scan result;
        if (!scanDocument(result)) {
            // pos is where the scan stopped, which may be just past the offending character: a bad
            // escape is reported after its letter. Whatever was gathered so far is discarded.
            if (error)
                error->message = failure + " at offset " + std::to_string(pos);
            return std::nullopt;
        }
        return result;
    }

private:
    std::string_view s;
    std::size_t pos = 0;
    std::string failure;

    bool fail(std::string message)
    {
        failure = std::move(message);
        return false;
    }

    bool atEnd() const { return pos >= s.size(); }
    // The end reads as a NUL, which matches no character the grammar expects, so callers can
    // compare without testing for the end first.
    char peek() const { return atEnd() ? '\0' : s[pos]; }

    void skipWhitespace()
    {
        while (!atEnd() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }

    bool parseHex4(std::uint32_t &value)
    {
        if (pos + 4 > s.size())
            return fail("truncated \\u escape");
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hexValue(s[pos + k]);
            if (h < 0)
                return fail("bad \\u escape");
            // Each digit shifts in four bits: 00e9 becomes 0xE9.
            value = (value << 4) | static_cast<std::uint32_t>(h);
        }
        // pos moves only once all four digits are good, so an error points at the first of them.
        pos += 4;
        return true;
    }

    // At the opening quote. Decodes into `out` when given.
    bool parseString(std::string *out)
    {
        ++pos;
        while (true) {
            if (atEnd())
                return fail("unterminated string");
            const char c = s[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            // JSON requires control characters to be escaped. Without the cast, bytes from 0x80 up
            // would be negative where char is signed and would be refused here too.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            if (c == '\\') {
                ++pos;
                if (atEnd())
                    return fail("unterminated string");
                const char e = s[pos++];
                char plain = 0;
                switch (e) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!parseHex4(cp))
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && pos + 1 < s.size() && s[pos] == '\\' &&
                        s[pos + 1] == 'u') {
                        const std::size_t save = pos;
                        pos += 2;
                        std::uint32_t low = 0;
                        if (!parseHex4(low))
                            return false;
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            pos = save; // the second escape stands on its own
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF)
                        cp = 0xFFFD; // UTF-8 cannot carry a lone surrogate
                    if (out)
                        appendUtf8(*out, cp);
                    // Goes straight to the next character, as the bytes are already appended and
                    // plain is still 0.
                    continue;
                }
                default:
                    return fail("bad escape");
                }
                if (out)
                    *out += plain;
                continue;
            }
            // Everything else is copied as a whole UTF-8 sequence, so a broken one is refused even
            // when nothing is being decoded.
            const std::size_t len = utf8SequenceLength(s, pos);
            if (len == 0)
                return fail("invalid UTF-8");
            if (out)
                out->append(s.substr(pos, len));
            pos += len;
        }
    }

    bool parseDigits()
    {
        if (!isDigit(peek()))
            return fail("bad number");
        while (isDigit(peek()))
            ++pos;
        return true;
    }

    // Checks the form only and computes no value, so a number of any length or exponent passes
    // without overflow.
    bool parseNumber()
    {
        if (peek() == '-')
            ++pos;
        // A leading zero ends the integer part. In 01 the scan stops at the 1, which the caller
        // then refuses because no separator or end follows.
        if (peek() == '0') {
            ++pos;
        } else if (!parseDigits()) {
            return false;
        }
        if (peek() == '.') {
            ++pos;
            if (!parseDigits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos;
            if (peek() == '+' || peek() == '-')
                ++pos;
            if (!parseDigits())
                return false;
        }
        return true;
    }

    bool parseLiteral(std::string_view word)
    {
        // substr shortens itself at the end of the input, so a cut-off "tru" compares unequal
        // instead of reading past it.
        if (s.substr(pos, word.size()) != word)
            return fail("unexpected character");
        pos += word.size();
        return true;
    }

    // Runs after an opening brace or a comma within an object, so {"a":1,} fails here at the
    // brace. Keys are checked but not kept, and repeated ones are not noticed.
    bool parseKey()
    {
        skipWhitespace();
        if (peek() != '"')
            return fail("expected a string key");
        if (!parseString(nullptr))
            return false;
        skipWhitespace();
        if (peek() != ':')
            return fail("expected ':'");
        ++pos;
        return true;
    }

    // The outer loop starts one value per pass; the inner loop handles what follows a finished
    // one. In [1,{"a":2}] the 1 is stored as an element, the 2 is not because two containers are
    // open, and the closing brace then completes the second element, {"a":2}.
    bool scanDocument(Scan &result)
    {
        std::vector<char> open; // the containers enclosing the current position
        bool first = true;
        constexpr std::size_t noElement = std::string_view::npos;
        // Where the root array's current element begins, or noElement between elements.
        std::size_t elementStart = noElement;
        Kind elementKind = Kind::Null;
        std::optional<std::string> elementText;

        while (true) {
            // A value is expected here.
            skipWhitespace();
            if (atEnd())
                return fail("unexpected end");
            // Worked out before the value can push a container of its own, so it tells where the
            // value stands, not what it opens.
            const bool topLevelElement = open.size() == 1 && open.back() == '[';
            if (topLevelElement) {
                elementStart = pos;
                elementText.reset();
            }
            // Only a root string and strings directly in a root array are decoded; deeper ones are
            // merely checked.
            std::string *decodeInto = nullptr;
            if (topLevelElement && peek() == '"') {
                elementText.emplace();
                decodeInto = &*elementText;
            } else if (open.empty() && peek() == '"') {
                result.text.emplace();
                decodeInto = &*result.text;
            }

            Kind kind = Kind::Null;
            bool scalarDone = true;
            const char c = peek();
            if (c == '{' || c == '[') {
                kind = c == '{' ? Kind::Object : Kind::Array;
                ++pos;
                skipWhitespace();
                const char close = c == '{' ? '}' : ']';
                // Empty containers are finished here because the outer loop insists on a value.
                // That is also why [1,] fails: after the comma it meets the bracket.
                if (peek() == close) {
                    ++pos; // empty container: a complete value
                } else {
                    open.push_back(c);
                    scalarDone = false;
                    // The first key is consumed at once, so the outer loop meets only values.
                    if (c == '{' && !parseKey())
                        return false;
                }
            } else if (c == '"') {
                kind = Kind::String;
                if (!parseString(decodeInto))
                    return false;
            } else if (c == '-' || isDigit(c)) {
                kind = Kind::Number;
                if (!parseNumber())
                    return false;
            } else if (c == 't' || c == 'f') {
                kind = Kind::Boolean;
                if (!parseLiteral(c == 't' ? "true" : "false"))
                    return false;
            } else if (c == 'n') {
                kind = Kind::Null;
                if (!parseLiteral("null"))
                    return false;
            } else {
                return fail("unexpected character");
            }
            if (first) {
                // The first value met is the root, and values inside it must not overwrite its
                // kind.
                result.kind = kind;
                first = false;
            }
            // Kept aside because an element that is a container ends many passes later, when kind
            // belongs to something else.
            if (topLevelElement)
                elementKind = kind;
            if (!scalarDone)
                continue;

            // A value has just ended: close containers until one continues with another value.
            while (true) {
                if (open.size() == 1 && open.back() == '[' && elementStart != noElement) {
                    // Taken before the whitespace after the value is skipped, so in [ 1 , 2 ] the
                    // first slice is just 1.
                    result.elements.push_back(
                        {elementKind, s.substr(elementStart, pos - elementStart), std::move(elementText)});
                    elementStart = noElement;
                    elementText.reset();
                }
                skipWhitespace();
                if (open.empty()) {
                    if (!atEnd())
                        return fail("trailing characters");
                    return true;
                }
                const char container = open.back();
                const char close = container == '{' ? '}' : ']';
                if (peek() == ',') {
                    ++pos;
                    if (container == '{' && !parseKey())
                        return false;
                    break; // next value
                }
                if (peek() == close) {
                    ++pos;
                    open.pop_back();
                    // The container just closed is itself a finished value of the one around it,
                    // so the same checks run again one level up.
                    continue;
                }
                return fail(atEnd() ? "unexpected end" : "expected ',' or a closing bracket");
            }
        }
    }
};

} // namespace

// On failure the result is empty; error may be null when the caller does not need the reason.
std::optional<Scan> scan(std::string_view text, ScanError *error)
{
    return Scanner(text).run(error);
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case: skip them eight bytes at a time.
        while (pos + 8 <= bytes.size()) {
            std::uint64_t word;
            // memcpy reads the word at any alignment. The mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&word, bytes.data() + pos, 8);
            if (word & 0x8080808080808080ULL)
                break;
            pos += 8;
        }
        if (pos >= bytes.size())
            break;
        // Handles a non-ASCII sequence, or single ASCII bytes in a word that has one or in the
        // tail: 20 ASCII bytes take two words, then four single steps.
        const std::size_t len = utf8SequenceLength(bytes, pos);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

// Appends to whatever out already holds. The UTF-8 is not checked: bytes from 0x80 up are copied
// as they are, so validity is the caller's matter.
void appendQuoted(std::string &out, std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Enough when nothing needs escaping; escapes make the string grow further.
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string quote(std::string_view utf8)
{
    std::string out;
    appendQuoted(out, utf8);
    return out;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which parseHex4 relies on to refuse
// an escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace norva::protocol::json
