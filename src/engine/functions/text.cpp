// The text family: case changes, slicing by character, searching, splitting, padding, trimming,
// indexing into texts, arrays and matrices, and concat, which string interpolation compiles to.
//
// A text is a sequence of Unicode scalar values ("characters"): lengths, indexes, counts and
// widths count characters, never bytes, and indexes start at 0. Nothing is normalised and nothing
// is case-folded: searching matches exact character sequences. Results whose size follows from
// the arguments are measured before they are built and refused above MAX_TEXT_BYTES.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/limits.h"
#include "engine/text/ascii.h"
#include "engine/text/bytes.h"
#include "engine/text/unicode.h"

namespace sumra {

namespace {

bool is_text(const Type& t) { return as_str(t) == "text"; }
bool is_int(const Type& t) { return as_str(t) == "int"; }

std::string message(std::string_view name, std::string_view rest) {
    std::string out(name);
    out.append(rest);
    return out;
}

// A case mapping may lengthen a text (one "ß" becomes "SS"), up to three times over; the result
// is held to the same bound as every other text.
Result<Value> finished_text(std::string_view name, std::string out) {
    if (!text_fits(out.size())) return ExpressionError(text_too_long_message(name));
    return Value::text(std::move(out));
}

// ---- upper, lower, title, capitalize ----

ResultTypeFn text_result_named(std::string_view name) {
    return [error = message(name, "() requires text.")](std::span<const Type> args,
                                                        const Node& call) -> Result<Type> {
        if (!is_text(args[0])) return fail(call, error);
        return types::text();
    };
}

using Mapping = void (*)(std::string& out, std::string_view text);

// Which plain case an ASCII text maps to byte for byte, if the mapping is one.
enum class AsciiCase { None, Upper, Lower };

EagerFn case_impl(std::string name, Mapping map, AsciiCase ascii) {
    return [name = std::move(name), map, ascii](std::span<const Value> args) -> Result<Value> {
        if (!args[0].is(ValueKind::Text)) {
            return ExpressionError(message(name, "() requires text."));
        }
        const Text& payload = args[0].text_payload();
        unsigned __int128 bits;
        if (ascii != AsciiCase::None && payload.inline_bits(bits)) {
            // A short ASCII text is mapped as its two words.
            auto low = static_cast<std::uint64_t>(bits);
            auto high = static_cast<std::uint64_t>(bits >> 64);
            if (((low | high) & 0x8080808080808080ULL) == 0) {
                low = ascii_case_word(low, ascii == AsciiCase::Upper);
                high = ascii_case_word(high, ascii == AsciiCase::Upper);
                return Value(Text::from_inline_bits(
                    static_cast<unsigned __int128>(high) << 64 | low, payload.view().size()));
            }
        }
        const std::string_view text = payload.view();
        if (ascii != AsciiCase::None && payload.is_ascii()) {
            // An ASCII text keeps its length: mapped straight into the result.
            return Value(Text::filled(text.size(), [&](char* bytes) {
                unicode::map_ascii_case(text, bytes, ascii == AsciiCase::Upper);
            }));
        }
        std::string out;
        out.reserve(text.size());
        map(out, text);
        return finished_text(name, std::move(out));
    };
}

// A letter (any alphabetic character) is upper-cased at the start of a word and lower-cased
// inside one; every other character, digits included, is copied and ends the word: "o'neil"
// gives "O'Neil", "3rd place" gives "3Rd Place". Lower-casing sees the whole text, so a capital
// sigma that ends a word becomes "ς".
void append_title(std::string& out, std::string_view text) {
    out.reserve(text.size());
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
            out += static_cast<char>(letter ? (in_word ? b | 0x20 : b & ~0x20) : b);
            in_word = letter;
            ++i;
            continue;
        }
        const auto [c, length] = unicode::decode_utf8(text, i);
        if (!unicode::is_alphabetic(c)) {
            out.append(text, i, length);
            in_word = false;
        } else if (in_word) {
            unicode::append_lower(out, text, i, i + length);
        } else {
            unicode::append_upper(out, text, i, i + length);
            in_word = true;
        }
        i += length;
    }
}

