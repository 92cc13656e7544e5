// Exact base-10 arithmetic on a 96-bit coefficient and a scale of 0 to 28.
//
// Intermediate results (aligned sums, full products, scaled dividends) can need up to about 190
// bits. They are held in a small 256-bit unsigned integer made of two u128 halves; the common
// cases (equal scales, coefficients within 64 bits) stay in plain u128 arithmetic.
//
// exp, ln and fractional powers run in binary fixed point with 120 fractional bits. That leaves
// around 25 guard bits beyond the 28 decimal places a result can show, so the single rounding at
// the end gives the correctly rounded result except in the rarest near-tie cases.

#include "engine/values/decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace sumra {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;
using i64 = std::int64_t;

constexpr u128 kMax = Decimal::MAX_COEFFICIENT;
constexpr u32 kMaxScale = Decimal::MAX_SCALE;
constexpr u128 kU64Max = std::numeric_limits<u64>::max();

// 10^0 .. 10^38, every power of ten that fits u128.
constexpr std::array<u128, 39> kPow10 = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// ceil(2^128 / 10^k) for k from 1 to 19 (0 for k = 0, unused). For a dividend below 2^64 and a
// divisor below 2^64 that is not a power of two, the reciprocal rounded up to 128 bits gives every
// quotient exactly as the high 128 bits of their product: a few multiplications in place of a
// hardware division, which takes tens of cycles.
constexpr std::array<u128, 20> kPow10Reciprocal = [] {
    std::array<u128, 20> t{};
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = ~u128{0} / kPow10[i] + 1;
    return t;
}();

// c / 10^k for k from 1 to 19.
inline u64 divide_by_pow10(u64 c, u32 k) {
    const u128 m = kPow10Reciprocal[k];
    const u128 low = u128(u64(m)) * c;
    const u128 high = u128(u64(m >> 64)) * c;
    return u64((high + (low >> 64)) >> 64);
}

// kMax / 10^k: a coefficient up to this value can take k more digits and stay within 96 bits
// (as long as the appended digits do not push it over; callers check that separately).
constexpr std::array<u128, kMaxScale + 1> kMaxOver = [] {
    std::array<u128, kMaxScale + 1> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = kMax / kPow10[i];
    return t;
}();

// The largest value whose product with 10^k stays below 2^127, so that adding a second operand
// below 2^127 cannot overflow u128.
constexpr std::array<u128, kMaxScale + 1> kAlignFit = [] {
    std::array<u128, kMaxScale + 1> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = ((u128(1) << 127) - 1) / kPow10[i];
    return t;
}();

inline u32 bit_length(u128 v) {
    const u64 hi = u64(v >> 64);
    if (hi != 0) return 128 - u32(std::countl_zero(hi));
    return 64 - u32(std::countl_zero(u64(v)));
}

