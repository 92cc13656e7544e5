/*
 * Turns values, syntax trees, tables and arrays into a compact byte string and reads them back,
 * checking every byte on the way in. A Writer appends varints, length-prefixed texts, types and
 * packed integer lanes, and a Reader consumes the same forms with bounds checks, so any malformed
 * input ends in the single "The state is corrupt." error. write_value and read_value dispatch on a
 * ValueKind tag byte, while tables, arrays and columns go through write_cells and read_cells.
 * Those store cells either value by value or, for a column of one scalar kind, as lanes of
 * integers stored as offsets from the lane's minimum. The Links hooks decide how functions, lazy
 * steps and struct names travel, and seal and open wrap a payload in a 28-byte header with a
 * length and a checksum.
 */
#include "engine/workbench/wire.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/limits.h"
#include "engine/syntax/parser.h"
#include "engine/text/unicode.h"
#include "engine/time/calendar.h"
#include "engine/values/container.h"

namespace sumra::wire {

namespace {

// The header fields and the packed lanes are copied to and from memory in the machine's own byte
// order. Building only for little-endian hosts keeps states written on one host readable on
// another.
static_assert(std::endian::native == std::endian::little);

// magic (4) | format version (4) | kind (1) | zero (3) | payload length (8) | checksum (8)
constexpr char MAGIC[4] = {'S', 'M', 'R', 'K'};
// The header is 4 + 4 + 1 + 3 + 8 + 8 bytes. Writer::for_state reserves this many zero bytes
// before the payload, and seal fills them in afterwards.
constexpr std::size_t HEADER_BYTES = 28;

// A value nests as deeply as its type (plus the table or column holding it); a syntax tree as
// high as the parser lets it grow.
constexpr std::uint32_t MAX_VALUE_DEPTH = MAX_TYPE_DEPTH + 2;

// How deeply the reading or writing of one kind of nested thing has gone on this thread: each
// level holds one, and a level past `LIMIT` is refused rather than recursed into.
template <class Kind, std::uint32_t LIMIT>
struct Nesting {
    // There is one counter per thread for each instantiation, so all guards of the same Kind and
    // LIMIT share it, and reads on different threads never see each other's depth.
    static thread_local std::uint32_t depth __attribute__((tls_model("initial-exec")));
    // Callers test this right after constructing the guard and stop without recursing when it is
    // false.
    bool ok;
    // The counter is raised even when the limit is passed, so the destructor's decrement always
    // balances it. With LIMIT 3, the fourth nested guard sees depth 4 and reports false.
    Nesting() : ok(++depth <= LIMIT) {}
    ~Nesting() { --depth; }
    // Copying is disabled so that each guard stands for exactly one increment and one decrement.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};
template <class Kind, std::uint32_t LIMIT>
thread_local std::uint32_t Nesting<Kind, LIMIT>::depth __attribute__((tls_model("initial-exec"))) =
    0;

using ValueDepth = Nesting<Value, MAX_VALUE_DEPTH>;
using NodeDepth = Nesting<Node, MAX_TREE_HEIGHT>;

// Reads 8 bytes from a position of any alignment through memcpy, in native (little-endian) order.
std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Both multipliers are odd, so multiplying by either is invertible modulo 2^64. The bijection
// argument in the checksum rests on this.
constexpr std::uint64_t P1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;

// XOR with the word, multiplication by the odd P1 and rotation are each invertible. For a fixed
// lane, different words therefore always give different results.
std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
    return std::rotl((lane ^ word) * P1, 31);
}

// Each step, an xor with its own right shift or a multiplication by an odd constant, is
// invertible. Together they spread the high bits into the low ones without merging distinct
// inputs.
std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

// Four independent lanes of 8 bytes each. Every step of a lane is a bijection of the lane for a
// given word, and the lanes are combined so that each stays a bijection of the result: a change
// confined to one word (any one byte changed) always changes the checksum.
std::uint64_t checksum(std::string_view bytes) {
    // The four lanes start from different seeds, so equal words in different lanes do not produce
    // equal lane states.
    std::uint64_t lanes[4] = {P1, P2, P1 ^ P2, ~P1};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // Each full 32-byte block feeds one 8-byte word to each lane, in order.
    while (left >= 32) {
        for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load64(p + 8 * i));
        p += 32;
        left -= 32;
    }
    // The last partial block is zero-padded to 32 bytes and always mixed in, even when nothing is
    // left. Padding alone cannot tell "abc" from "abc\0", so the length is folded in below.
    char tail[32] = {};
    std::memcpy(tail, p, left);
    for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load64(tail + 8 * i));
    // Starting from the byte count separates inputs that differ only in trailing zero bytes, such
    // as 3 bytes against 4.
    std::uint64_t h = bytes.size() * P2;
    // Each finished lane is rotated by 0, 16, 32 or 48 bits before the xor, so two lanes holding
    // the same state do not cancel.
    for (int i = 0; i < 4; ++i) h ^= std::rotl(finish(lanes[i]), 16 * i);
    return finish(h);
}

// Maps signed to unsigned so that small magnitudes of either sign stay small varints: 0→0, -1→1,
// 1→2, -2→3. For -1, v>>63 is all ones, and 0xFF..FE ^ 0xFF..FF gives 1.
std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Reverses zigzag. For 3: 3>>1 is 1, -(3&1) is all ones, and 1 xor all ones gives -2.
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Gives the bytes per packed element for a lane whose values span `range` above its minimum. A
// range of 0 stores nothing per element, 200 takes 1 byte and 300 takes 2.
std::uint8_t width_for(std::uint64_t range) {
    if (range == 0) return 0;
    if (range <= 0xFF) return 1;
    if (range <= 0xFFFF) return 2;
    if (range <= 0xFFFFFFFFULL) return 4;
    return 8;
}

