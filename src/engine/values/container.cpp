/*
 * Validates and stores shipping-container numbers. make upper-cases the owner and category and
 * checks the shape of each part. It then recomputes the check digit over the joined owner,
 * category and serial and rejects a mismatch. Only after that are the parts copied into fixed
 * arrays. The check-digit function also stands alone and decodes UTF-8, so an invalid non-ASCII
 * character is reported whole.
 */
#include "engine/values/container.h"

#include "engine/text/unicode.h"

namespace sumra {

namespace {

// Letter values run from 10 and skip the multiples of 11.
constexpr std::uint32_t LETTER_VALUES[26] = {10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24,
                                             25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 38};

// Capture-free lambdas convert to the plain function pointer this takes.
bool all_of(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

}  // namespace

Result<std::uint32_t> container_check_digit(std::string_view code) {
    // Each character's value times 2^i, summed modulo 11; positions from 64 on add nothing.
    std::uint32_t sum = 0;
    std::uint32_t weight = 1;  // 2^i mod 11
    std::size_t index = 0;
    std::size_t i = 0;
    while (i < code.size()) {
        auto [c, length] = unicode::decode_utf8(code, i);
        std::uint32_t value;
        // Letters count the same in either case.
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            value = LETTER_VALUES[c - 'A'];
        } else if (c >= 'a' && c <= 'z') {
            value = LETTER_VALUES[c - 'a'];
        } else {
            return ExpressionError("Invalid character in container code: " +
                                   std::string(code.substr(i, length)));
        }
        i += length;
        // Example: "A1" gives 10*1 + 1*2 = 12, and 12 mod 11 = 1. Reducing every step keeps the
        // sum below 11, so it never overflows.
        if (index < 64) sum = (sum + value * weight) % 11;
        weight = (weight * 2) % 11;
        ++index;
    }
    // A remainder of 10 maps to 0, so the result is always a single digit.
    return sum % 11 == 10 ? 0u : sum % 11;
}

Result<ContainerNumber> ContainerNumber::make(std::string_view owner, std::string_view category,
                                              std::string_view serial, std::uint32_t check_digit) {
    const std::string upper_owner = unicode::to_upper(owner);
    const std::string upper_category = unicode::to_upper(category);
    // The size is checked after upper-casing, because full case mapping can change the byte
    // length.
    if (upper_owner.size() != 3 ||
        !all_of(upper_owner, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return ExpressionError("A container owner code must contain exactly three letters.");
    }
    if (upper_category != "U" && upper_category != "J" && upper_category != "Z") {
        return ExpressionError("A container equipment category must be U, J, or Z.");
    }
    if (serial.size() != 6 || !all_of(serial, [](char c) { return c >= '0' && c <= '9'; })) {
        return ExpressionError("A container serial number must contain exactly six digits.");
    }
    // Rejected before the check digit is computed, so the stored digit always fits and text() can
    // write it as '0' plus the digit.
    if (check_digit >= 10) {
        return ExpressionError("A container check digit must be a single digit.");
    }
    TRY_ASSIGN(const std::uint32_t computed,
               container_check_digit(upper_owner + upper_category + std::string(serial)));
    if (computed != check_digit) {
        return ExpressionError("Invalid container check digit: expected " +
                               std::to_string(computed) + ", got " + std::to_string(check_digit) +
                               ".");
    }
    ContainerNumber n;
    // Each part's length was checked above, so these fixed-size copies stay in bounds.
    for (int k = 0; k < 3; ++k) n.owner_[k] = upper_owner[k];
    n.category_ = upper_category[0];
    for (int k = 0; k < 6; ++k) n.serial_[k] = serial[k];
    n.check_digit_ = static_cast<std::uint8_t>(check_digit);
    return n;
}

// Owner, category and serial are 3, 1 and 6 characters, plus one check digit, which makes the 11
// reserved.
std::string ContainerNumber::text() const {
    std::string out;
    out.reserve(11);
    out.append(owner());
    out += category_;
    out.append(serial());
    out += static_cast<char>('0' + check_digit_);
    return out;
}

}  // namespace sumra