// Number of decimal digits of v (1 for zero).
inline u32 digit_count(u128 v) {
    u32 n = 1;
    while (n < kPow10.size() && v >= kPow10[n]) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// 256-bit unsigned integer, just the operations the decimal code needs.

struct U256 {
    u128 lo = 0;
    u128 hi = 0;
};

inline bool operator==(const U256& a, const U256& b) { return a.lo == b.lo && a.hi == b.hi; }
inline bool operator<(const U256& a, const U256& b) {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}
inline bool is_zero(const U256& a) { return a.lo == 0 && a.hi == 0; }
inline bool exceeds_max(const U256& a) { return a.hi != 0 || a.lo > kMax; }

inline U256 add(const U256& a, const U256& b) {
    U256 r;
    r.lo = a.lo + b.lo;
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    return r;
}

// a - b for a >= b.
inline U256 sub(const U256& a, const U256& b) {
    U256 r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
    return r;
}

// The full product of two u128 values.
inline U256 mul(u128 a, u128 b) {
    const u64 a0 = u64(a), a1 = u64(a >> 64), b0 = u64(b), b1 = u64(b >> 64);
    const u128 p00 = u128(a0) * b0;
    const u128 p01 = u128(a0) * b1;
    const u128 p10 = u128(a1) * b0;
    const u128 p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + u64(p01) + u64(p10);  // below 3 * 2^64
    U256 r;
    r.lo = (mid << 64) | u64(p00);
    r.hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return r;
}

// a * b for a product known to stay below 2^256.
inline U256 mul(const U256& a, u64 b) {
    U256 r = mul(a.lo, b);
    r.hi += a.hi * b;
    return r;
}

inline U256 shr(const U256& a, u32 k) {
    if (k == 0) return a;
    if (k >= 256) return {};
    if (k >= 128) return {a.hi >> (k - 128), 0};
    return {(a.lo >> k) | (a.hi << (128 - k)), a.hi >> k};
}

inline U256 shl(const U256& a, u32 k) {
    if (k == 0) return a;
    if (k >= 256) return {};
    if (k >= 128) return {0, a.lo << (k - 128)};
    return {a.lo << k, (a.hi << k) | (a.lo >> (128 - k))};
}

inline u32 bit_length(const U256& a) {
    return a.hi != 0 ? 128 + bit_length(a.hi) : bit_length(a.lo);
}

// (hi * 2^64 + lo) / d and the remainder, for hi < d (so the quotient fits 64 bits).
inline u64 div_128_by_64(u64 hi, u64 lo, u64 d, u64& rem) {
#if defined(__x86_64__)
    // The generic u128 division is a library call; one hardware instruction does this case.
    u64 q;
    __asm__("divq %[d]" : "=a"(q), "=d"(rem) : [d] "rm"(d), "a"(lo), "d"(hi) : "cc");
    return q;
#else
    const u128 n = (u128(hi) << 64) | lo;
    const u64 q = u64(n / d);
    rem = u64(n - u128(q) * d);
    return q;
#endif
}

// n / d and the remainder for a divisor that fits 64 bits (d > 0).
inline u128 divmod_u128(u128 n, u64 d, u64& rem) {
    const u64 hi = u64(n >> 64);
    if (hi == 0) {
        const u64 lo = u64(n);
        rem = lo % d;
        return lo / d;
    }
    u64 q_hi = 0;
    u64 r = hi;
    if (hi >= d) {
        q_hi = hi / d;
        r = hi % d;
    }
    const u64 q_lo = div_128_by_64(r, u64(n), d, rem);
    return (u128(q_hi) << 64) | q_lo;
}

// Long division by a coefficient (0 < d < 2^96), a chunk of digits at a time.
struct LongDivider {
    u128 d;
    bool small;  // d fits 64 bits
    u32 chunk;   // digits per step: r * 10^chunk stays within u128 for any r < d

    explicit LongDivider(u128 divisor)
        : d(divisor), small(divisor <= kU64Max), chunk(divisor <= kU64Max ? 19 : 9) {}

    u128 divide(u128 n, u128& rem) const {
        if (small) {
            u64 r;
            const u128 q = divmod_u128(n, u64(d), r);
            rem = r;
            return q;
        }
        const u128 q = n / d;
        rem = n - q * d;
        return q;
    }

    // The next k digits (k <= chunk) of the quotient, given the remainder r < d so far; r becomes
    // the new remainder.
    u128 next_digits(u128& r, u32 k) const {
        const u128 t = r * kPow10[k];
        if (small) {
            u64 rem;
            const u64 q = div_128_by_64(u64(t >> 64), u64(t), u64(d), rem);  // t < d * 2^64
            r = rem;
            return q;
        }
        const u128 q = t / d;
        r = t - q * d;
        return q;
    }
};

struct DivSmall {
    U256 q;
    u64 r;
};

// Quotient and remainder by a divisor that fits 64 bits (d > 0).
inline DivSmall divmod_small(const U256& n, u64 d) {
    u64 r;
    if (n.hi == 0) {
        const u128 q = divmod_u128(n.lo, d, r);
        return {{q, 0}, r};
    }
    const u64 limbs[4] = {u64(n.lo), u64(n.lo >> 64), u64(n.hi), u64(n.hi >> 64)};
    u64 out[4] = {0, 0, 0, 0};
    int i = limbs[3] != 0 ? 3 : 2;  // n.hi != 0, so one of the top two limbs is non-zero
    out[i] = limbs[i] / d;
    r = limbs[i] % d;
    for (--i; i >= 0; --i) out[i] = div_128_by_64(r, limbs[i], d, r);  // r < d throughout
    return {{(u128(out[1]) << 64) | out[0], (u128(out[3]) << 64) | out[2]}, r};
}

// n / 10^k, truncated, for k <= 38.
inline U256 div_pow10(U256 n, u32 k) {
    while (k > 0) {
        const u32 step = std::min<u32>(k, 19);
        n = divmod_small(n, u64(kPow10[step])).q;
        k -= step;
    }
    return n;
}

// n * 10^k for a product known to stay below 2^256, k <= 57.
inline U256 mul_pow10(u128 n, u32 k) {
    if (k <= 38) return mul(n, kPow10[k]);
    return mul(mul(n, kPow10[38]), u64(kPow10[k - 38]));
}

// Truncated quotient n / d for any d > 0 (bit by bit; used off the hot paths only).
inline U256 div_wide(const U256& n, u128 d) {
    U256 q;
    u128 r = 0;
    for (int i = int(bit_length(n)) - 1; i >= 0; --i) {
        const bool carry = (r >> 127) != 0;
        const u128 bit = i >= 128 ? (n.hi >> (i - 128)) & 1 : (n.lo >> i) & 1;
        r = (r << 1) | bit;
        if (carry || r >= d) {
            r -= d;
            if (i >= 128) {
                q.hi |= u128(1) << (i - 128);
            } else {
                q.lo |= u128(1) << i;
            }
        }
    }
    return q;
}

struct SquareRoot {
    u128 root;
    U256 rem;  // n - root^2
};

// The integer square root of n (below 2^256, so the root fits u128), bit by bit.
SquareRoot isqrt(U256 n) {
    U256 root;
    U256 bit = is_zero(n) ? U256{} : shl(U256{1, 0}, (bit_length(n) - 1) & ~1u);
    while (!is_zero(bit)) {
        const U256 trial = add(root, bit);
        if (!(n < trial)) {
            n = sub(n, trial);
            root = add(shr(root, 1), bit);
        } else {
            root = shr(root, 1);
        }
        bit = shr(bit, 2);
    }
    return {root.lo, n};
}

// ---------------------------------------------------------------------------------------------
// Rounding.

// Whether a magnitude is rounded up (away from zero) by `mode`. `half` compares the discarded
// part with half a unit of the last kept digit (-1 below, 0 exactly half, 1 above); `inexact` is
// whether anything non-zero was discarded; `odd` whether the kept magnitude is odd.
inline bool rounds_up(RoundingMode mode, int half, bool inexact, bool odd, bool negative) {
    if (!inexact) return false;
    switch (mode) {
        case RoundingMode::HalfEven: return half > 0 || (half == 0 && odd);
        case RoundingMode::HalfAwayFromZero: return half >= 0;
        case RoundingMode::HalfTowardZero: return half > 0;
        case RoundingMode::TowardZero: return false;
        case RoundingMode::AwayFromZero: return true;
        case RoundingMode::Floor: return negative;
        case RoundingMode::Ceiling: return !negative;
    }
    return false;
}

struct Fitted {
    u128 coefficient = 0;
    u32 scale = 0;
    bool ok = false;
};

// Lowers the scale of a wide coefficient: drops at least `min_drop` trailing digits, and more
// while the coefficient exceeds 96 bits, then rounds half to even once with everything that was
// dropped. Fails when it would have to drop more digits than `scale` has.
Fitted fit_half_even(U256 n, u32 scale, u32 min_drop) {
    u32 dropped = 0;
    u32 digit = 0;        // the highest dropped digit
    bool sticky = false;  // whether anything dropped below that digit is non-zero
    auto drop = [&](u32 k) {
        const DivSmall d = divmod_small(n, u64(kPow10[k]));
        const u64 below = u64(kPow10[k - 1]);
        const u64 top = d.r / below;
        sticky = sticky || digit != 0 || d.r != top * below;
        digit = u32(top);
        n = d.q;
        dropped += k;
    };
    // Digits that have to go in any case: n >= 2^(bits - 1) and 10^k <= 2^(bits - 97) leave
    // n / 10^k at 2^96 or more. 1233 / 4096 is just below log10(2).
    u32 first = min_drop;
    if (exceeds_max(n)) first = std::max(first, (bit_length(n) - 97) * 1233 / 4096);
    first = std::min(first, scale + 1);
    while (dropped < first) drop(std::min<u32>(19, first - dropped));
    while (exceeds_max(n)) {
        if (dropped >= scale) return {};
        drop(1);
    }
    if (dropped > scale) return {};
    const bool inexact = digit != 0 || sticky;
    const int half = digit > 5 ? 1 : digit < 5 ? -1 : (sticky ? 1 : 0);
    u128 q = n.lo;
    if (rounds_up(RoundingMode::HalfEven, half, inexact, (q & 1) != 0, false)) {
        if (q == kMax) {
            // The rounded coefficient would need 97 bits. kMax ends in 5 and the discarded part
            // is at least half, so dropping one more digit rounds up again.
            if (dropped == scale) return {};
            q = q / 10;
            ++dropped;
        }
        ++q;
    }
    return {q, scale - dropped, true};
}

// ---------------------------------------------------------------------------------------------
// Text to decimal.

// How the digits that do not fit are rounded away.
enum class TailRounding {
    FirstDigit,  // the first dropped digit rounds the magnitude up when it is 5 or more
    HalfEven,    // to the nearest, ties to the even neighbour
};

struct DigitScan {
    u128 coefficient = 0;
    u32 scale = 0;
    bool integer_overflow = false;  // the integer part does not fit 96 bits
    bool truncated = false;         // some fraction digits did not fit
    u32 first_dropped = 0;          // the first digit that did not fit
    bool sticky = false;            // whether a digit after that one is non-zero
};

// Reads `digits` (decimal digits with at most one '.', at least one digit; already checked) as a
// number whose decimal point is then moved `shift` places to the right. Integer digits must all
// fit; fraction digits are taken while they fit 96 bits and 28 places. With `stop_early` the scan
// ends at the first digit that does not fit; otherwise it goes on to find whether any later digit
// is non-zero. Linear in the length of the text; the shift costs nothing beyond a few steps.
DigitScan scan_digits(std::string_view digits, i64 shift, bool stop_early) {
    DigitScan s;
    const std::size_t point = digits.find('.');
    const i64 integer_digits = i64(point == std::string_view::npos ? digits.size() : point);
    const i64 total_digits = i64(digits.size()) - (point == std::string_view::npos ? 0 : 1);
    const i64 int_end = integer_digits + shift;  // digits with index below this are integer digits

    constexpr u128 limit = kMax / 10;
    constexpr u32 limit_digit = u32(kMax % 10);
    bool done = false;
    auto integer = [&](u32 d) {
        if (s.coefficient > limit || (s.coefficient == limit && d > limit_digit)) {
            s.integer_overflow = true;
            return false;
        }
        s.coefficient = s.coefficient * 10 + d;
        return true;
    };
    auto fraction = [&](u32 d) {
        if (s.truncated) {
            if (d != 0) {
                s.sticky = true;
                done = true;
            }
            return;
        }
        if (s.scale < kMaxScale &&
            (s.coefficient < limit || (s.coefficient == limit && d <= limit_digit))) {
            s.coefficient = s.coefficient * 10 + d;
            ++s.scale;
            return;
        }
        s.truncated = true;
        s.first_dropped = d;
        done = stop_early;
    };

    // Zeros between the point and the first digit when the shift moves the point left of them;
    // 29 of them are enough to fill the 28 places and drop one.
    if (int_end < 0) {
        for (i64 i = 0; i < std::min<i64>(-int_end, kMaxScale + 1) && !done; ++i) fraction(0);
    }
    i64 index = 0;
    for (std::size_t i = 0; i < digits.size() && !done; ++i) {
        const char c = digits[i];
        if (c == '.') continue;
        const u32 d = u32(c - '0');
        if (index < int_end) {
            if (!integer(d)) return s;
        } else {
            fraction(d);
        }
        ++index;
    }
    // Zeros after the last digit when the shift moves the point right of it. A non-zero
    // coefficient overflows within 29 of them, so the loop is short whatever the shift.
    if (int_end > total_digits && s.coefficient != 0) {
        for (i64 i = total_digits; i < int_end; ++i) {
            if (!integer(0)) return s;
        }
    }
    return s;
}

// Applies the rounding of the dropped digits; fails only when the integer part did not fit.
// Rounding up that would need 97 bits at scale 0 keeps the largest coefficient.
std::optional<Decimal> finish_scan(const DigitScan& s, bool negative, TailRounding rounding) {
    if (s.integer_overflow) return std::nullopt;
    u128 q = s.coefficient;
    u32 scale = s.scale;
    if (s.truncated) {
        const u32 d = s.first_dropped;
        const bool up = rounding == TailRounding::FirstDigit
                            ? d >= 5
                            : d > 5 || (d == 5 && (s.sticky || (q & 1) != 0));
        if (up) {
            if (q < kMax) {
                ++q;
            } else if (scale > 0) {
                // kMax ends in 5 and what was dropped is at least half: round up one place higher.
                q = q / 10 + 1;
                --scale;
            }
        }
    }
    return Decimal::from_parts_unchecked(q, scale, negative);
}

// Splits off an optional leading sign.
inline bool take_sign(std::string_view& text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        return negative;
    }
    return false;
}

