#include "engine/text/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>

#include "engine/text/ascii.h"

namespace sumra::unicode {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The end of the run of ASCII bytes in text[from, to), read eight bytes at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t i = from;
    for (; to - i >= 8; i += 8) {
        std::uint64_t block = 0;
        std::memcpy(&block, text.data() + i, 8);
        if ((block & 0x8080808080808080ULL) != 0) break;
    }
    while (i < to && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// The ASCII letters of [p, end) mapped in place; written without branches so that it vectorises.
void map_ascii(char* p, const char* end, bool upper) {
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        word = ascii_case_word(word, upper);
        std::memcpy(p, &word, sizeof word);
    }
    const unsigned char first = upper ? 'a' : 'A';
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        *p = static_cast<char>(c ^ (static_cast<unsigned char>(c - first) < 26 ? 0x20 : 0));
    }
}

void append_ascii(std::string& out, std::string_view text, bool upper) {
    const std::size_t start = out.size();
    out.append(text);
    map_ascii(out.data() + start, out.data() + out.size(), upper);
}

// ICU's UTF-8 case mapping writes straight into `out` through a byte sink: no converter and no
// UTF-16 copy. A failure (which ICU reports only for input beyond 2 GiB) leaves the text as it is.
void append_with_icu(std::string& out, std::string_view text, bool upper) {
    const std::size_t start = out.size();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    // "" selects the root locale: no Turkish dotless-i or Lithuanian rules, whatever the host's
    // default locale is.
    if (upper) {
        icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    }
    if (U_FAILURE(status)) {
        out.resize(start);
        out.append(text);
    }
}

constexpr char32_t CAPITAL_SIGMA = 0x3A3;
// Characters below this take one or two bytes; their mappings are kept in a table.
constexpr char32_t TABLE_END = 0x800;

// One character's full mapping as UTF-8 (at most three characters); length 0 when it did not
// fit, which sends the character to ICU.
struct MappedChar {
    std::uint8_t length = 0;
    char bytes[15] = {};
};

// The full upper- and lower-case mappings of U+0080 to U+07FF (Latin, Greek, Cyrillic, Armenian,
// Hebrew, Arabic and more) asked of ICU once, so that the common letters are mapped by lookup.
// None of them depends on context except the capital sigma, which is handled apart.
struct CaseTable {
    MappedChar upper[TABLE_END];
    MappedChar lower[TABLE_END];

    CaseTable() {
        std::string mapped;
        for (char32_t c = 0x80; c < TABLE_END; ++c) {
            const std::string one = encode_utf8(c);
            for (const bool to_upper : {true, false}) {
                mapped.clear();
                append_with_icu(mapped, one, to_upper);
                MappedChar& entry = to_upper ? upper[c] : lower[c];
                if (mapped.size() <= sizeof entry.bytes) {
                    entry.length = static_cast<std::uint8_t>(mapped.size());
                    mapped.copy(entry.bytes, mapped.size());
                }
            }
        }
    }
};

const CaseTable& case_table() {
    static const CaseTable table;
    return table;
}

// ICU's reading of the two properties behind the final sigma: a case-ignorable character is
// skipped even when it is also cased.
bool skips_for_sigma(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}
bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }

// Whether the capital sigma at text[at, end) ends a word: a cased letter comes before it and none
// comes after it, looking past case-ignorable characters (apostrophes, accents) both ways. The
// scans stop at the first other character, so a whole text is mapped in linear time.
bool is_final_sigma(std::string_view text, std::size_t at, std::size_t end) {
    bool preceded = false;
    for (std::size_t i = at; i > 0;) {
        std::size_t start = i - 1;
        while (start > 0 && i - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        DecodedChar d = decode_utf8(text, start);
        if (start + d.length != i) d = {REPLACEMENT_CHARACTER, 1};
        i -= d.length;
        if (skips_for_sigma(d.code_point)) continue;
        preceded = is_cased(d.code_point);
        break;
    }
    if (!preceded) return false;
    for (std::size_t i = end; i < text.size();) {
        const DecodedChar d = decode_utf8(text, i);
        i += d.length;
        if (skips_for_sigma(d.code_point)) continue;
        return !is_cased(d.code_point);
    }
    return true;
}

// ASCII by the ASCII rule, one- and two-byte characters through the table, and each run of
// longer characters (and ill-formed bytes) through ICU in one call; none of those has a
// context rule in the root locale.
void append_mapped(std::string& out, std::string_view text, std::size_t from, std::size_t to,
                   bool upper) {
    out.reserve(out.size() + (to - from));
    std::size_t i = from;
    while (i < to) {
        const std::size_t ascii_end = ascii_run_end(text, i, to);
        if (ascii_end > i) {
            append_ascii(out, text.substr(i, ascii_end - i), upper);
            i = ascii_end;
            continue;
        }
        const DecodedChar d = decode_utf8(text, i);
        if (d.code_point < TABLE_END) {
            if (!upper && d.code_point == CAPITAL_SIGMA) {
                out += is_final_sigma(text, i, i + d.length) ? "ς" : "σ";
            } else if (const MappedChar& m =
                           (upper ? case_table().upper : case_table().lower)[d.code_point];
                       m.length > 0) {
                out.append(m.bytes, m.length);
            } else {
                append_with_icu(out, text.substr(i, d.length), upper);
            }
            i += d.length;
            continue;
        }
        std::size_t run_end = i + d.length;
        while (run_end < to && static_cast<unsigned char>(text[run_end]) >= 0x80) {
            const DecodedChar next = decode_utf8(text, run_end);
            if (next.code_point < TABLE_END) break;
            run_end += next.length;
        }
        append_with_icu(out, text.substr(i, run_end - i), upper);
        i = run_end;
    }
}

}  // namespace