// Accepts only Unicode scalar values: 0 to 0x10FFFF without the surrogate block.
bool valid_char(std::int64_t code) {
    return code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// A day count is accepted only between the calendar's first and last dates.
bool valid_days(std::int64_t days) { return days >= min_date().days && days <= max_date().days; }

// Seconds must lie within one day, and nanoseconds below 2,000,000,000.
bool valid_time(std::int64_t seconds, std::int64_t nanos) {
    return seconds >= 0 && seconds < 86400 && nanos >= 0 && nanos < 2'000'000'000;
}

// Durations keep months and days as 32-bit fields, so read values outside that range are refused
// before the narrowing cast.
bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// The coefficient of a decimal as a signed 64-bit lane value, when it fits in one.
std::optional<std::int64_t> small_coefficient(const Decimal& d) {
    // The coefficient's magnitude must fit a non-negative int64 before the sign is applied. A
    // wider one sends the whole column to the generic mode.
    const u128 c = d.coefficient();
    if (c > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    const auto v = static_cast<std::int64_t>(c);
    // The sign goes onto the coefficient, so -12.50 at scale 2 becomes the lane value -1250.
    return d.is_negative() ? -v : v;
}

// Rebuilds a decimal from a lane's coefficient and scale. The scale is checked against MAX_SCALE
// before the unsigned cast.
Result<Decimal> decimal_from(std::int64_t coefficient, std::int64_t scale) {
    if (scale < 0 || scale > Decimal::MAX_SCALE) return corrupt();
    const bool negative = coefficient < 0;
    // The magnitude is taken as 0 minus the unsigned value, which stays defined even for the most
    // negative int64.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(coefficient)
                                             : static_cast<std::uint64_t>(coefficient);
    return Decimal::from_parts_unchecked(magnitude, static_cast<std::uint32_t>(scale), negative);
}

Result<Quantity> quantity_from(const Decimal& amount, std::int64_t unit) {
    // Unit numbers run from 0 up to Percent. Anything outside is refused before the enum cast.
    if (unit < 0 || unit > static_cast<std::int64_t>(Unit::Percent)) return corrupt();
    const auto u = static_cast<Unit>(unit);
    // Amounts too large to carry all of the unit's places keep fewer; anything else was not
    // written by a quantity.
    Result<Quantity> made = Quantity::make(amount, u);
    // Quantity::make may return an amount with a different scale. A quantity that was written is
    // already at its made scale, so a changed scale means the bytes did not come from one.
    if (!made.ok() || made.value().amount.scale() != amount.scale()) return corrupt();
    return made;
}

// ---- Decimals as two varints ----

void write_decimal(Writer& out, const Decimal& d) {
    // The head byte holds the scale in its low 7 bits and the sign in bit 7. For -1.5 that is
    // 0x81, followed by the varints 15 and 0.
    out.byte(static_cast<std::uint8_t>(d.scale() | (d.is_negative() ? 0x80 : 0)));
    const u128 c = d.coefficient();
    out.varint(static_cast<std::uint64_t>(c));
    // The 128-bit coefficient goes out as two varints, low half first, so a small coefficient
    // costs one byte plus one byte for the zero high half.
    out.varint(static_cast<std::uint64_t>(c >> 64));
}

Result<Decimal> read_decimal(Reader& in) {
    TRY_ASSIGN(std::uint8_t head, in.byte());
    TRY_ASSIGN(std::uint64_t lo, in.varint());
    TRY_ASSIGN(std::uint64_t hi, in.varint());
    // The coefficient is rebuilt as (hi << 64) | lo. from_parts decides whether the parts form a
    // decimal at all.
    std::optional<Decimal> d =
        Decimal::from_parts((u128(hi) << 64) | lo, head & 0x7F, (head & 0x80) != 0);
    // A zero with the sign bit set is refused, so zero has a single encoding.
    if (!d || (d->is_zero() && (head & 0x80) != 0)) return corrupt();
    return *d;
}

// ---- Columns as lanes ----

enum class CellsMode : std::uint8_t { Generic = 0, Lanes = 1 };
// These mode bytes precede a column's cells and a lane column's texts, and the reader refuses any
// other value.
enum class TextMode : std::uint8_t { Plain = 0, Dictionary = 1 };

// Whether a column of this kind is written as lanes.
bool lane_kind(ValueKind kind) {
    // These kinds can be written as integer lanes: every other kind forces the generic mode for
    // its column.
    switch (kind) {
        case ValueKind::Int:
        case ValueKind::Decimal:
        case ValueKind::Boolean:
        case ValueKind::Text:
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Quantity:
        case ValueKind::Char: return true;
        default: return false;
    }
}

// The one scalar kind of the column's cells other than blank (Blank when all are), or nothing
// when they mix kinds, hold a kind that has no lanes, or a decimal too wide for a lane.
std::optional<ValueKind> column_kind(std::span<const Value> cells) {
    std::optional<ValueKind> kind;
    for (const Value& v : cells) {
        const ValueKind k = v.kind();
        if (k == ValueKind::Blank) continue;
        if (!kind) {
            if (!lane_kind(k)) return std::nullopt;
            kind = k;
        } else if (k != *kind) {
            return std::nullopt;
        }
        if (k == ValueKind::Decimal && !small_coefficient(v.as_decimal())) return std::nullopt;
        if (k == ValueKind::Quantity && !small_coefficient(v.as_quantity().amount)) {
            return std::nullopt;
        }
    }
    // With no non-blank cell, only the blank lane is written and read_lanes expects no further
    // lanes.
    return kind ? kind : ValueKind::Blank;
}

void write_texts(Writer& out, std::span<const Value> cells) {
    const std::size_t n = cells.size();
    // Texts that repeat are written once each, with a lane of indices into them.
    std::unordered_map<std::string_view, std::int64_t> seen;
    std::vector<std::int64_t> indices(n);
    std::vector<std::string_view> distinct;
    bool dictionary = true;
    // The loop stops as soon as the dictionary stops paying off. The indices filled so far are
    // then simply unused.
    for (std::size_t i = 0; i < n && dictionary; ++i) {
        // Blank cells are stored as empty text. The reader replaces them with blanks from the
        // blank lane.
        const std::string_view t = cells[i].is(ValueKind::Text) ? cells[i].as_text() : "";
        auto [it, added] = seen.try_emplace(t, static_cast<std::int64_t>(distinct.size()));
        if (added) {
            distinct.push_back(t);
            // The dictionary is kept only while the distinct texts number at most n/2 + 1. With 10
            // cells, a 7th distinct text switches the column to plain texts.
            dictionary = distinct.size() <= n / 2 + 1;
        }
        indices[i] = it->second;
    }
    std::vector<std::int64_t> lengths;
    if (dictionary) {
        // The dictionary layout is the distinct count, a lane of their lengths, the total byte
        // count, the concatenated bytes, and then a lane with one index per cell.
        out.byte(static_cast<std::uint8_t>(TextMode::Dictionary));
        out.varint(distinct.size());
        lengths.reserve(distinct.size());
        std::size_t total = 0;
        for (std::string_view t : distinct) {
            lengths.push_back(static_cast<std::int64_t>(t.size()));
            total += t.size();
        }
        out.lane(lengths);
        out.varint(total);
        for (std::string_view t : distinct) out.raw(t.data(), t.size());
        out.lane(indices);
        return;
    }
    // The plain layout is a lane of per-cell lengths, the total byte count and the bytes of every
    // text in cell order. Blanks have length 0 and write no bytes.
    out.byte(static_cast<std::uint8_t>(TextMode::Plain));
    lengths.resize(n);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view t = cells[i].is(ValueKind::Text) ? cells[i].as_text() : "";
        lengths[i] = static_cast<std::int64_t>(t.size());
        total += t.size();
    }
    out.lane(lengths);
    out.varint(total);
    for (std::size_t i = 0; i < n; ++i) {
        if (cells[i].is(ValueKind::Text))
            out.raw(cells[i].as_text().data(), cells[i].as_text().size());
    }
}

// The texts of a column, each checked to be UTF-8.
Result<std::vector<Value>> read_texts(Reader& in, std::size_t n) {
    TRY_ASSIGN(std::uint8_t mode, in.byte());
    auto read_pieces = [&](std::size_t count) -> Result<std::vector<Value>> {
        TRY_ASSIGN(std::vector<std::int64_t> lengths, in.lane(count));
        TRY_ASSIGN(std::uint64_t total, in.varint());
        TRY_ASSIGN(std::string_view bytes, in.raw(total));
        // Validating the block once is enough only together with the boundary check below: every
        // cut falls on a character's first byte or at the block's end.
        if (!unicode::is_valid_utf8(bytes)) return corrupt();
        std::vector<Value> pieces;
        pieces.reserve(count);
        std::size_t at = 0;
        for (std::int64_t length : lengths) {
            // `at` never passes `total`, so `total - at` cannot wrap. A length running past the
            // block, or a negative one, is refused.
            if (length < 0 || static_cast<std::uint64_t>(length) > total - at) return corrupt();
            const std::string_view piece = bytes.substr(at, static_cast<std::size_t>(length));
            // A cut between the bytes of one character leaves an invalid piece.
            if (!piece.empty() && (static_cast<unsigned char>(piece[0]) & 0xC0) == 0x80) {
                return corrupt();
            }
            pieces.push_back(Value::text(piece));
            at += static_cast<std::size_t>(length);
        }
        // The lengths must account for every byte in the block, with none left over.
        if (at != total) return corrupt();
        return pieces;
    };
    if (mode == static_cast<std::uint8_t>(TextMode::Plain)) return read_pieces(n);
    if (mode != static_cast<std::uint8_t>(TextMode::Dictionary)) return corrupt();
    // The writer sends at most n/2 + 1 distinct texts. The reader accepts up to n + 1 and relies
    // on the byte checks of the pieces themselves.
    TRY_ASSIGN(std::size_t distinct, in.count(0));
    if (distinct > n + 1) return corrupt();
    TRY_ASSIGN(std::vector<Value> pieces, read_pieces(distinct));
    TRY_ASSIGN(std::vector<std::int64_t> indices, in.lane(n));
    std::vector<Value> out;
    out.reserve(n);
    for (std::int64_t i : indices) {
        // Each index must point into the dictionary. Each cell then receives its own Value built
        // from the chosen piece.
        if (i < 0 || static_cast<std::uint64_t>(i) >= pieces.size()) return corrupt();
        out.push_back(pieces[static_cast<std::size_t>(i)]);
    }
    return out;
}

// Writes the lanes of a lane column, one int64 per cell, with blank cells as 0. The lane order for
// each kind here must match read_lanes exactly.
void write_lanes(Writer& out, ValueKind kind, std::span<const Value> cells) {
    const std::size_t n = cells.size();
    std::vector<std::int64_t> lane(n);
    auto each = [&](auto get) {
        for (std::size_t i = 0; i < n; ++i) {
            lane[i] = cells[i].is(ValueKind::Blank) ? 0 : get(cells[i]);
        }
        out.lane(lane);
    };
    switch (kind) {
        case ValueKind::Blank: break;
        case ValueKind::Int: each([](const Value& v) { return v.as_int(); }); break;
        case ValueKind::Boolean:
            each([](const Value& v) { return std::int64_t{v.as_bool()}; });
            break;
        case ValueKind::Char: each([](const Value& v) { return std::int64_t{v.as_char()}; }); break;
        case ValueKind::Date:
            each([](const Value& v) { return std::int64_t{v.as_date().days}; });
            break;
        case ValueKind::DateTime:
            each([](const Value& v) { return std::int64_t{v.as_datetime().date.days}; });
            each([](const Value& v) { return std::int64_t{v.as_datetime().time.seconds}; });
            each([](const Value& v) { return std::int64_t{v.as_datetime().time.nanos}; });
            break;
        case ValueKind::Time:
            each([](const Value& v) { return std::int64_t{v.as_time().seconds}; });
            each([](const Value& v) { return std::int64_t{v.as_time().nanos}; });
            break;
        case ValueKind::Duration:
            each([](const Value& v) { return std::int64_t{v.as_duration().months}; });
            each([](const Value& v) { return std::int64_t{v.as_duration().days}; });
            each([](const Value& v) { return v.as_duration().seconds; });
            break;
        // Decimals go out as a scale lane followed by a coefficient lane with the sign folded in.
        case ValueKind::Decimal:
            each([](const Value& v) { return std::int64_t{v.as_decimal().scale()}; });
            // column_kind has already refused any column with a coefficient wider than an int64,
            // so the optional holds a value for every non-blank cell here.
            each([](const Value& v) { return *small_coefficient(v.as_decimal()); });
            break;
        // Quantities add a unit lane in front of the decimal's two lanes.
        case ValueKind::Quantity:
            each([](const Value& v) { return static_cast<std::int64_t>(v.as_quantity().unit); });
            each([](const Value& v) { return std::int64_t{v.as_quantity().amount.scale()}; });
            each([](const Value& v) { return *small_coefficient(v.as_quantity().amount); });
            break;
        // Texts are not integers, so they take the dictionary or plain form instead of a lane.
        case ValueKind::Text: write_texts(out, cells); break;
        default: break;
    }
}

}  // namespace