// Whether text is digits with at most one '.' and at least one digit.
inline bool is_plain_number(std::string_view text) {
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// Reads mantissa and exponent; the exponent saturates far beyond any usable value.
std::optional<Decimal> parse_with_exponent(std::string_view text, TailRounding rounding) {
    const bool negative = take_sign(text);
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return std::nullopt;
    const std::string_view mantissa = text.substr(0, e);
    std::string_view exponent = text.substr(e + 1);
    if (!is_plain_number(mantissa)) return std::nullopt;
    const bool exponent_negative = take_sign(exponent);
    if (exponent.empty()) return std::nullopt;
    constexpr i64 cap = 1'000'000'000'000'000;
    i64 value = 0;
    for (const char c : exponent) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value < cap) value = value * 10 + (c - '0');
    }
    const DigitScan s = scan_digits(mantissa, exponent_negative ? -value : value,
                                    rounding == TailRounding::FirstDigit);
    return finish_scan(s, negative, rounding);
}

// ---------------------------------------------------------------------------------------------
// Binary fixed point for exp and ln: a magnitude with 120 fractional bits and a sign.

constexpr u32 kFrac = 120;
constexpr u128 kOne = u128(1) << kFrac;
// ln 2, ln 10 and the square root of 2, rounded to 120 fractional bits.
constexpr u128 kLn2 = (u128(0xb17217f7d1cf79) << 64) | 0xabc9e3b39803f2f7;
constexpr u128 kLn10 = (u128(0x24d763776aaa2b0) << 64) | 0x5ba95b58ae0b4c29;
constexpr u128 kSqrt2 = (u128(0x16a09e667f3bcc9) << 64) | 0x08b2fb1366ea957d;
// Beyond this magnitude exp overflows the 96-bit range or rounds to zero at 28 places.
constexpr u128 kExpLimit = u128(67) << kFrac;