namespace detail {

DecodedChar decode_utf8_multibyte(std::string_view text, std::size_t offset) {
    constexpr DecodedChar invalid{REPLACEMENT_CHARACTER, 1};
    const std::size_t available = text.size() - offset;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);

    // The second byte's range depends on the lead byte; it rules out overlong forms, surrogates
    // and values above U+10FFFF. Later bytes are plain continuation bytes.
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return invalid;
    }
    if (available < length) return invalid;
    if (byte(1) < second_min || byte(1) > second_max) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return invalid;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

bool is_decimal_digit_non_ascii(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_white_space_non_ascii(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic_non_ascii(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_word_character_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(cp)) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

bool is_alphanumeric_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return u_isUAlphabetic(cp);
    }
}

bool is_printable_non_ascii(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:  // U+0020, the one printable space, is ASCII
            return false;
        default: return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
    }
}

}  // namespace detail

bool is_ascii(std::string_view text) {
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    // A short text (most words and codes) is read as two words of a zeroed copy: no loop.
    if (text.size() <= 16) {
        std::uint64_t words[2] = {0, 0};
        if (!text.empty()) std::memcpy(words, text.data(), text.size());
        return ((words[0] | words[1]) & HIGH) == 0;
    }
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + i, 8);
        seen |= block;
    }
    std::uint64_t tail;
    std::memcpy(&tail, text.data() + text.size() - 8, 8);  // overlaps what was read: harmless
    return ((seen | tail) & HIGH) == 0;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = ascii_run_end(text, 0, text.size()); i < text.size();) {
        const DecodedChar c = decode_utf8(text, i);
        if (c.code_point == REPLACEMENT_CHARACTER && c.length == 1) return false;
        i = ascii_run_end(text, i + c.length, text.size());
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

int decimal_digit_value(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    if (!detail::is_decimal_digit_non_ascii(c)) return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t ascii_end = ascii_run_end(text, i, text.size());
        count += ascii_end - i;
        i = ascii_end;
        if (i < text.size()) {
            i += decode_utf8(text, i).length;
            ++count;
        }
    }
    return count;
}

std::size_t skip_characters(std::string_view text, std::size_t from, std::uint64_t count) {
    std::size_t i = from;
    while (count > 0 && i < text.size()) {
        const std::size_t ascii_end = ascii_run_end(text, i, text.size());
        if (ascii_end - i >= count) return i + static_cast<std::size_t>(count);
        count -= ascii_end - i;
        i = ascii_end;
        if (i < text.size()) {
            i += decode_utf8(text, i).length;
            --count;
        }
    }
    return i;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last_end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = decode_utf8(text, i);
        if (!is_white_space(c)) {
            if (first == text.size()) first = i;
            last_end = i + length;
        }
        i += length;
    }
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, last_end - first);
}

void map_ascii_case(std::string_view ascii, char* out, bool upper) {
    if (!ascii.empty()) std::memcpy(out, ascii.data(), ascii.size());
    map_ascii(out, out + ascii.size(), upper);
}

void append_lower(std::string& out, std::string_view text) {
    append_mapped(out, text, 0, text.size(), false);
}

void append_upper(std::string& out, std::string_view text) {
    append_mapped(out, text, 0, text.size(), true);
}

void append_lower(std::string& out, std::string_view text, std::size_t from, std::size_t to) {
    append_mapped(out, text, from, to, false);
}

void append_upper(std::string& out, std::string_view text, std::size_t from, std::size_t to) {
    append_mapped(out, text, from, to, true);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_upper(out, text);
    return out;
}

std::string to_lower(char32_t c) { return to_lower(encode_utf8(c)); }

}  // namespace sumra::unicode
