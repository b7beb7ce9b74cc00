// Names and paths as the tools print them.
#include "tools/accuracy/zv_printable.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence at text[i] that shows as a
// character (no overlong form, no surrogate, at most U+10FFFF), or 0 when
// the byte is to be escaped: an invalid byte, a C1 control, a line or
// paragraph separator or a bidirectional control, which could move or hide
// the text around it on a terminal.
size_t ShownSequence(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (at(i + k) & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const bool control = cp <= 0x9F || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
    if (overlong || surrogate || control || cp > 0x10FFFF) return 0;
    return n;
}

// The printing rule; for a $'...' shell word the backslash and the quote
// are escaped too.
std::string Escaped(const std::string& text, bool shellWord) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (shellWord && (c == '\\' || c == '\'')) {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (const size_t n = ShownSequence(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02X", unsigned(c));
            out += buf;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string ZvPrintable(const std::string& text) { return Escaped(text, false); }

std::string ZvShellQuoted(const std::string& text) {
    if (ZvPrintable(text) != text) return "$'" + Escaped(text, true) + "'";
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ZvSystemCause(int error) {
    std::string m = std::strerror(error);
    if (!m.empty()) m[0] = char(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
}

std::string ZvCounted(long long count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