struct Fixed {
    u128 mag = 0;
    bool negative = false;
};

// a * b for fixed-point values whose product stays below 2^8.
inline u128 fmul(u128 a, u128 b) { return shr(mul(a, b), kFrac).lo; }

// x / 10^scale as fixed point, for |x| below 2^7.
Fixed to_fixed(const Decimal& x) {
    const U256 n = div_pow10(shl(U256{x.coefficient(), 0}, kFrac), x.scale());
    return {n.lo, x.is_negative()};
}

// ln(c / 10^scale) for c > 0.
Fixed ln_fixed(u128 c, u32 scale) {
    // c = m * 2^e with m in [1/sqrt 2, sqrt 2].
    const u32 bits = bit_length(c);  // 1..96
    u128 m = c << (kFrac - (bits - 1));
    u32 e = bits - 1;
    if (m > kSqrt2) {
        m >>= 1;
        ++e;
    }
    // ln m = 2 atanh(z) = 2 (z + z^3/3 + z^5/5 + ...) with z = (m - 1) / (m + 1), |z| < 0.172.
    const bool m_below_one = m < kOne;
    const u128 num = m_below_one ? kOne - m : m - kOne;
    const u128 z = div_wide(shl(U256{num, 0}, kFrac), m + kOne).lo;
    const u128 z2 = fmul(z, z);
    u128 power = z;
    u128 sum = z;
    for (u32 k = 3;; k += 2) {
        power = fmul(power, z2);
        const u128 term = power / k;
        if (term == 0) break;
        sum += term;
    }
    sum <<= 1;
    // ln x = ln m + e ln 2 - scale ln 10; each part stays below 67.
    u128 positive = u128(e) * kLn2;
    u128 negative = u128(scale) * kLn10;
    (m_below_one ? negative : positive) += sum;
    if (positive >= negative) return {positive - negative, false};
    return {negative - positive, true};
}

// exp(x) for |x| <= 67 as mantissa * 2^(exponent - 120), the mantissa in [0.7, 1.5).
struct ExpParts {
    u128 mantissa;
    int exponent;
};

ExpParts exp_fixed(const Fixed& x) {
    // x = n ln 2 + r with |r| <= ln 2 / 2.
    const u128 n = (x.mag + kLn2 / 2) / kLn2;  // at most 97
    const u128 nl = n * kLn2;
    Fixed r = x.mag >= nl ? Fixed{x.mag - nl, x.negative} : Fixed{nl - x.mag, !x.negative};
    // Taylor series, even and odd terms summed apart so a negative r needs no signed sums.
    u128 even = kOne, odd = 0, term = kOne;
    for (u32 k = 1;; ++k) {
        term = fmul(term, r.mag) / k;
        if (term == 0) break;
        ((k & 1) != 0 ? odd : even) += term;
    }
    const u128 mantissa = r.negative ? even - odd : even + odd;
    return {mantissa, x.negative ? -int(n) : int(n)};
}