void append_capitalize(std::string& out, std::string_view text) {
    if (text.empty()) return;
    const std::size_t first = unicode::decode_utf8(text, 0).length;
    unicode::append_upper(out, text, 0, first);
    unicode::append_lower(out, text, first, text.size());
}

// ---- left, right, mid ----

ResultTypeFn text_slice_result(std::string_view name) {
    return [first = message(name, "() requires text as its first argument."),
            count = message(name, "()'s character count must be a whole number.")](
               std::span<const Type> args, const Node& call) -> Result<Type> {
        if (!is_text(args[0])) return fail(call, first);
        if (args.size() > 1 && !is_int(args[1])) return fail(call, count);
        return types::text();
    };
}

// The character count of left and right (1 when absent), once their first argument is known to
// be text.
Result<std::uint64_t> slice_count(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Text)) return ExpressionError("Expected text.");
    if (args.size() < 2) return std::uint64_t{1};
    if (!args[1].is(ValueKind::Int)) {
        return ExpressionError("Character count must be a whole number.");
    }
    if (args[1].as_int() < 0) return ExpressionError("Character count cannot be negative.");
    return static_cast<std::uint64_t>(args[1].as_int());
}

// The same text value when nothing is cut off, so no bytes are copied.
Value slice_of(const Value& whole, std::size_t from, std::size_t to) {
    const std::string_view text = whole.as_text();
    if (from == 0 && to == text.size()) return whole;
    return Value::text(text.substr(from, to - from));
}

Result<Value> left_impl(std::span<const Value> args) {
    TRY_ASSIGN(const std::uint64_t count, slice_count(args));
    return slice_of(args[0], 0, unicode::skip_characters(args[0].as_text(), 0, count));
}

Result<Value> right_impl(std::span<const Value> args) {
    TRY_ASSIGN(const std::uint64_t count, slice_count(args));
    const std::string_view text = args[0].as_text();
    const std::size_t length = unicode::count_characters(text);
    if (count >= length) return args[0];
    return slice_of(args[0], unicode::skip_characters(text, 0, length - count), text.size());
}

Result<Type> mid_result(std::span<const Type> args, const Node& call) {
    if (!is_text(args[0])) return fail(call, "mid() requires text as its first argument.");
    if (!is_int(args[1])) return fail(call, "mid()'s start index must be a whole number.");
    if (!is_int(args[2])) return fail(call, "mid()'s character count must be a whole number.");
    return types::text();
}

Result<Value> mid_impl(std::span<const Value> args) {
    if (!args[0].is(ValueKind::Text)) return ExpressionError("mid() requires text.");
    if (!args[1].is(ValueKind::Int)) {
        return ExpressionError("mid()'s start index must be a whole number.");
    }
    if (!args[2].is(ValueKind::Int)) {
        return ExpressionError("mid()'s character count must be a whole number.");
    }
    const std::int64_t start = args[1].as_int();
    const std::int64_t count = args[2].as_int();
    if (start < 0) return ExpressionError("mid()'s start index cannot be negative.");
    if (count < 0) return ExpressionError("mid()'s character count cannot be negative.");
    const std::string_view text = args[0].as_text();
    const std::size_t from = unicode::skip_characters(text, 0, static_cast<std::uint64_t>(start));
    const std::size_t to = unicode::skip_characters(text, from, static_cast<std::uint64_t>(count));
    return slice_of(args[0], from, to);
}

// ---- len ----

constexpr const char* LEN_KINDS = "len() requires an array or text.";

Result<Type> len_result(std::span<const Type> args, const Node& call) {
    if (args[0].name() != "array" && !is_text(args[0])) return fail(call, LEN_KINDS);
    return types::int_();
}