// Every malformed or inconsistent input is reported with this one message, with no detail about
// where it failed.
ExpressionError corrupt() { return ExpressionError("The state is corrupt."); }

// ---- Writer ----

Writer Writer::for_state() {
    // The reserved header bytes stay zero until seal writes them. Bytes 9 to 11 stay zero for
    // good, and open checks that.
    Writer w;
    w.out_.assign(HEADER_BYTES, '\0');
    return w;
}

void Writer::varint(std::uint64_t v) {
    // Writes seven bits per byte, lowest first, with the high bit marking that more follow. 300
    // becomes 0xAC 0x02, and a 64-bit value needs at most 10 bytes.
    while (v >= 0x80) {
        out_.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
}

void Writer::signed_varint(std::int64_t v) { varint(zigzag(v)); }

// A text is its byte length as a varint, followed by its raw bytes.
void Writer::text(std::string_view s) {
    varint(s.size());
    out_.append(s);
}

void Writer::raw(const void* data, std::size_t size) {
    out_.append(static_cast<const char*>(data), size);
}

// A type is its name, then 0 for a flat type, or 1, the parameter count and for each parameter a
// label flag, the label if any and the nested type.
void Writer::type(const Type& type) {
    text(type.name());
    const auto& params = type.params();
    if (!params) {
        byte(0);
        return;
    }
    byte(1);
    varint(params->size());
    for (const TypeParam& p : *params) {
        if (p.label) {
            byte(1);
            text(*p.label);
        } else {
            byte(0);
        }
        this->type(p.type);
    }
}

// Lane values are written as offsets from the lane's minimum: lo as a signed varint, a width byte,
// then each value minus lo in that many bytes. [100, 105, 300] becomes lo 100, width 2, offsets 0,
// 5, 200. An empty lane writes lo 0 and width 0.
void Writer::lane(std::span<const std::int64_t> values) {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    if (!values.empty()) {
        lo = hi = values[0];
        for (std::int64_t v : values) {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    // hi - lo is computed in unsigned arithmetic, so a lane spanning the whole int64 range gives
    // 2^64-1 and width 8 instead of overflowing.
    const std::uint8_t width =
        width_for(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo));
    signed_varint(lo);
    byte(width);
    // All values are equal, so lo alone rebuilds the lane and no per-value bytes follow.
    if (width == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + values.size() * width);
    char* p = out_.data() + at;
    const auto base = static_cast<std::uint64_t>(lo);
    auto pack = [&](auto tag) {
        using U = decltype(tag);
        for (std::int64_t v : values) {
            // The subtraction wraps modulo 2^64, and the reader's addition undoes it exactly.
            const U packed = static_cast<U>(static_cast<std::uint64_t>(v) - base);
            std::memcpy(p, &packed, sizeof(U));
            p += sizeof(U);
        }
    };
    switch (width) {
        case 1: pack(std::uint8_t{}); break;
        case 2: pack(std::uint16_t{}); break;
        case 4: pack(std::uint32_t{}); break;
        default: pack(std::uint64_t{}); break;
    }
}

// ---- Reader ----

Result<std::uint8_t> Reader::byte() {
    // Each read checks the remaining input first, so an input that stops early gives the corrupt
    // error.
    if (position_ >= data_.size()) return corrupt();
    return static_cast<std::uint8_t>(data_[position_++]);
}

Result<std::uint64_t> Reader::varint() {
    std::uint64_t v = 0;
    // A varint may have at most 10 bytes. The tenth starts at bit 63, where only the values 0 and
    // 1 fit in 64 bits.
    for (int shift = 0; shift < 64; shift += 7) {
        if (position_ >= data_.size()) return corrupt();
        const auto b = static_cast<std::uint8_t>(data_[position_++]);
        if (shift == 63 && b > 1) return corrupt();
        v |= std::uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
    }
    // Ten bytes that all set the continuation bit form no complete varint.
    return corrupt();
}

Result<std::int64_t> Reader::signed_varint() {
    TRY_ASSIGN(std::uint64_t v, varint());
    return unzigzag(v);
}

// Reads a count of items that each take at least `min_bytes` bytes, so the count cannot exceed the
// bytes left divided by that. With 10 bytes left and min_bytes 2, 5 is the most. A min_bytes of 0
// skips this test, for items that may take no bytes.
Result<std::size_t> Reader::count(std::size_t min_bytes) {
    TRY_ASSIGN(std::uint64_t n, varint());
    const std::size_t left = data_.size() - position_;
    if (min_bytes > 0 && n > left / min_bytes) return corrupt();
    // An absolute cap of sixteen times the largest uint32 applies whatever min_bytes is.
    if (n > std::numeric_limits<std::uint32_t>::max() * std::uint64_t{16}) return corrupt();
    return static_cast<std::size_t>(n);
}

Result<std::string_view> Reader::raw(std::size_t size) {
    // The size is compared with the bytes left before slicing. The returned view points into the
    // input, which must outlive it.
    if (size > data_.size() - position_) return corrupt();
    const std::string_view out = data_.substr(position_, size);
    position_ += size;
    return out;
}

Result<std::string_view> Reader::text() {
    TRY_ASSIGN(std::uint64_t n, varint());
    // The 64-bit length is checked against the bytes left before it is narrowed to size_t.
    if (n > data_.size() - position_) return corrupt();
    TRY_ASSIGN(std::string_view bytes, raw(static_cast<std::size_t>(n)));
    // Text is accepted only as valid UTF-8.
    if (!unicode::is_valid_utf8(bytes)) return corrupt();
    return bytes;
}

Result<Type> Reader::type() {
    // The guard limits how deeply nested parameter types may recurse while reading.
    const Nesting<Type, MAX_TYPE_DEPTH> depth;
    if (!depth.ok) return corrupt();
    TRY_ASSIGN(std::string_view name, text());
    TRY_ASSIGN(std::uint8_t has_params, byte());
    // Type::flat builds the named type without parameters.
    if (has_params == 0) return Type::flat(name);
    if (has_params != 1) return corrupt();
    // Each parameter takes at least its label flag and a byte of its type, hence 2.
    TRY_ASSIGN(std::size_t n, count(2));
    TypeParams params;
    params.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TRY_ASSIGN(std::uint8_t labelled, byte());
        std::optional<std::string> label;
        if (labelled == 1) {
            TRY_ASSIGN(std::string_view l, text());
            label.emplace(l);
        } else if (labelled != 0) {
            return corrupt();
        }
        TRY_ASSIGN(Type t, type());
        params.push_back(TypeParam{std::move(label), std::move(t)});
    }
    // The result of Type::make is returned as it is, so its own error passes through unchanged.
    return Type::make(std::string(name), std::move(params));
}

// Rebuilds n values from the lane's minimum and offsets. n comes from the caller and is not read
// from the lane.
Result<std::vector<std::int64_t>> Reader::lane(std::size_t n) {
    TRY_ASSIGN(std::int64_t lo, signed_varint());
    TRY_ASSIGN(std::uint8_t width, byte());
    // Only the widths Writer::lane produces are accepted.
    if (width != 0 && width != 1 && width != 2 && width != 4 && width != 8) return corrupt();
    // Half of n values is charged against the memory budget before the vector of n int64s is
    // allocated.
    TRY(reserve_values(n / 2));
    std::vector<std::int64_t> out(n, lo);
    if (width == 0) return out;
    // Division keeps n * width from overflowing when the packed bytes are checked against what is
    // left.
    if (n > (data_.size() - position_) / width) return corrupt();
    const char* p = data_.data() + position_;
    position_ += n * width;
    const auto base = static_cast<std::uint64_t>(lo);
    auto unpack = [&](auto tag) {
        using U = decltype(tag);
        for (std::size_t i = 0; i < n; ++i) {
            U packed;
            std::memcpy(&packed, p + i * sizeof(U), sizeof(U));
            // Adding the offset to lo modulo 2^64 undoes the writer's subtraction: lo 100 with
            // offsets 0, 5, 200 gives back 100, 105, 300.
            out[i] = static_cast<std::int64_t>(base + packed);
        }
    };
    switch (width) {
        case 1: unpack(std::uint8_t{}); break;
        case 2: unpack(std::uint16_t{}); break;
        case 4: unpack(std::uint32_t{}); break;
        default: unpack(std::uint64_t{}); break;
    }
    return out;
}

// ---- Links ----

Status Links::write_function(Writer&, const FunctionValue&) const {
    // The plain Links refuses to write functions. Table and array states use it, so a function in
    // a cell fails the whole write with this message.
    return ExpressionError(
        "A function value can't be saved outside its session: only tables and arrays of plain "
        "values travel on their own.");
}

// With the plain Links, a function tag in a state can never be read.
Result<Value> Links::read_function(Reader&) const { return corrupt(); }

// Lazy sequences with map or filter steps are refused by the plain Links. A lazy sequence with no
// steps needs no call here.
Status Links::write_step(Writer&, const LazyTransform&) const {
    return ExpressionError(
        "A mapped or filtered lazy sequence can't be saved outside its session.");
}

// Any step tag read with the plain Links makes the state corrupt.
Result<Value> Links::read_step(Reader&, const LazySequence&, LazyTransformKind) const {
    return corrupt();
}

std::shared_ptr<const StructNames> Links::struct_names(std::string_view,
                                                       const std::vector<std::string>&) const {
    // No shared names are offered, so read_value builds a fresh StructNames for each struct it
    // reads.
    return nullptr;
}

// ---- Values ----

namespace {

// A list of values is its count, followed by each value with its own tag.
Status write_values(Writer& out, const std::vector<Value>& values, const Links& links) {
    out.varint(values.size());
    for (const Value& v : values) TRY(write_value(out, v, links));
    return {};
}

Result<std::vector<Value>> read_values(Reader& in, const Links& links) {
    // Every value takes at least its tag byte, hence a count bounded by the bytes left.
    TRY_ASSIGN(std::size_t n, in.count(1));
    // The count is charged against the memory budget before space is reserved for it.
    TRY(reserve_values(n));
    std::vector<Value> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TRY_ASSIGN(Value v, read_value(in, links));
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace

Status write_value(Writer& out, const Value& value, const Links& links) {
    // Nesting deeper than MAX_VALUE_DEPTH is refused with type_too_deep rather than recursed into.
    const ValueDepth depth;
    if (!depth.ok) return type_too_deep();
    // The tag is the ValueKind number. read_value refuses any tag above Lazy, so the numbering of
    // kinds is part of the format.
    out.byte(static_cast<std::uint8_t>(value.kind()));
    switch (value.kind()) {
        case ValueKind::Int: out.signed_varint(value.as_int()); return {};
        case ValueKind::Decimal: write_decimal(out, value.as_decimal()); return {};
        case ValueKind::Boolean: out.byte(value.as_bool() ? 1 : 0); return {};
        case ValueKind::Text: out.text(value.as_text()); return {};
        case ValueKind::Date: out.signed_varint(value.as_date().days); return {};
        case ValueKind::DateTime:
            out.signed_varint(value.as_datetime().date.days);
            // Times of day are written as unsigned varints, days as signed ones, matching their
            // read checks.
            out.varint(value.as_datetime().time.seconds);
            out.varint(value.as_datetime().time.nanos);
            return {};
        case ValueKind::Time:
            out.varint(value.as_time().seconds);
            out.varint(value.as_time().nanos);
            return {};
        case ValueKind::Duration:
            out.signed_varint(value.as_duration().months);
            out.signed_varint(value.as_duration().days);
            out.signed_varint(value.as_duration().seconds);
            return {};
        case ValueKind::Quantity:
            out.byte(static_cast<std::uint8_t>(value.as_quantity().unit));
            write_decimal(out, value.as_quantity().amount);
            return {};
        case ValueKind::Complex:
            write_decimal(out, value.as_complex().re);
            write_decimal(out, value.as_complex().im);
            return {};
        case ValueKind::Blank: return {};
        case ValueKind::Char: out.varint(value.as_char()); return {};
        // A column writes its name, element type and cell count before the cells. write_cells does
        // not write the count itself.
        case ValueKind::Column: {
            const Column& c = value.as_column();
            out.text(c.name);
            out.type(c.element_type);
            out.varint(c.values.size());
            return write_cells(out, c.values, links);
        }
        case ValueKind::Table: return write_table(out, value.as_table(), links);
        case ValueKind::Array: return write_array(out, value.as_array(), links);
        // A matrix writes its element type, its row count and then each row as a counted value
        // list.
        case ValueKind::Matrix: {
            const Matrix& m = value.as_matrix();
            out.type(m.element_type);
            out.varint(m.rows.size());
            for (const auto& row : m.rows) TRY(write_values(out, row, links));
            return {};
        }
        // A container number travels as its three text parts and the check digit. read_value
        // rebuilds it through ContainerNumber::make.
        case ValueKind::Container: {
            const ContainerNumber& c = value.as_container();
            out.text(c.owner());
            out.text(c.category());
            out.text(c.serial());
            out.varint(c.check_digit());
            return {};
        }
        case ValueKind::TypeValue: out.type(value.as_type()); return {};
        // A struct writes its type name, then each field's name next to its value. The reader
        // pairs them again in the same order.
        case ValueKind::Struct: {
            const StructValue& s = value.as_struct();
            out.text(s.name());
            out.varint(s.size());
            for (std::size_t i = 0; i < s.size(); ++i) {
                out.text(s.field_name(i));
                TRY(write_value(out, s.values[i], links));
            }
            return {};
        }
        // An enum travels as its name, variant text and ordinal.
        case ValueKind::Enum: {
            const EnumValue& e = value.as_enum();
            out.text(e.enum_name);
            out.text(e.variant);
            out.varint(e.ordinal);
            return {};
        }
        case ValueKind::Function: return links.write_function(out, value.as_function());
        // A lazy sequence writes start, step, an optional end, its element type and then each
        // step's kind byte. The step's own bytes come from the Links.
        case ValueKind::Lazy: {
            const LazySequence& l = value.as_lazy();
            out.signed_varint(l.start);
            out.signed_varint(l.step);
            out.byte(l.end ? 1 : 0);
            if (l.end) out.signed_varint(*l.end);
            out.type(l.element_type);
            out.varint(l.transforms.size());
            for (const LazyTransform& t : l.transforms) {
                out.byte(static_cast<std::uint8_t>(t.kind));
                TRY(links.write_step(out, t));
            }
            return {};
        }
    }
    // Reached only for a kind no case handles.
    return corrupt();
}

Result<Value> read_value(Reader& in, const Links& links) {
    const ValueDepth depth;
    // The same depth guard as on writing keeps crafted nesting from recursing past
    // MAX_VALUE_DEPTH.
    if (!depth.ok) return corrupt();
    TRY_ASSIGN(std::uint8_t tag, in.byte());
    // Tags above the last kind, Lazy, are refused before the cast to ValueKind.
    if (tag > static_cast<std::uint8_t>(ValueKind::Lazy)) return corrupt();
    switch (static_cast<ValueKind>(tag)) {
        case ValueKind::Int: {
            TRY_ASSIGN(std::int64_t v, in.signed_varint());
            return Value(v);
        }
        case ValueKind::Decimal: {
            TRY_ASSIGN(Decimal d, read_decimal(in));
            return Value(d);
        }
        case ValueKind::Boolean: {
            TRY_ASSIGN(std::uint8_t b, in.byte());
            // A boolean byte must be exactly 0 or 1.
            if (b > 1) return corrupt();
            return Value(b == 1);
        }
        case ValueKind::Text: {
            TRY_ASSIGN(std::string_view t, in.text());
            return Value::text(t);
        }
        case ValueKind::Date: {
            TRY_ASSIGN(std::int64_t days, in.signed_varint());
            // Day counts outside the calendar's range are refused before narrowing to int32.
            if (!valid_days(days)) return corrupt();
            return Value(Date{static_cast<std::int32_t>(days)});
        }
        case ValueKind::DateTime: {
            TRY_ASSIGN(std::int64_t days, in.signed_varint());
            TRY_ASSIGN(std::uint64_t seconds, in.varint());
            TRY_ASSIGN(std::uint64_t nanos, in.varint());
            // Seconds and nanoseconds are unsigned here, so only their upper bounds need testing.
            if (!valid_days(days) || seconds >= 86400 || nanos >= 2'000'000'000) return corrupt();
            return Value(DateTime{
                Date{static_cast<std::int32_t>(days)},
                TimeOfDay{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(nanos)}});
        }
        case ValueKind::Time: {
            TRY_ASSIGN(std::uint64_t seconds, in.varint());
            TRY_ASSIGN(std::uint64_t nanos, in.varint());
            if (seconds >= 86400 || nanos >= 2'000'000'000) return corrupt();
            return Value(
                TimeOfDay{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(nanos)});
        }
        case ValueKind::Duration: {
            TRY_ASSIGN(std::int64_t months, in.signed_varint());
            TRY_ASSIGN(std::int64_t days, in.signed_varint());
            TRY_ASSIGN(std::int64_t seconds, in.signed_varint());
            // Months and days must fit int32. Seconds are kept as a full int64 and are not
            // range-checked here.
            if (!fits_int32(months) || !fits_int32(days)) return corrupt();
            return Value(Duration{static_cast<std::int32_t>(months),
                                  static_cast<std::int32_t>(days), seconds});
        }
        case ValueKind::Quantity: {
            TRY_ASSIGN(std::uint8_t unit, in.byte());
            TRY_ASSIGN(Decimal amount, read_decimal(in));
            // The unit byte and the amount are checked together by quantity_from, including the
            // scale rule.
            TRY_ASSIGN(Quantity q, quantity_from(amount, unit));
            return Value(q);
        }
        case ValueKind::Complex: {
            TRY_ASSIGN(Decimal re, read_decimal(in));
            TRY_ASSIGN(Decimal im, read_decimal(in));
            return Value::complex(re, im);
        }
        case ValueKind::Blank: return Value();
        case ValueKind::Char: {
            TRY_ASSIGN(std::uint64_t code, in.varint());
            // The bound is tested on the unsigned code before it is cast to int64. valid_char then
            // also excludes surrogates.
            if (code > 0x10FFFF || !valid_char(static_cast<std::int64_t>(code))) return corrupt();
            return Value(Char{static_cast<char32_t>(code)});
        }
        case ValueKind::Column: {
            TRY_ASSIGN(std::string_view name, in.text());
            TRY_ASSIGN(Type type, in.type());
            // count(0) is used because a lane column may take no bytes per cell. read_cells
            // charges the work and memory for the count.
            TRY_ASSIGN(std::size_t n, in.count(0));
            TRY_ASSIGN(std::vector<Value> cells, read_cells(in, n, type, links));
            Result<Column> c = Column::make(std::string(name), std::move(cells), std::move(type));
            // Column::make's own checks decide whether name, cells and type agree. Any refusal
            // counts as corruption.
            if (!c.ok()) return corrupt();
            return make_value(std::move(c).value());
        }
        case ValueKind::Table: return read_table(in, links);
        case ValueKind::Array: return read_array(in, links);
        case ValueKind::Matrix: {
            TRY_ASSIGN(Type type, in.type());
            // Each row takes at least its own count varint.
            TRY_ASSIGN(std::size_t n, in.count(1));
            std::vector<std::vector<Value>> rows;
            rows.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                TRY_ASSIGN(std::vector<Value> row, read_values(in, links));
                rows.push_back(std::move(row));
            }
            Result<Matrix> m = Matrix::make(std::move(type), std::move(rows));
            if (!m.ok()) return corrupt();
            return make_value(std::move(m).value());
        }
        case ValueKind::Container: {
            TRY_ASSIGN(std::string_view owner, in.text());
            TRY_ASSIGN(std::string_view category, in.text());
            TRY_ASSIGN(std::string_view serial, in.text());
            TRY_ASSIGN(std::uint64_t digit, in.varint());
            // A check digit above 9 is refused before ContainerNumber::make checks the rest.
            if (digit > 9) return corrupt();
            Result<ContainerNumber> c =
                ContainerNumber::make(owner, category, serial, static_cast<std::uint32_t>(digit));
            if (!c.ok()) return corrupt();
            return Value(c.value());
        }
        case ValueKind::TypeValue: {
            TRY_ASSIGN(Type t, in.type());
            return Value(std::move(t));
        }
        case ValueKind::Struct: {
            TRY_ASSIGN(std::string_view name, in.text());
            // Each field takes at least its name length and its value's tag.
            TRY_ASSIGN(std::size_t n, in.count(2));
            std::vector<std::string> fields;
            std::vector<Value> values;
            for (std::size_t i = 0; i < n; ++i) {
                TRY_ASSIGN(std::string_view field, in.text());
                TRY_ASSIGN(Value v, read_value(in, links));
                fields.emplace_back(field);
                values.push_back(std::move(v));
            }
            StructValue s;
            // A Links that knows this struct may hand out shared names. Otherwise this value gets
            // its own names built from the fields it read.
            s.names = links.struct_names(name, fields);
            if (!s.names) {
                auto own = std::make_shared<StructNames>();
                own->name = std::string(name);
                own->fields = std::move(fields);
                s.names = std::move(own);
            }
            s.values = std::move(values);
            return make_value(std::move(s));
        }
        case ValueKind::Enum: {
            TRY_ASSIGN(std::string_view name, in.text());
            TRY_ASSIGN(std::string_view variant, in.text());
            TRY_ASSIGN(std::uint64_t ordinal, in.varint());
            // The ordinal must fit the 32-bit field it is stored in.
            if (ordinal > std::numeric_limits<std::uint32_t>::max()) return corrupt();
            return make_value(EnumValue{std::string(name), std::string(variant),
                                        static_cast<std::uint32_t>(ordinal)});
        }
        case ValueKind::Function: return links.read_function(in);
        case ValueKind::Lazy: {
            LazySequence l;
            TRY_ASSIGN(l.start, in.signed_varint());
            TRY_ASSIGN(l.step, in.signed_varint());
            // A step of 0 is refused.
            if (l.step == 0) return corrupt();
            TRY_ASSIGN(std::uint8_t has_end, in.byte());
            // The end flag must be exactly 0 or 1.
            if (has_end > 1) return corrupt();
            if (has_end == 1) {
                TRY_ASSIGN(std::int64_t end, in.signed_varint());
                l.end = end;
            }
            TRY_ASSIGN(Type element_type, in.type());
            TRY_ASSIGN(std::size_t n, in.count(2));
            // The steps are made again one after the other, as `map` and `filter` made them.
            l.element_type = types::int_();
            // The base sequence is wrapped as a value so that each step read below can build on
            // the one before.
            Value sequence = make_value(l);
            for (std::size_t i = 0; i < n; ++i) {
                TRY_ASSIGN(std::uint8_t kind, in.byte());
                if (kind > 1) return corrupt();
                // Each step comes from the Links and must produce another lazy sequence. With the
                // plain Links any step makes the state corrupt.
                TRY_ASSIGN(sequence, links.read_step(in, sequence.as_lazy(),
                                                     static_cast<LazyTransformKind>(kind)));
                if (!sequence.is(ValueKind::Lazy)) return corrupt();
            }
            // The element type after replaying every step must equal the written one. With no
            // steps, only an int sequence reads back.
            if (sequence.as_lazy().element_type != element_type) return corrupt();
            return sequence;
        }
    }
    return corrupt();
}

// ---- Syntax trees ----

namespace {

// A node list is its count, then each node.
Status write_nodes(Writer& out, const NodeList& nodes, const Links& links) {
    out.varint(nodes.size());
    for (const NodePtr& n : nodes) TRY(write_node(out, *n, links));
    return {};
}

Result<NodeList> read_nodes(Reader& in, const Links& links) {
    // Each node takes at least its kind byte and its position varint, hence 2.
    TRY_ASSIGN(std::size_t n, in.count(2));
    NodeList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        TRY_ASSIGN(NodePtr node, read_node(in, links));
        out.push_back(std::move(node));
    }
    return out;
}

Result<std::string> read_name(Reader& in) {
    TRY_ASSIGN(std::string_view name, in.text());
    return std::string(name);
}

}  // namespace

Status write_node(Writer& out, const Node& node, const Links& links) {
    // Every node starts with its kind byte and its source position, in the order read_node
    // expects.
    out.byte(static_cast<std::uint8_t>(node.kind()));
    out.varint(node.position());
    switch (node.kind()) {
        // A literal node carries a full value, so its writing goes through write_value and the
        // Links.
        case NodeKind::Literal: return write_value(out, node.as<Literal>().value, links);
        case NodeKind::Variable: out.text(node.as<Variable>().name); return {};
        case NodeKind::ColumnRef: out.text(node.as<ColumnRef>().name); return {};
        case NodeKind::Unary:
            out.text(node.as<Unary>().op);
            return write_node(out, *node.as<Unary>().operand, links);
        case NodeKind::Binary:
            out.text(node.as<Binary>().op);
            TRY(write_node(out, *node.as<Binary>().left, links));
            return write_node(out, *node.as<Binary>().right, links);
        case NodeKind::Call:
            out.text(node.as<Call>().name);
            return write_nodes(out, node.as<Call>().args, links);
        case NodeKind::Cast:
            out.text(node.as<Cast>().target);
            out.text(node.as<Cast>().target_text);
            return write_node(out, *node.as<Cast>().value, links);
        case NodeKind::MethodCall:
            out.text(node.as<MethodCall>().method);
            TRY(write_node(out, *node.as<MethodCall>().receiver, links));
            return write_nodes(out, node.as<MethodCall>().args, links);
        case NodeKind::StructLiteral: {
            const StructLiteral& s = node.as<StructLiteral>();
            out.text(s.name);
            out.varint(s.fields.size());
            for (const FieldInit& f : s.fields) {
                out.text(f.name);
                TRY(write_node(out, *f.value, links));
            }
            return {};
        }
        case NodeKind::Match: {
            const Match& m = node.as<Match>();
            TRY(write_node(out, *m.subject, links));
            out.varint(m.arms.size());
            for (const MatchArm& arm : m.arms) {
                TRY(write_node(out, *arm.pattern, links));
                TRY(write_node(out, *arm.body, links));
            }
            out.byte(m.catch_all ? 1 : 0);
            if (m.catch_all) TRY(write_node(out, *m.catch_all, links));
            return {};
        }
        case NodeKind::Lambda: {
            const Lambda& l = node.as<Lambda>();
            out.varint(l.params.size());
            for (const LambdaParam& p : l.params) {
                out.text(p.name);
                out.varint(p.position);
                out.byte(p.type ? 1 : 0);
                if (p.type) out.type(*p.type);
            }
            return write_node(out, *l.body, links);
        }
    }
    return corrupt();
}

Result<NodePtr> read_node(Reader& in, const Links& links) {
    // The guard keeps a crafted tree from recursing deeper than MAX_TREE_HEIGHT.
    const NodeDepth depth;
    if (!depth.ok) return corrupt();
    TRY_ASSIGN(std::uint8_t kind, in.byte());
    TRY_ASSIGN(std::uint64_t position64, in.varint());
    // Positions must fit the node's 32-bit field.
    if (position64 > std::numeric_limits<std::uint32_t>::max()) return corrupt();
    const auto position = static_cast<std::uint32_t>(position64);
    // The position is read before the kind is checked because the writer puts it second.
    if (kind > static_cast<std::uint8_t>(NodeKind::Lambda)) return corrupt();
    switch (static_cast<NodeKind>(kind)) {
        case NodeKind::Literal: {
            TRY_ASSIGN(Value value, read_value(in, links));
            return make_node(Literal{std::move(value)}, position);
        }
        case NodeKind::Variable: {
            TRY_ASSIGN(std::string name, read_name(in));
            return make_node(Variable{std::move(name)}, position);
        }
        case NodeKind::ColumnRef: {
            TRY_ASSIGN(std::string name, read_name(in));
            return make_node(ColumnRef{std::move(name)}, position);
        }
        case NodeKind::Unary: {
            TRY_ASSIGN(const std::string name, read_name(in));
            // The operator text must be one unary_operator knows. The node keeps the view it
            // returns, not a view into `name`, which ends with this case.
            const std::string_view op = unary_operator(name);
            if (op.empty()) return corrupt();
            TRY_ASSIGN(NodePtr operand, read_node(in, links));
            return make_node(Unary{op, std::move(operand)}, position);
        }
        case NodeKind::Binary: {
            TRY_ASSIGN(const std::string name, read_name(in));
            // Binary operators are checked against binary_operator in the same way.
            const std::string_view op = binary_operator(name);
            if (op.empty()) return corrupt();
            TRY_ASSIGN(NodePtr left, read_node(in, links));
            TRY_ASSIGN(NodePtr right, read_node(in, links));
            return make_node(Binary{op, std::move(left), std::move(right)}, position);
        }
        case NodeKind::Call: {
            TRY_ASSIGN(std::string name, read_name(in));
            TRY_ASSIGN(NodeList args, read_nodes(in, links));
            return make_node(Call{std::move(name), std::move(args)}, position);
        }
        case NodeKind::Cast: {
            TRY_ASSIGN(std::string target, read_name(in));
            TRY_ASSIGN(std::string target_text, read_name(in));
            TRY_ASSIGN(NodePtr value, read_node(in, links));
            return make_node(Cast{std::move(target), std::move(target_text), std::move(value)},
                             position);
        }
        case NodeKind::MethodCall: {
            TRY_ASSIGN(std::string method, read_name(in));
            // The receiver comes before the arguments on the wire, while MethodCall takes the
            // arguments first in its initializer.
            TRY_ASSIGN(NodePtr receiver, read_node(in, links));
            TRY_ASSIGN(NodeList args, read_nodes(in, links));
            return make_node(MethodCall{std::move(method), std::move(args), std::move(receiver)},
                             position);
        }
        case NodeKind::StructLiteral: {
            StructLiteral s;
            TRY_ASSIGN(s.name, read_name(in));
            // Each field takes at least its name length and a node's kind and position.
            TRY_ASSIGN(std::size_t n, in.count(2));
            for (std::size_t i = 0; i < n; ++i) {
                TRY_ASSIGN(std::string name, read_name(in));
                TRY_ASSIGN(NodePtr value, read_node(in, links));
                s.fields.push_back(FieldInit{std::move(name), std::move(value)});
            }
            return make_node(std::move(s), position);
        }
        case NodeKind::Match: {
            Match m;
            TRY_ASSIGN(m.subject, read_node(in, links));
            TRY_ASSIGN(std::size_t n, in.count(2));
            for (std::size_t i = 0; i < n; ++i) {
                TRY_ASSIGN(NodePtr pattern, read_node(in, links));
                TRY_ASSIGN(NodePtr body, read_node(in, links));
                m.arms.push_back(MatchArm{std::move(pattern), std::move(body)});
            }
            TRY_ASSIGN(std::uint8_t has_catch_all, in.byte());
            // The catch-all flag must be 0 or 1, and a match must have at least one arm or a
            // catch-all.
            if (has_catch_all > 1 || (n == 0 && has_catch_all == 0)) return corrupt();
            if (has_catch_all == 1) {
                TRY_ASSIGN(m.catch_all, read_node(in, links));
            }
            return make_node(std::move(m), position);
        }
        case NodeKind::Lambda: {
            Lambda l;
            TRY_ASSIGN(std::size_t n, in.count(2));
            for (std::size_t i = 0; i < n; ++i) {
                LambdaParam p;
                TRY_ASSIGN(p.name, read_name(in));
                TRY_ASSIGN(std::uint64_t at, in.varint());
                // Parameter positions must fit 32 bits, like node positions.
                if (at > std::numeric_limits<std::uint32_t>::max()) return corrupt();
                p.position = static_cast<std::uint32_t>(at);
                TRY_ASSIGN(std::uint8_t typed, in.byte());
                // The typed flag must be 0 or 1, and only a 1 is followed by a type.
                if (typed > 1) return corrupt();
                if (typed == 1) {
                    TRY_ASSIGN(Type t, in.type());
                    p.type = std::move(t);
                }
                l.params.push_back(std::move(p));
            }
            TRY_ASSIGN(l.body, read_node(in, links));
            return make_node(std::move(l), position);
        }
    }
    return corrupt();
}

// ---- Cells, tables and arrays ----

Status write_cells(Writer& out, std::span<const Value> cells, const Links& links) {
    // The cells decide the mode: lanes when column_kind finds one lane kind or only blanks,
    // generic tagged values otherwise. The count is written by the caller.
    const std::optional<ValueKind> kind = column_kind(cells);
    if (!kind) {
        out.byte(static_cast<std::uint8_t>(CellsMode::Generic));
        for (const Value& v : cells) TRY(write_value(out, v, links));
        return {};
    }
    out.byte(static_cast<std::uint8_t>(CellsMode::Lanes));
    out.byte(static_cast<std::uint8_t>(*kind));
    std::vector<std::int64_t> blank(cells.size());
    // The blank lane holds 1 for a blank cell and 0 otherwise.
    for (std::size_t i = 0; i < cells.size(); ++i) blank[i] = cells[i].is(ValueKind::Blank);
    out.lane(blank);  // 1 for a blank cell: no bytes per cell when none is
    // The kind's own lanes follow the blank lane, written for every cell including blanks.
    write_lanes(out, *kind, cells);
    return {};
}

namespace {

// Builds the cells of a lane column from its lanes; `make(i)` gives the value of a cell that is
// not blank, or the error.
template <class Make>
Result<std::vector<Value>> build_cells(const std::vector<std::int64_t>& blank, Make make) {
    // The blank lane may hold only 0 or 1. Anything else makes the state corrupt.
    std::vector<Value> out;
    out.reserve(blank.size());
    for (std::size_t i = 0; i < blank.size(); ++i) {
        if (blank[i] == 1) {
            out.emplace_back();
            continue;
        }
        if (blank[i] != 0) return corrupt();
        TRY_ASSIGN(Value v, make(i));
        out.push_back(std::move(v));
    }
    return out;
}

// Reads the blank lane first, then the kind's lanes in the writer's order, and validates each
// non-blank cell as it is built.
Result<std::vector<Value>> read_lanes(Reader& in, std::size_t n, ValueKind kind) {
    TRY_ASSIGN(std::vector<std::int64_t> blank, in.lane(n));
    switch (kind) {
        case ValueKind::Blank:
            // A column of kind Blank may hold only blank cells, so any 0 in its blank lane is
            // corrupt.
            return build_cells(blank, [](std::size_t) -> Result<Value> { return corrupt(); });
        case ValueKind::Int: {
            TRY_ASSIGN(std::vector<std::int64_t> v, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> { return Value(v[i]); });
        }
        case ValueKind::Boolean: {
            TRY_ASSIGN(std::vector<std::int64_t> v, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                // Boolean lane values must be 0 or 1.
                if (v[i] != 0 && v[i] != 1) return corrupt();
                return Value(v[i] == 1);
            });
        }
        case ValueKind::Char: {
            TRY_ASSIGN(std::vector<std::int64_t> v, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                if (!valid_char(v[i])) return corrupt();
                return Value(Char{static_cast<char32_t>(v[i])});
            });
        }
        case ValueKind::Date: {
            TRY_ASSIGN(std::vector<std::int64_t> v, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                if (!valid_days(v[i])) return corrupt();
                return Value(Date{static_cast<std::int32_t>(v[i])});
            });
        }
        case ValueKind::DateTime: {
            TRY_ASSIGN(std::vector<std::int64_t> days, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> seconds, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> nanos, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                if (!valid_days(days[i]) || !valid_time(seconds[i], nanos[i])) return corrupt();
                return Value(DateTime{Date{static_cast<std::int32_t>(days[i])},
                                      TimeOfDay{static_cast<std::uint32_t>(seconds[i]),
                                                static_cast<std::uint32_t>(nanos[i])}});
            });
        }
        case ValueKind::Time: {
            TRY_ASSIGN(std::vector<std::int64_t> seconds, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> nanos, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                if (!valid_time(seconds[i], nanos[i])) return corrupt();
                return Value(TimeOfDay{static_cast<std::uint32_t>(seconds[i]),
                                       static_cast<std::uint32_t>(nanos[i])});
            });
        }
        case ValueKind::Duration: {
            TRY_ASSIGN(std::vector<std::int64_t> months, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> days, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> seconds, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                if (!fits_int32(months[i]) || !fits_int32(days[i])) return corrupt();
                return Value(Duration{static_cast<std::int32_t>(months[i]),
                                      static_cast<std::int32_t>(days[i]), seconds[i]});
            });
        }
        case ValueKind::Decimal: {
            TRY_ASSIGN(std::vector<std::int64_t> scales, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> coefficients, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                // Each cell's scale and coefficient must form a decimal. decimal_from refuses
                // scales outside 0 to MAX_SCALE.
                TRY_ASSIGN(Decimal d, decimal_from(coefficients[i], scales[i]));
                return Value(d);
            });
        }
        case ValueKind::Quantity: {
            TRY_ASSIGN(std::vector<std::int64_t> units, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> scales, in.lane(n));
            TRY_ASSIGN(std::vector<std::int64_t> coefficients, in.lane(n));
            return build_cells(blank, [&](std::size_t i) -> Result<Value> {
                TRY_ASSIGN(Decimal d, decimal_from(coefficients[i], scales[i]));
                // Quantity cells also pass the unit and scale checks of quantity_from.
                TRY_ASSIGN(Quantity q, quantity_from(d, units[i]));
                return Value(q);
            });
        }
        case ValueKind::Text: {
            // Texts are read for every cell, then blank cells are turned back into blanks. A blank
            // lane value other than 0 or 1 is refused here as well.
            TRY_ASSIGN(std::vector<Value> texts, read_texts(in, n));
            for (std::size_t i = 0; i < n; ++i) {
                if (blank[i] == 1) {
                    texts[i] = Value();
                } else if (blank[i] != 0) {
                    return corrupt();
                }
            }
            return texts;
        }
        default: return corrupt();
    }
}