// mag / 2^shift rounded half to even at the most decimal places (at most 28) that fit 96 bits,
// with trailing zeros removed; nothing when even the integer part does not fit.
std::optional<Decimal> fixed_to_decimal(u128 mag, u32 shift, bool negative) {
    const u128 integer_part = shift >= 128 ? 0 : mag >> shift;
    int places = int(kMaxScale);
    if (integer_part != 0) {
        const int digits = int(digit_count(integer_part));
        if (digits > 29) return std::nullopt;
        places = std::min(places, 29 - digits);
    }
    for (; places >= 0; --places) {
        const U256 p = mul(mag, kPow10[places]);
        U256 q = shr(p, shift);
        if (shift > 0 && shift <= 256) {
            const U256 rem = sub(p, shl(q, shift));
            const U256 half = shl(U256{1, 0}, shift - 1);
            if (half < rem || (rem == half && (q.lo & 1) != 0)) q = add(q, U256{1, 0});
        }
        if (!exceeds_max(q)) {
            return Decimal::from_parts_unchecked(q.lo, u32(places), negative).normalize();
        }
    }
    return std::nullopt;
}

Result<Decimal> exp_to_decimal(const Fixed& x) {
    const ExpParts e = exp_fixed(x);
    auto d = fixed_to_decimal(e.mantissa, u32(int(kFrac) - e.exponent), false);
    if (!d) return ExpressionError("Pow overflowed");
    return *d;
}

// Removes trailing zero digits of a non-zero coefficient while the scale stays at least `floor`.
inline void strip_zeros(u128& c, u32& scale, u32 floor) {
    if (c == 0) return;
    while (scale > floor && c > kU64Max && c % 10 == 0) {
        c /= 10;
        --scale;
    }
    if (c <= kU64Max) {
        u64 small = u64(c);  // 64-bit division by a constant is a multiplication
        while (scale > floor && small % 10 == 0) {
            small /= 10;
            --scale;
        }
        c = small;
    }
}

inline bool same_representation(const Decimal& a, const Decimal& b) {
    return a.coefficient() == b.coefficient() && a.scale() == b.scale() &&
           a.is_negative() == b.is_negative();
}

// x^n for n >= 1 by repeated multiplication, each product rounded by the multiplication rule.
// Exponents far beyond any the operators allow use square-and-multiply so that no exponent makes
// this run for long; such results may differ in the last place from strict repetition.
Result<Decimal> power_whole(const Decimal& x, u128 n) {
    constexpr u128 repeat_limit = 1000;
    auto overflow = [] { return ExpressionError("Pow overflowed"); };
    if (n <= repeat_limit) {
        Decimal r = x;
        for (u128 i = 1; i < n; ++i) {
            auto next = r.mul(x);
            if (!next) return overflow();
            // A product equal to its input repeats forever (zero, or a value that rounding pins).
            if (same_representation(*next, r)) break;
            r = *next;
        }
        return r;
    }
    Decimal result(1);
    Decimal base = x;
    while (true) {
        if ((n & 1) != 0) {
            auto next = result.mul(base);
            if (!next) return overflow();
            result = *next;
        }
        n >>= 1;
        if (n == 0) break;
        auto sq = base.mul(base);
        if (!sq) return overflow();
        base = *sq;
    }
    return result;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Construction.

std::optional<Decimal> Decimal::from_parts(u128 coefficient, std::uint32_t scale, bool negative) {
    if (coefficient > kMax || scale > kMaxScale) return std::nullopt;
    return from_parts_unchecked(coefficient, scale, negative);
}

Decimal Decimal::from_parts_unchecked(u128 coefficient, std::uint32_t scale, bool negative) {
    Decimal d;
    d.lo_ = std::uint64_t(coefficient);
    d.hi_ = std::uint32_t(coefficient >> 64);
    d.scale_ = std::uint8_t(scale);
    d.negative_ = negative && coefficient != 0;
    return d;
}

Decimal Decimal::infinity() { return from_parts_unchecked(kMax, 0, false); }

std::optional<Decimal> Decimal::parse_rounding(std::string_view text) {
    const bool negative = take_sign(text);
    if (!is_plain_number(text)) return std::nullopt;
    return finish_scan(scan_digits(text, 0, true), negative, TailRounding::FirstDigit);
}

std::optional<Decimal> Decimal::parse_scientific(std::string_view text) {
    return parse_with_exponent(text, TailRounding::FirstDigit);
}

Result<Decimal> Decimal::parse_exact(std::string_view text) {
    if (text.empty()) return ExpressionError("Invalid decimal: empty");
    const bool negative = take_sign(text);
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.') {
            if (point) return ExpressionError("Invalid decimal: two decimal points");
            point = true;
        } else {
            return ExpressionError("Invalid decimal: unknown character");
        }
    }
    if (!digit) return ExpressionError("Invalid decimal: no digits found");
    const DigitScan s = scan_digits(text, 0, false);
    if (s.integer_overflow) {
        return ExpressionError("Invalid decimal: overflow from too many digits");
    }
    // Trailing zeros that do not fit lose nothing; any other digit would have to be rounded.
    if (s.truncated && (s.first_dropped != 0 || s.sticky)) {
        return ExpressionError("Number has a high precision that can not be represented.");
    }
    return from_parts_unchecked(s.coefficient, s.scale, negative);
}

std::optional<Decimal> Decimal::from_double(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // The shortest digits that read back as v, in scientific form ("1e-30", "-1.5e+20").
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (res.ec != std::errc()) return std::nullopt;
    return parse_with_exponent(std::string_view(buf, std::size_t(res.ptr - buf)),
                               TailRounding::HalfEven);
}

// -------------------------------------------------------------------------------------------------
// Parts and comparison.

bool Decimal::is_infinite() const { return scale_ == 0 && coefficient() == kMax; }

bool Decimal::is_integer() const { return scale_ == 0 || coefficient() % kPow10[scale_] == 0; }

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

Decimal Decimal::operator-() const {
    Decimal d = *this;
    d.negative_ = !negative_ && !is_zero();
    return d;
}

