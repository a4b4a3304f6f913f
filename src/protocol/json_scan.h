// A small strict JSON scanner for the packet codec. It validates a JSON text, tells its top-level kind and
// lists the elements of a top-level array, decoding the ones that are strings. Neither program needs more
// than that from the codec; each parses payloads in depth with its own JSON library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::protocol::json {

enum class Kind
{
    Object,
    Array,
    String,
    Number,
    Boolean,
    Null,
};

// One element of a top-level array. `raw` points into the scanned text, so it lives only as long as that
// text.
struct Element
{
    Kind kind = Kind::Null;
    std::string_view raw;
    std::optional<std::string> text; // the decoded UTF-8 value when the element is a string
};

struct Scan
{
    Kind kind = Kind::Null;
    std::vector<Element> elements;   // only for a top-level array
    std::optional<std::string> text; // only for a top-level string
};

// Strict RFC 8259 grammar, as JSON.parse accepts it: whitespace around values, no comments, no trailing
// commas, raw bytes that are valid UTF-8 only. Escapes decode to UTF-8; a lone surrogate becomes U+FFFD.
// Returns the reason on failure. Never throws (except std::bad_alloc).
struct ScanError
{
    std::string message;
};
std::optional<Scan> scan(std::string_view text, ScanError *error = nullptr);

// Quotes a UTF-8 text as a compact JSON string the way JSON.stringify does: only ", \ and control
// characters are escaped; everything else, non-ASCII included, stays as it is.
std::string quote(std::string_view utf8);
// The same, appended to `out`.
void appendQuoted(std::string &out, std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The value of one hexadecimal digit, -1 for any other character.
int hexValue(char c);

} // namespace norva::protocol::json