// Whether a cell may sit in a column of `type`: a blank, or a value of exactly that type.
bool fits(const Value& cell, const Type& type, std::uint8_t tag) {
    // A blank fits any column.
    if (cell.is(ValueKind::Blank)) return true;
    // Where the column type has a scalar tag, comparing tags replaces computing and comparing each
    // cell's full type.
    if (tag != NO_SCALAR_TAG) return scalar_type_tag(cell) == tag;
    return type_of(cell) == type;
}

}  // namespace

Result<std::vector<Value>> read_cells(Reader& in, std::size_t count, const Type& type,
                                      const Links& links) {
    // The cell count is charged against the work and memory budgets before any cell is read.
    TRY(work_step(count));
    TRY(reserve_values(count));
    TRY_ASSIGN(std::uint8_t mode, in.byte());
    std::vector<Value> cells;
    if (mode == static_cast<std::uint8_t>(CellsMode::Lanes)) {
        // The kind byte must be Blank or a lane kind, the same set the writer uses.
        TRY_ASSIGN(std::uint8_t kind, in.byte());
        if (kind > static_cast<std::uint8_t>(ValueKind::Lazy)) return corrupt();
        const auto k = static_cast<ValueKind>(kind);
        if (k != ValueKind::Blank && !lane_kind(k)) return corrupt();
        TRY_ASSIGN(cells, read_lanes(in, count, k));
    } else if (mode == static_cast<std::uint8_t>(CellsMode::Generic)) {
        // Every value takes at least its tag byte.
        if (count > in.left()) return corrupt();
        // The generic mode reads each cell as a full tagged value, so mixed kinds and nested
        // values are possible.
        cells.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            TRY_ASSIGN(Value v, read_value(in, links));
            cells.push_back(std::move(v));
        }
    } else {
        return corrupt();
    }
    // A tag compared per cell where the column's type has one; the whole type otherwise.
    const std::uint8_t tag = scalar_type_tag(type);
    for (const Value& cell : cells) {
        if (!fits(cell, type, tag)) return corrupt();
    }
    return cells;
}