namespace {

// Compares |a| and |b| by value.
int compare_magnitude(const Decimal& a, const Decimal& b) {
    u128 ca = a.coefficient(), cb = b.coefficient();
    const u32 sa = a.scale(), sb = b.scale();
    // Bring the operand with the smaller scale to the larger one. Aligned beyond 2^127, it is
    // larger than any coefficient.
    if (sa < sb) {
        if (ca > kAlignFit[sb - sa]) return 1;
        ca *= kPow10[sb - sa];
    } else if (sb < sa) {
        if (cb > kAlignFit[sa - sb]) return -1;
        cb *= kPow10[sa - sb];
    }
    return ca < cb ? -1 : ca > cb ? 1 : 0;
}

}  // namespace

int Decimal::compare(const Decimal& other) const {
    const int sign_a = is_zero() ? 0 : negative_ ? -1 : 1;
    const int sign_b = other.is_zero() ? 0 : other.negative_ ? -1 : 1;
    if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
    if (sign_a == 0) return 0;
    const int m = compare_magnitude(*this, other);
    return sign_a < 0 ? -m : m;
}

// -------------------------------------------------------------------------------------------------
// Arithmetic.

namespace {

// The wide path of a + b (b's sign already applied): the operand with the smaller scale needs
// more than 127 bits once aligned, so the sum is formed in 256 bits.
[[gnu::noinline]] Result<Decimal> add_wide(const Decimal& a, bool an, const Decimal& b, bool bn,
                                           const char* overflow) {
    const u32 sa = a.scale(), sb = b.scale();
    const u32 scale = std::max(sa, sb);
    const U256 wa = mul(a.coefficient(), kPow10[scale - sa]);
    const U256 wb = mul(b.coefficient(), kPow10[scale - sb]);
    U256 sum;
    bool negative;
    if (an == bn) {
        sum = add(wa, wb);
        negative = an;
    } else if (wb < wa) {
        sum = sub(wa, wb);
        negative = an;
    } else {
        sum = sub(wb, wa);
        negative = bn;
    }
    const Fitted f = fit_half_even(sum, scale, 0);
    if (!f.ok) return ExpressionError(overflow);
    return Decimal::from_parts_unchecked(f.coefficient, f.scale, negative);
}

// A sum beyond 96 bits that still fits u128: fewer places, or overflow.
[[gnu::noinline]] Result<Decimal> fit_sum(u128 sum, u32 scale, bool negative,
                                          const char* overflow) {
    const Fitted f = fit_half_even(U256{sum, 0}, scale, 0);
    if (!f.ok) return ExpressionError(overflow);
    return Decimal::from_parts_unchecked(f.coefficient, f.scale, negative);
}

// a + b, or a - b with `negate_b`.
inline Result<Decimal> add_signed(const Decimal& a, const Decimal& b, bool negate_b,
                                  const char* overflow) {
    const bool an = a.is_negative();
    const bool bn = b.is_negative() != negate_b;
    u128 ca = a.coefficient(), cb = b.coefficient();
    const u32 sa = a.scale(), sb = b.scale();
    const u32 scale = std::max(sa, sb);
    // Bring the operand with the smaller scale to the larger one.
    if (sa < sb) {
        if (ca > kAlignFit[sb - sa]) return add_wide(a, an, b, bn, overflow);
        ca *= kPow10[sb - sa];
    } else if (sb < sa) {
        if (cb > kAlignFit[sa - sb]) return add_wide(a, an, b, bn, overflow);
        cb *= kPow10[sa - sb];
    }
    // Both below 2^127 now, so neither the sum nor the difference leaves u128.
    u128 sum;
    bool negative;
    if (an == bn) {
        sum = ca + cb;
        negative = an;
    } else if (ca >= cb) {
        sum = ca - cb;
        negative = an;
    } else {
        sum = cb - ca;
        negative = bn;
    }
    if (sum > kMax) return fit_sum(sum, scale, negative, overflow);
    return Decimal::from_parts_unchecked(sum, scale, negative);
}

}  // namespace

Result<Decimal> Decimal::add(const Decimal& b) const {
    return add_signed(*this, b, false, "Addition overflowed");
}

Result<Decimal> Decimal::sub(const Decimal& b) const {
    return add_signed(*this, b, true, "Subtraction overflowed");
}

Result<Decimal> Decimal::mul(const Decimal& b) const {
    const bool negative = negative_ != b.negative_;
    const u32 scale = u32(scale_) + b.scale_;
    U256 product;
    if (hi_ == 0 && b.hi_ == 0) {
        const u128 p = u128(lo_) * b.lo_;
        if (p <= kMax && scale <= kMaxScale) return from_parts_unchecked(p, scale, negative);
        product = U256{p, 0};
    } else {
        product = sumra::mul(coefficient(), b.coefficient());
    }
    const Fitted f = fit_half_even(product, scale, scale > kMaxScale ? scale - kMaxScale : 0);
    if (!f.ok) return ExpressionError("Multiplication overflowed");
    return from_parts_unchecked(f.coefficient, f.scale, negative);
}

