// Shipping-container numbers: a three-letter owner code, an equipment category (U, J or Z), a
// six-digit serial number and a check digit verified by the ISO 6346 rule.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace sumra {

class ContainerNumber {
public:
    // Checks, in this order: owner code, category, serial, digit range, check digit. The owner
    // code and category are upper-cased first.
    static Result<ContainerNumber> make(std::string_view owner, std::string_view category,
                                        std::string_view serial, std::uint32_t check_digit);

    std::string_view owner() const { return {owner_.data(), owner_.size()}; }
    std::string_view category() const { return {&category_, 1}; }
    std::string_view serial() const { return {serial_.data(), serial_.size()}; }
    std::uint32_t check_digit() const { return check_digit_; }
    // The eleven characters run together: "ABCU1234560".
    std::string text() const;

    friend bool operator==(const ContainerNumber&, const ContainerNumber&) = default;
    friend std::strong_ordering operator<=>(const ContainerNumber&,
                                            const ContainerNumber&) = default;

private:
    ContainerNumber() = default;
    std::array<char, 3> owner_{};
    char category_ = 'U';
    std::array<char, 6> serial_{};
    std::uint8_t check_digit_ = 0;
};

// The ISO 6346 check digit of an owner code + category + serial text. Fails with
// "Invalid character in container code: {c}" for a character that is neither a letter nor a digit.
Result<std::uint32_t> container_check_digit(std::string_view code);

}  // namespace sumra