Status write_table(Writer& out, const Table& table, const Links& links) {
    // A table is its column count and row count, then each column's name, type and cells. The row
    // count is written once and shared by all columns.
    out.varint(table.columns.size());
    out.varint(table.row_count());
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        out.text(table.columns[c].name);
        out.type(table.columns[c].type);
        TRY(write_cells(out, table.data[c], links));
    }
    return {};
}

Result<Value> read_table(Reader& in, const Links& links) {
    // Each column takes at least its name length, its type and its mode byte, hence 3.
    TRY_ASSIGN(std::size_t columns, in.count(3));
    TRY_ASSIGN(std::size_t rows, in.count(0));
    std::vector<TableColumn> schema;
    std::vector<std::vector<Value>> data;
    schema.reserve(columns);
    data.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        TRY_ASSIGN(std::string_view name, in.text());
        TRY_ASSIGN(Type type, in.type());
        TRY_ASSIGN(std::vector<Value> cells, read_cells(in, rows, type, links));
        schema.push_back(TableColumn{std::string(name), std::move(type)});
        data.push_back(std::move(cells));
    }
    // With no columns, nothing carries the rows, so a nonzero row count is refused.
    if (columns == 0 && rows != 0) return corrupt();
    Result<Table> table = Table::make(std::move(schema), std::move(data));
    // Table::make decides whether the schema and columns form a table. Its refusal counts as
    // corruption.
    if (!table.ok()) return corrupt();
    return make_value(std::move(table).value());
}