Result<Value> len_impl(std::span<const Value> args) {
    const Value& v = args[0];
    if (v.is(ValueKind::Text)) {
        return Value(static_cast<std::int64_t>(unicode::count_characters(v.as_text())));
    }
    if (v.is(ValueKind::Array)) return Value(static_cast<std::int64_t>(v.as_array().values.size()));
    return ExpressionError(LEN_KINDS);
}

// ---- at ----

constexpr const char* AT_KINDS = "at() requires text, an array, or a matrix.";
constexpr const char* AT_INDEX = "at()'s index must be a whole number.";
constexpr const char* AT_INDICES = "at()'s indices must be whole numbers.";
constexpr const char* AT_TEXT_ARITY = "at() on text takes exactly one index.";
constexpr const char* AT_ARRAY_ARITY = "at() on an array takes exactly one index.";
constexpr const char* AT_MATRIX_ARITY = "at() on a matrix takes exactly two indices (row, column).";

Result<Type> at_result(std::span<const Type> args, const Node& call) {
    const Type& container = args[0];
    if (is_text(container)) {
        if (args.size() != 2) return fail(call, AT_TEXT_ARITY);
        if (!is_int(args[1])) return fail(call, AT_INDEX);
        return types::char_();
    }
    const Type* element = container.element();
    if (container.name() == "array" && element != nullptr) {
        if (args.size() != 2) return fail(call, AT_ARRAY_ARITY);
        if (!is_int(args[1])) return fail(call, AT_INDEX);
        return *element;
    }
    if (container.name() == "matrix" && element != nullptr) {
        if (args.size() != 3) return fail(call, AT_MATRIX_ARITY);
        if (!is_int(args[1]) || !is_int(args[2])) return fail(call, AT_INDICES);
        return *element;
    }
    return fail(call, AT_KINDS);
}

ExpressionError out_of_range(std::int64_t index, std::string_view what, std::size_t length) {
    return ExpressionError("Index " + std::to_string(index) + " is out of range for " +
                           std::string(what) + " of length " + std::to_string(length) +
                           " (at() is 0-indexed).");
}

Result<Value> at_text(std::string_view text, std::int64_t index) {
    if (index >= 0) {
        const std::size_t offset =
            unicode::skip_characters(text, 0, static_cast<std::uint64_t>(index));
        if (offset < text.size()) return Value(Char{unicode::decode_utf8(text, offset).code_point});
    }
    return out_of_range(index, "text", unicode::count_characters(text));
}