Result<Decimal> Decimal::div(const Decimal& b) const {
    if (b.is_zero()) return ExpressionError("Cannot divide by zero.");
    auto overflow = [] { return ExpressionError("Division overflowed"); };
    const bool negative = negative_ != b.negative_;
    const u32 sa = scale_, sb = b.scale_;
    const u32 base = sa > sb ? sa - sb : 0;  // the smallest scale the quotient may have
    if (is_zero()) return from_parts_unchecked(0, base, false);

    const u128 ca = coefficient(), cb = b.coefficient();
    const LongDivider divider(cb);
    u128 r;
    u128 q = divider.divide(ca, r);  // the quotient at scale sa - sb

    // Integer digits still missing when sb > sa: all of them must fit.
    for (u32 need = sb > sa ? sb - sa : 0; need > 0;) {
        const u32 k = std::min(need, divider.chunk);
        const u128 d = divider.next_digits(r, k);
        if (q > kMaxOver[k]) return overflow();
        q = q * kPow10[k] + d;
        if (q > kMax) return overflow();
        need -= k;
    }

    // Fraction digits until the division is exact, 28 places are reached or no digit fits.
    u32 scale = base;
    u32 step = divider.chunk;
    while (r != 0 && scale < kMaxScale) {
        const u32 k = std::min(step, kMaxScale - scale);
        u128 r_next = r;
        const u128 d = divider.next_digits(r_next, k);
        if (q <= kMaxOver[k]) {
            const u128 next = q * kPow10[k] + d;
            if (next <= kMax) {
                q = next;
                r = r_next;
                scale += k;
                continue;
            }
        }
        // Fewer digits: as many as the coefficient can take (possibly one less, with d).
        u32 fit = k - 1;
        while (fit > 0 && q > kMaxOver[fit]) --fit;
        if (fit == 0) break;
        step = fit;
    }

    if (r == 0) {
        // Exact: the smallest scale from `base` up that holds it.
        strip_zeros(q, scale, base);
        return from_parts_unchecked(q, scale, negative);
    }
    const u128 twice = r << 1;  // r < cb < 2^96
    if (twice > cb || (twice == cb && (q & 1) != 0)) {
        if (q == kMax) {
            // kMax ends in 5 and the rest is non-zero: round up one place higher.
            if (scale == 0) return overflow();
            q = q / 10;
            --scale;
        }
        ++q;
    }
    return from_parts_unchecked(q, scale, negative);
}

Result<Decimal> Decimal::rem(const Decimal& b) const {
    if (b.is_zero()) return ExpressionError("Cannot divide by zero.");
    const u128 ca = coefficient(), cb = b.coefficient();
    const u32 sa = scale_, sb = b.scale_;
    u128 r;
    if (sa >= sb) {
        // The divisor aligned to the dividend's scale; beyond 96 bits it exceeds the dividend.
        const u32 d = sa - sb;
        if (cb > kMaxOver[d]) {
            r = ca;
        } else {
            r = ca % (cb * kPow10[d]);
        }
    } else {
        // (ca * 10^d) mod cb, a few digits at a time.
        const LongDivider divider(cb);
        divider.divide(ca, r);
        for (u32 d = sb - sa; d > 0;) {
            const u32 k = std::min(d, divider.chunk);
            divider.next_digits(r, k);
            d -= k;
        }
    }
    return from_parts_unchecked(r, std::max(sa, sb), negative_);
}

// -------------------------------------------------------------------------------------------------
// Rounding.

Decimal Decimal::round_dp(std::uint32_t places, RoundingMode mode) const {
    if (scale_ <= places) return *this;
    const u128 unit = kPow10[scale_ - places];
    const u128 c = coefficient();
    u128 q;
    if ((c >> 64) == 0 && (unit >> 64) == 0) {
        // Most amounts fit a machine word, divided through the power's reciprocal.
        q = divide_by_pow10(static_cast<std::uint64_t>(c), scale_ - places);
    } else {
        q = c / unit;
    }
    const u128 r = c - q * unit;
    const u128 rest = unit - r;
    const int half = r > rest ? 1 : r < rest ? -1 : 0;
    if (rounds_up(mode, half, r != 0, (q & 1) != 0, negative_)) ++q;  // q < kMax / 10
    return from_parts_unchecked(q, places, negative_);
}

Decimal Decimal::floor() const { return round_dp(0, RoundingMode::Floor); }
Decimal Decimal::ceil() const { return round_dp(0, RoundingMode::Ceiling); }
Decimal Decimal::trunc() const { return round_dp(0, RoundingMode::TowardZero); }

Decimal Decimal::fract() const {
    return from_parts_unchecked(coefficient() % kPow10[scale_], scale_, negative_);
}

Decimal Decimal::normalize() const {
    if (is_zero()) return Decimal();
    u128 c = coefficient();
    u32 s = scale_;
    strip_zeros(c, s, 0);
    return from_parts_unchecked(c, s, negative_);
}

Decimal Decimal::rescale_up(std::uint32_t scale) const {
    if (scale <= scale_ || scale > kMaxScale) return *this;
    const u32 d = scale - scale_;
    const u128 c = coefficient();
    if (c > kMaxOver[d]) return *this;
    return from_parts_unchecked(c * kPow10[d], scale, negative_);
}

// -------------------------------------------------------------------------------------------------
// Roots, exp, ln and powers.

std::optional<Decimal> Decimal::sqrt() const {
    if (negative_) return std::nullopt;  // zero is never negative
    const u128 c = coefficient();
    const u32 s = scale_;
    const u32 base = (s + 1) / 2;  // the smallest scale the root may have
    if (c == 0) return from_parts_unchecked(0, base, false);
    // The root at scale t is isqrt(c * 10^(2t - s)). Keep the radicand below 10^58 so the root
    // stays below 10^29; if the rounded root still exceeds 96 bits, try one place less.
    const u32 digits = digit_count(c);
    u32 t = kMaxScale;
    while (digits + 2 * t > 58 + s) --t;
    for (;; --t) {
        const SquareRoot root = isqrt(mul_pow10(c, 2 * t - s));
        u128 q = root.root;  // below 10^29
        u32 scale = t;
        if (sumra::is_zero(root.rem)) {
            strip_zeros(q, scale, base);
        } else if (root.rem.hi != 0 || root.rem.lo > q) {
            // Never a tie: (q + 1/2)^2 is not a whole number.
            ++q;
        }
        if (q <= kMax || t <= base) return from_parts_unchecked(std::min(q, kMax), scale, false);
    }
}