// An array is its element type and count, then its cells in either mode.
Status write_array(Writer& out, const Array& array, const Links& links) {
    out.type(array.element_type);
    out.varint(array.values.size());
    return write_cells(out, array.values, links);
}

Result<Value> read_array(Reader& in, const Links& links) {
    TRY_ASSIGN(Type type, in.type());
    TRY_ASSIGN(std::size_t n, in.count(0));
    TRY_ASSIGN(std::vector<Value> cells, read_cells(in, n, type, links));
    // Array::make decides whether cells and type agree. Its refusal counts as corruption.
    Result<Array> array = Array::make(std::move(cells), std::move(type));
    if (!array.ok()) return corrupt();
    return make_value(std::move(array).value());
}

// ---- The envelope ----

std::string seal(Kind kind, Writer&& written) {
    // The payload follows the 28 bytes reserved by Writer::for_state.
    std::string out = std::move(written.bytes());
    const std::uint64_t length = out.size() - HEADER_BYTES;
    std::memcpy(out.data(), MAGIC, 4);
    const std::uint32_t version = FORMAT_VERSION;
    std::memcpy(out.data() + 4, &version, 4);
    // Byte 8 is the kind, and bytes 9 to 11 keep the zeros from for_state.
    out[8] = static_cast<char>(kind);
    std::memcpy(out.data() + 12, &length, 8);
    // The checksum covers the payload and the first 20 header bytes, everything but its own 8
    // bytes. The two sums are combined by xor.
    const std::uint64_t sum = checksum(std::string_view(out).substr(HEADER_BYTES)) ^
                              checksum(std::string_view(out).substr(0, 20));
    std::memcpy(out.data() + 20, &sum, 8);
    return out;
}