Result<Value> at_matrix(const Matrix& m, std::int64_t row, std::int64_t column) {
    const std::size_t rows = m.rows.size();
    const std::size_t columns = m.column_count();
    if (row < 0 || column < 0 || static_cast<std::uint64_t>(row) >= rows ||
        static_cast<std::uint64_t>(column) >= columns) {
        return ExpressionError("Index (" + std::to_string(row) + ", " + std::to_string(column) +
                               ") is out of range for a " + std::to_string(rows) + "x" +
                               std::to_string(columns) + " matrix (at() is 0-indexed).");
    }
    return m.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

Result<Value> at_impl(std::span<const Value> args) {
    const Value& container = args[0];
    switch (container.kind()) {
        case ValueKind::Text:
        case ValueKind::Array: {
            const bool text = container.is(ValueKind::Text);
            if (args.size() != 2) return ExpressionError(text ? AT_TEXT_ARITY : AT_ARRAY_ARITY);
            if (!args[1].is(ValueKind::Int)) return ExpressionError(AT_INDEX);
            const std::int64_t index = args[1].as_int();
            if (text) return at_text(container.as_text(), index);
            const std::vector<Value>& values = container.as_array().values;
            if (index < 0 || static_cast<std::uint64_t>(index) >= values.size()) {
                return out_of_range(index, "an array", values.size());
            }
            return values[static_cast<std::size_t>(index)];
        }
        case ValueKind::Matrix: {
            if (args.size() != 3) return ExpressionError(AT_MATRIX_ARITY);
            if (!args[1].is(ValueKind::Int) || !args[2].is(ValueKind::Int)) {
                return ExpressionError(AT_INDICES);
            }
            return at_matrix(container.as_matrix(), args[1].as_int(), args[2].as_int());
        }
        default: return ExpressionError(AT_KINDS);
    }
}

// ---- concat ----

constexpr const char* CONCAT_KINDS = "concat() accepts text, blank, or collections of text.";

bool is_text_or_blank(const Type& t) { return is_text(t) || as_str(t) == "blank"; }

// A separator and a "skip empty" flag lead the arguments when there are at least three and the
// first two are a text and a boolean.
bool separator_mode(std::span<const Type> args) {
    return args.size() > 2 && is_text(args[0]) && as_str(args[1]) == "boolean";
}

Result<Type> concat_result(std::span<const Type> args, const Node& call) {
    if (args.empty()) return fail(call, "concat() requires at least one value.");
    for (std::size_t k = separator_mode(args) ? 2 : 0; k < args.size(); ++k) {
        const Type& t = args[k];
        if (is_text_or_blank(t)) continue;
        const std::string& name = t.name();
        if ((name == "array" || name == "column" || name == "matrix") && t.params() &&
            !t.params()->empty() && is_text_or_blank(t.params()->front().type)) {
            continue;
        }
        return fail(call,
                    "concat() accepts text, blank, or collections of text and not " + as_str(t));
    }
    return types::text();
}

// Calls `take` with each piece to join: collections are flattened in order (a matrix row by
// row), a blank counts as "", and with `skip_empty` empty texts and blanks are left out.
template <class Take>
Status each_piece(std::span<const Value> values, bool skip_empty, Take& take) {
    for (const Value& v : values) {
        switch (v.kind()) {
            case ValueKind::Text:
                if (!skip_empty || !v.as_text().empty()) take(v.as_text());
                break;
            case ValueKind::Blank:
                if (!skip_empty) take(std::string_view());
                break;
            case ValueKind::Array: TRY(each_piece(v.as_array().values, skip_empty, take)); break;
            case ValueKind::Column: TRY(each_piece(v.as_column().values, skip_empty, take)); break;
            case ValueKind::Matrix:
                for (const std::vector<Value>& row : v.as_matrix().rows) {
                    TRY(each_piece(row, skip_empty, take));
                }
                break;
            default: return ExpressionError(CONCAT_KINDS);
        }
    }
    return {};
}

// The join of texts that are all held inline and fit inline together, made by shifting their
// bytes into place; nullopt otherwise. This is the common concat of a word and a few marks.
std::optional<Text> short_concat(std::span<const Value> args) {
    unsigned __int128 joined = 0;
    std::size_t size = 0;
    for (const Value& v : args) {
        unsigned __int128 bits;
        if (!v.is(ValueKind::Text) || !v.text_payload().inline_bits(bits)) return std::nullopt;
        const std::size_t piece = v.as_text().size();
        if (size + piece > Text::INLINE_BYTES) return std::nullopt;
        if (piece > 0) joined |= bits << (8 * size);
        size += piece;
    }
    return Text::from_inline_bits(joined, size);
}

// Measured in a first pass (which also finds any value that is not text), built in a second.
Result<Value> concat_impl(std::span<const Value> args) {
    // The separator form has a boolean among its arguments, which short_concat refuses.
    if (std::optional<Text> joined = short_concat(args)) return Value(std::move(*joined));
    std::string_view separator;
    bool skip_empty = false;
    std::span<const Value> values = args;
    if (args.size() >= 3 && args[0].is(ValueKind::Text) && args[1].is(ValueKind::Boolean)) {
        separator = args[0].as_text();
        skip_empty = args[1].as_bool();
        values = args.subspan(2);
    }
    u128 size = 0;
    std::size_t count = 0;
    auto measure = [&](std::string_view piece) {
        size += piece.size();
        ++count;
    };
    TRY(each_piece(values, skip_empty, measure));
    if (count > 1) size += u128(separator.size()) * (count - 1);
    if (!text_fits(size)) return ExpressionError(text_too_long_message("concat"));

    Text joined = Text::filled(static_cast<std::size_t>(size), [&](char* out) {
        bool first = true;
        auto append = [&](std::string_view piece) {
            if (!first && !separator.empty()) {
                std::memcpy(out, separator.data(), separator.size());
                out += separator.size();
            }
            first = false;
            if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
            out += piece.size();
        };
        // The measuring pass met every piece: this one cannot fail.
        (void)each_piece(values, skip_empty, append);
    });
    return Value(std::move(joined));
}

// ---- split, replace, contains, starts_with, ends_with, trim ----

Result<Type> split_result(std::span<const Type> args, const Node& call) {
    if (!is_text(args[0]) || !is_text(args[1])) {
        return fail(call, "split() takes text and a text separator.");
    }
    return Type::with_element("array", types::text());
}

ResultTypeFn all_text_result(std::string_view name, const Type& result) {
    return [error = message(name, "() only works on text."), result](
               std::span<const Type> args, const Node& call) -> Result<Type> {
        for (const Type& t : args) {
            if (!is_text(t)) return fail(call, error);
        }
        return result;
    };
}

// Every argument as text, or the family's run-time refusal.
Status require_texts(std::string_view name, std::span<const Value> args) {
    for (const Value& v : args) {
        if (!v.is(ValueKind::Text)) return ExpressionError(message(name, "() only works on text."));
    }
    return {};
}

// Calls `at(position)` for every byte of `text` equal to `byte`, in order, reading eight bytes
// at a time: a text of many short pieces makes no call per piece to find the next.
template <class At>
void each_byte_at(std::string_view text, char byte, std::size_t readable, At&& at) {
    each_matching_word(text, byte, readable, [&](std::size_t i, std::uint64_t found) {
        for (; found != 0; found &= found - 1) {
            at(i + static_cast<std::size_t>(std::countr_zero(found)) / 8);
        }
    });
}

// Calls `at(position)` for every occurrence of `part` (not empty) in `text`, in order and not
// overlapping: a one-byte part eight bytes at a time, a longer one by search.
template <class At>
void each_occurrence(const Text& text, std::string_view part, At&& at) {
    const std::string_view bytes = text.view();
    if (part.size() == 1) return each_byte_at(bytes, part[0], text.readable(), at);
    for (std::size_t k = bytes.find(part); k != std::string_view::npos;
         k = bytes.find(part, k + part.size())) {
        at(k);
    }
}

std::size_t count_occurrences(const Text& text, std::string_view part) {
    if (part.size() == 1) return count_byte(text.view(), part[0], text.readable());
    std::size_t count = 0;
    each_occurrence(text, part, [&](std::size_t) { ++count; });
    return count;
}

// The pieces of `text` between the occurrences of `separator`, counted first so that the array
// is allocated once and its size is known beforehand.
Result<Value> split_impl(std::span<const Value> args) {
    TRY(require_texts("split", args));
    const std::string_view text = args[0].as_text();
    const std::string_view separator = args[1].as_text();
    if (separator.empty()) return ExpressionError("split()'s separator cannot be empty.");
    const std::size_t count = 1 + count_occurrences(args[0].text_payload(), separator);
    if (count > static_cast<std::size_t>(MAX_COLLECTION_ELEMENTS)) {
        return ExpressionError("split() would produce " + std::to_string(count) +
                               " elements; the limit is " +
                               std::to_string(MAX_COLLECTION_ELEMENTS) + ".");
    }
    std::vector<Value> pieces = values_with_room(count);
    std::size_t from = 0;
    each_occurrence(args[0].text_payload(), separator, [&](std::size_t at) {
        pieces.emplace_back(std::in_place_type<Text>, text, from, at - from);
        from = at + separator.size();
    });
    pieces.emplace_back(std::in_place_type<Text>, text, from, text.size() - from);
    return make_value(Array{std::move(pieces), types::text()});
}

// The low `bytes` bytes of `bits` (at most 15).
inline u128 low_bytes(u128 bits, std::size_t bytes) {
    return bits & ((u128{1} << (8 * bytes)) - 1);
}

// replace() of one byte in a short text by a short replacement whose result fits inline, worked
// out on the texts' bytes as numbers: the matches are found in the text's two words, and the kept
// pieces and the replacement are shifted into place. nullopt when a text is not held inline or
// the result does not fit. Every shift is by less than 16 bytes, as every piece starts and ends
// within the text or the result.
std::optional<Text> short_replace(const Text& text, char search, const Text& replacement) {
    u128 source;
    u128 put;
    if (!text.inline_bits(source) || !replacement.inline_bits(put)) return std::nullopt;
    const std::size_t size = text.view().size();
    const std::size_t put_size = replacement.view().size();
    const std::uint64_t pattern = repeated(search);
    std::uint64_t found[2] = {matching_bytes(static_cast<std::uint64_t>(source), pattern),
                              matching_bytes(static_cast<std::uint64_t>(source >> 64), pattern)};
    // Only the text's own bytes count: the zeros after them would match a NUL.
    if (size < 8) {
        found[0] = first_bytes(found[0], size);
        found[1] = 0;
    } else {
        found[1] = first_bytes(found[1], size - 8);
    }
    const std::size_t count = match_count(found[0]) + match_count(found[1]);
    if (count == 0) return text;
    const std::size_t result_size = size + count * put_size - count;
    if (result_size > Text::INLINE_BYTES) return std::nullopt;
    u128 out = 0;
    std::size_t at_out = 0;
    std::size_t from = 0;
    auto keep = [&](std::size_t end) {
        out |= low_bytes(source >> (8 * from), end - from) << (8 * at_out);
        at_out += end - from;
    };
    for (std::size_t half = 0; half < 2; ++half) {
        for (std::uint64_t f = found[half]; f != 0; f &= f - 1) {
            const std::size_t at = half * 8 + static_cast<std::size_t>(std::countr_zero(f)) / 8;
            keep(at);
            if (put_size > 0) out |= put << (8 * at_out);
            at_out += put_size;
            from = at + 1;
        }
    }
    keep(size);
    return Text::from_inline_bits(out, result_size);
}

Result<Value> replace_impl(std::span<const Value> args) {
    TRY(require_texts("replace", args));
    const std::string_view text = args[0].as_text();
    const std::string_view search = args[1].as_text();
    const std::string_view replacement = args[2].as_text();
    if (search.empty()) return ExpressionError("replace()'s search text cannot be empty.");

    if (search.size() == 1) {
        if (std::optional<Text> out =
                short_replace(args[0].text_payload(), search[0], args[2].text_payload())) {
            return Value(std::move(*out));
        }
    }
    // Counted first, so that the result is measured and then written where it lives.
    const u128 occurrences = count_occurrences(args[0].text_payload(), search);
    if (occurrences == 0) return args[0];
    const u128 size = text.size() + occurrences * replacement.size() - occurrences * search.size();
    if (!text_fits(size)) return ExpressionError(text_too_long_message("replace"));
    return Value(Text::filled(static_cast<std::size_t>(size), [&](char* out) {
        std::size_t from = 0;
        each_occurrence(args[0].text_payload(), search, [&](std::size_t at) {
            std::memcpy(out, text.data() + from, at - from);
            out += at - from;
            std::memcpy(out, replacement.data(), replacement.size());
            out += replacement.size();
            from = at + search.size();
        });
        std::memcpy(out, text.data() + from, text.size() - from);
    }));
}

template <bool (*Test)(std::string_view text, std::string_view part)>
EagerFn text_test_impl(std::string name) {
    return [name = std::move(name)](std::span<const Value> args) -> Result<Value> {
        TRY(require_texts(name, args));
        return Value(Test(args[0].as_text(), args[1].as_text()));
    };
}

bool has_part(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
bool has_prefix(std::string_view text, std::string_view part) { return text.starts_with(part); }
bool has_suffix(std::string_view text, std::string_view part) { return text.ends_with(part); }

Result<Value> trim_impl(std::span<const Value> args) {
    TRY(require_texts("trim", args));
    const std::string_view text = args[0].as_text();
    const std::string_view trimmed = unicode::trim_white_space(text);
    const auto from = static_cast<std::size_t>(trimmed.data() - text.data());
    return slice_of(args[0], from, from + trimmed.size());
}

// ---- pad_left, pad_right ----

ResultTypeFn pad_result(std::string_view name) {
    return [pads = message(name, "() pads text."),
            width = message(name, "()'s width must be a whole number.")](
               std::span<const Type> args, const Node& call) -> Result<Type> {
        if (!is_text(args[0])) return fail(call, pads);
        if (!is_int(args[1])) return fail(call, width);
        return types::text();
    };
}

// Blanks added in front (or at the end) until the text has `width` characters. The width is any
// 64-bit int, so the padded size is measured before anything is allocated.
EagerFn pad_impl(std::string name, bool in_front) {
    return [name = std::move(name), in_front](std::span<const Value> args) -> Result<Value> {
        if (!args[0].is(ValueKind::Text)) {
            return ExpressionError(message(name, "() only works on text."));
        }
        if (!args[1].is(ValueKind::Int)) {
            return ExpressionError(message(name, "()'s width must be a whole number."));
        }
        const std::int64_t width = args[1].as_int();
        if (width < 0) return ExpressionError(message(name, "()'s width cannot be negative."));
        const std::string_view text = args[0].as_text();
        const std::size_t length = unicode::count_characters(text);
        if (static_cast<std::uint64_t>(width) <= length) return args[0];
        const std::uint64_t blanks = static_cast<std::uint64_t>(width) - length;
        if (!text_fits(u128(text.size()) + blanks)) {
            return ExpressionError(text_too_long_message(name));
        }
        std::string out;
        out.reserve(text.size() + blanks);
        if (!in_front) out.append(text);
        out.append(blanks, ' ');
        if (in_front) out.append(text);
        return Value::text(std::move(out));
    };
}

void add_case_function(NameMap<SpecPtr>& table, const char* name, Mapping map, FunctionDoc doc,
                       AsciiCase ascii = AsciiCase::None) {
    add_spec(table, new_eager(name, 1, 1, text_result_named(name), case_impl(name, map, ascii)),
             std::move(doc));
}

}  // namespace

void register_text(NameMap<SpecPtr>& table) {
    add_case_function(
        table, "upper",
        [](std::string& out, std::string_view text) { unicode::append_upper(out, text); },
        {"upper(text: text)", "The text in upper case.", {{"upper(\"abc\")", "ABC  (text)"}}},
        AsciiCase::Upper);
    add_case_function(
        table, "lower",
        [](std::string& out, std::string_view text) { unicode::append_lower(out, text); },
        {"lower(text: text)", "The text in lower case.", {{"lower(\"ABC\")", "abc  (text)"}}},
        AsciiCase::Lower);
    add_case_function(table, "title", append_title,
                      {"title(text: text)",
                       "The text with every word capitalised and the rest in lower case.",
                       {{"title(\"ÉCOLE de paris\")", "École De Paris  (text)"}}});
    add_case_function(table, "capitalize", append_capitalize,
                      {"capitalize(text: text)",
                       "The text with its first letter in upper case and the rest in lower case.",
                       {{"capitalize(\"hello world\")", "Hello world  (text)"}}});
    add_spec(table, new_eager("left", 1, 2, text_slice_result("left"), left_impl),
             {"left(text: text, count: int = 1)",
              "The first characters of a text.",
              {{"left(\"invoice\", 3)", "inv  (text)"}}});
    add_spec(table, new_eager("right", 1, 2, text_slice_result("right"), right_impl),
             {"right(text: text, count: int = 1)",
              "The last characters of a text.",
              {{"right(\"invoice\", 4)", "oice  (text)"}}});
    add_spec(table, new_eager("mid", 3, 3, mid_result, mid_impl),
             {"mid(text: text, start: int, count: int)",
              "The characters of a text from a 0-based start.",
              {{"mid(\"container\", 3, 4)", "tain  (text)"}}});
    FunctionSpec len = new_eager("len", 1, 1, len_result, len_impl);
    len.stream_form = StreamForm::Length;
    add_spec(table, std::move(len),
             {"len(value: text | array)",
              "The number of characters of a text or elements of an array.",
              {{"len(\"straße\")", "6  (int)"}, {"len(array(1, 2, 3))", "3  (int)"}}});
    add_spec(table, new_eager("at", 2, 3, at_result, at_impl),
             {"at(value: text | array | matrix, index: int, col: int (matrix only))",
              "The character of a text or element of an array at a 0-based index, or the cell "
              "of a matrix at a row and a column.",
              {{"at(\"hello\", 1)", "e  (char)"},
               {"at(matrix(array(1, 2), array(3, 4)), 1, 0)", "3  (int)"}}});
    add_spec(table, new_eager("concat", 1, std::nullopt, concat_result, concat_impl),
             {"concat(parts: text...)",
              "The texts joined together; string interpolation \"${…}\" is built on it.",
              {{"concat(\"a\", \"b\", \"c\")", "abc  (text)"}}});
    add_spec(table, new_eager("split", 2, 2, split_result, split_impl),
             {"split(text: text, separator: text)",
              "The pieces of a text between the separators.",
              {{"split(\"a,b,c\", \",\")", "[a, b, c]  (array{text})"}}});
    add_spec(table,
             new_eager("replace", 3, 3, all_text_result("replace", types::text()), replace_impl),
             {"replace(text: text, old: text, new: text)",
              "The text with every occurrence of one text replaced by another.",
              {{"replace(\"a-b-c\", \"-\", \"/\")", "a/b/c  (text)"}}});
    add_spec(table,
             new_eager("contains", 2, 2, all_text_result("contains", types::boolean()),
                       text_test_impl<has_part>("contains")),
             {"contains(text: text, part: text)",
              "Whether the text contains the part.",
              {{"contains(\"freight\", \"eig\")", "TRUE  (boolean)"}}});
    add_spec(table,
             new_eager("starts_with", 2, 2, all_text_result("starts_with", types::boolean()),
                       text_test_impl<has_prefix>("starts_with")),
             {"starts_with(text: text, prefix: text)",
              "Whether the text begins with the prefix.",
              {{"starts_with(\"INV-001\", \"INV\")", "TRUE  (boolean)"}}});
    add_spec(table,
             new_eager("ends_with", 2, 2, all_text_result("ends_with", types::boolean()),
                       text_test_impl<has_suffix>("ends_with")),
             {"ends_with(text: text, suffix: text)",
              "Whether the text ends with the suffix.",
              {{"ends_with(\"report.pdf\", \".pdf\")", "TRUE  (boolean)"}}});
    add_spec(table, new_eager("trim", 1, 1, all_text_result("trim", types::text()), trim_impl),
             {"trim(text: text)",
              "The text without surrounding white space.",
              {{"trim(\"  x  \")", "x  (text)"}}});
    add_spec(table, new_eager("pad_left", 2, 2, pad_result("pad_left"), pad_impl("pad_left", true)),
             {"pad_left(text: text, width: int)",
              "The text right-aligned to a width by blanks on the left.",
              {{"pad_left(\"42\", 5)", "   42  (text)"}}});
    add_spec(table,
             new_eager("pad_right", 2, 2, pad_result("pad_right"), pad_impl("pad_right", false)),
             {"pad_right(text: text, width: int)",
              "The text left-aligned to a width by blanks on the right.",
              {{"pad_right(\"ab\", 4)", "ab    (text)"}}});
}

}  // namespace sumra