Result<Decimal> Decimal::exp() const {
    if (is_zero()) return Decimal(1);
    if (compare(Decimal(67)) > 0) return ExpressionError("Pow overflowed");
    if (compare(Decimal(-67)) < 0) return Decimal();
    return exp_to_decimal(to_fixed(*this));
}

Result<Decimal> Decimal::ln() const {
    if (negative_ || is_zero()) {
        return ExpressionError("The logarithm is only defined for positive numbers.");
    }
    const Fixed l = ln_fixed(coefficient(), scale_);
    return *fixed_to_decimal(l.mag, kFrac, l.negative);  // |ln x| < 67 always fits
}

Result<Decimal> Decimal::pow(const Decimal& exponent) const {
    if (exponent.is_zero()) return Decimal(1);
    if (compare(Decimal(1)) == 0) return Decimal(1);
    if (exponent.compare(Decimal(1)) == 0) return *this;
    const Decimal y = exponent.normalize();

    if (y.scale() == 0) {
        if (is_zero() && y.is_negative()) return ExpressionError("Cannot divide by zero.");
        if (!y.is_negative()) return power_whole(*this, y.coefficient());
        // Below magnitude 1, x^n loses its significant digits long before 1 / x^n leaves the
        // range (0.5^94 rounds to 1e-28), so raise the reciprocal instead.
        if (abs().compare(Decimal(1)) < 0) {
            auto inverse = Decimal(1).div(*this);
            if (!inverse) return ExpressionError("Pow overflowed");
            return power_whole(*inverse, y.coefficient());
        }
        auto p = power_whole(*this, y.coefficient());
        // |x^n| beyond the range makes 1 / x^n smaller than half of the 28th place.
        if (!p) return Decimal();
        auto reciprocal = Decimal(1).div(*p);
        if (!reciprocal) return ExpressionError("Pow overflowed");
        return reciprocal;
    }

    if (is_zero()) {
        if (y.is_negative()) return ExpressionError("Cannot divide by zero.");
        return Decimal();
    }
    if (negative_) {
        return ExpressionError("A negative number has no real power with a fractional exponent.");
    }
    // exp(y ln x), the product formed exactly from the fixed-point logarithm.
    const Fixed l = ln_fixed(coefficient(), scale_);
    const U256 prod = div_pow10(sumra::mul(l.mag, y.coefficient()), y.scale());
    const bool negative = l.negative != y.is_negative();
    if (prod.hi != 0 || prod.lo > kExpLimit) {
        if (negative) return Decimal();
        return ExpressionError("Pow overflowed");
    }
    return exp_to_decimal(Fixed{prod.lo, negative});
}

// -------------------------------------------------------------------------------------------------
// Conversions.

std::optional<std::int64_t> Decimal::to_int64() const {
    if (!is_integer()) return std::nullopt;
    const u128 q = coefficient() / kPow10[scale_];
    constexpr u128 limit = u128(1) << 63;
    if (negative_) {
        if (q > limit) return std::nullopt;
        return q == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(q);
    }
    if (q >= limit) return std::nullopt;
    return std::int64_t(q);
}

namespace {

// Writes the plain text of d ("-", integer digits, "." and `scale` digits) into buf, which must
// hold 64 characters; returns the length. At most 31 characters are needed.
std::size_t write_plain(const Decimal& d, char* buf) {
    char digits[40];
    std::size_t n = 0;  // digits are produced backwards
    u128 c = d.coefficient();
    constexpr u64 chunk = 10'000'000'000'000'000'000ull;
    while (c > kU64Max) {
        u64 part;
        c = divmod_u128(c, chunk, part);
        for (int i = 0; i < 19; ++i) {
            digits[n++] = char('0' + part % 10);
            part /= 10;
        }
    }
    u64 small = u64(c);
    do {
        digits[n++] = char('0' + small % 10);
        small /= 10;
    } while (small != 0);
    const std::size_t scale = d.scale();
    while (n <= scale) digits[n++] = '0';  // at least one integer digit

    std::size_t len = 0;
    if (d.is_negative()) buf[len++] = '-';
    for (std::size_t i = n; i > 0; --i) {
        if (i == scale) buf[len++] = '.';
        buf[len++] = digits[i - 1];
    }
    return len;
}

}  // namespace

double Decimal::to_double() const {
    char buf[64];
    const std::size_t len = write_plain(*this, buf);
    double v = 0;
    std::from_chars(buf, buf + len, v);  // correctly rounded; the text always parses
    return v;
}

std::string Decimal::to_string() const {
    char buf[64];
    return std::string(buf, write_plain(*this, buf));
}

std::string Decimal::to_string(std::uint32_t precision) const {
    char buf[64];
    std::size_t len = write_plain(*this, buf);
    const std::size_t point = len - scale_ - (scale_ > 0 ? 1 : 0);  // integer digits end here
    std::string out(buf, point);
    if (precision == 0) return out;
    out.push_back('.');
    const std::size_t kept = std::min<std::size_t>(precision, scale_);
    out.append(buf + point + 1, kept);
    out.append(precision - kept, '0');
    return out;
}

std::size_t Decimal::hash() const {
    // The normalised form is the one representation all equal values share.
    const Decimal n = normalize();
    auto mix = [](u64 h) {  // splitmix64 finaliser
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebull;
        return h ^ (h >> 31);
    };
    const u64 rest = u64(n.hi_) | (u64(n.scale_) << 32) | (u64(n.negative_) << 40);
    return std::size_t(mix(mix(n.lo_) ^ rest));
}

}  // namespace sumra