Result<std::string_view> open(std::string_view state, Kind kind) {
    // Eight bytes are enough to read the magic and the version, so a state with a newer version is
    // reported as such even when shorter than a full header.
    if (state.size() < 8 || std::memcmp(state.data(), MAGIC, 4) != 0) {
        return ExpressionError("Not a sumrakit state.");
    }
    std::uint32_t version;
    std::memcpy(&version, state.data() + 4, 4);
    if (version > FORMAT_VERSION) {
        return ExpressionError("The state was written by a newer sumrakit (format " +
                               std::to_string(version) + "); this version reads formats up to " +
                               std::to_string(FORMAT_VERSION) + ".");
    }
    // A state with a known version but less than a whole header is cut short.
    if (state.size() < HEADER_BYTES) return ExpressionError("The state is cut short.");
    std::uint64_t length;
    std::memcpy(&length, state.data() + 12, 8);
    // A stated length larger than what is left means the state is cut short. A smaller one means
    // extra bytes follow, which is corruption.
    if (length != state.size() - HEADER_BYTES) {
        return length > state.size() - HEADER_BYTES ? ExpressionError("The state is cut short.")
                                                    : corrupt();
    }
    std::uint64_t sum;
    std::memcpy(&sum, state.data() + 20, 8);
    // Version 0, nonzero padding and a checksum mismatch all count as corruption. These are tested
    // only after the length is known to match.
    if (version == 0 || state[9] != 0 || state[10] != 0 || state[11] != 0 ||
        sum != (checksum(state.substr(HEADER_BYTES)) ^ checksum(state.substr(0, 20)))) {
        return corrupt();
    }
    // Any kind byte other than Table or Array is named "a session" in this message.
    if (static_cast<Kind>(state[8]) != kind) {
        const char* held = state[8] == static_cast<char>(Kind::Table)   ? "a table"
                           : state[8] == static_cast<char>(Kind::Array) ? "an array"
                                                                        : "a session";
        const char* wanted = kind == Kind::Table   ? "a table"
                             : kind == Kind::Array ? "an array"
                                                   : "a session";
        return ExpressionError(std::string("The state holds ") + held + ", not " + wanted + ".");
    }
    // The payload is returned as a view into `state`, which must outlive it.
    return state.substr(HEADER_BYTES);
}

namespace {

template <class Write>
Result<std::string> state_of(Kind kind, Write write) {
    // The writer starts with the header room that seal fills in.
    Writer out = Writer::for_state();
    // An error from writing, such as a function in a cell, stops before anything is sealed.
    TRY(write(out));
    return seal(kind, std::move(out));
}

template <class Read>
Result<Value> value_from(std::string_view state, Kind kind, Read read) {
    TRY_ASSIGN(std::string_view payload, open(state, kind));
    Reader in(payload);
    TRY_ASSIGN(Value v, read(in));
    // Bytes left after the value mean the state is corrupt.
    if (!in.at_end()) return corrupt();
    return v;
}

}  // namespace

Result<std::string> table_state(const Table& table) {
    // The plain Links is used, so functions and mapped or filtered lazy sequences inside the table
    // cannot be written.
    return state_of(Kind::Table, [&](Writer& out) { return write_table(out, table, Links()); });
}

Result<Value> table_from_state(std::string_view state) {
    // Reading also uses the plain Links, so any function or lazy step in the payload counts as
    // corruption.
    return value_from(state, Kind::Table, [](Reader& in) { return read_table(in, Links()); });
}

Result<std::string> array_state(const Array& array) {
    // The same as table_state, for an array under its own kind byte.
    return state_of(Kind::Array, [&](Writer& out) { return write_array(out, array, Links()); });
}

Result<Value> array_from_state(std::string_view state) {
    // A state sealed for a table is refused here with the kind message, and the reverse holds for
    // table_from_state.
    return value_from(state, Kind::Array, [](Reader& in) { return read_array(in, Links()); });
}

}  // namespace sumra::wire
