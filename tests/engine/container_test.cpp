/*
 * Tests the container-number rules. container_check_digit turns a ten-character code into a check
 * digit, or returns an error for a character it cannot use. ContainerNumber::make upper-cases the
 * owner and category, checks each part in a fixed order, and compares the given digit with the
 * computed one. Failures come back as a Result whose error has a message and no source position.
 */
#include "engine/values/container.h"

#include <gtest/gtest.h>

namespace sumra {
namespace {

TEST(ContainerTest, CheckDigits) {
    // Each row pairs a code with its expected digit. The digit is the weighted sum of the
    // characters modulo 11, and a remainder of 10 is written as 0. For the first row the sum is
    // 5478, an exact multiple of 11.
    struct Case {
        const char* code;
        std::uint32_t digit;
    } cases[] = {
        {"ABCU123456", 0},  // 5478 = 11 * 498
        {"XYZU765432", 3},  // 3446 % 11
        {"LMNZ420017", 0},  // remainder 10 gives 0
        {"abcu123456", 0},  // lower-case letters count as upper-case
        {"", 0},
    };
    for (const Case& c : cases) {
        // Every row must succeed, and the code is streamed into the failure output so a broken row
        // names itself.
        Result<std::uint32_t> d = container_check_digit(c.code);
        ASSERT_TRUE(d) << c.code;
        EXPECT_EQ(*d, c.digit) << c.code;
    }
    // Any character other than a letter or digit fails the whole computation. The message quotes
    // the whole offending character, so the multi-byte é appears intact and not as a lone byte.
    Result<std::uint32_t> bad = container_check_digit("AB-");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid character in container code: -");
    EXPECT_EQ(container_check_digit("ABé").error().message,
              "Invalid character in container code: é");
}

TEST(ContainerTest, MakeUpperCasesAndStores) {
    // Lower-case owner and category are stored upper-cased. text() joins owner, category, serial
    // and digit with no separators.
    Result<ContainerNumber> n = ContainerNumber::make("abc", "u", "123456", 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->owner(), "ABC");
    EXPECT_EQ(n->category(), "U");
    EXPECT_EQ(n->serial(), "123456");
    EXPECT_EQ(n->check_digit(), 0u);
    EXPECT_EQ(n->text(), "ABCU1234560");
    // These digits are the ones CheckDigits computes for the same codes, so make accepts them.
    EXPECT_TRUE(ContainerNumber::make("XYZ", "U", "765432", 3));
    EXPECT_TRUE(ContainerNumber::make("LMN", "Z", "420017", 0));
}

// Rows that break several rules expect only the message of the earliest check. The order is owner,
// category, serial, digit range, then digit value.
TEST(ContainerTest, MessagesInOrderOfPrecedence) {
    struct Case {
        const char* owner;
        const char* category;
        const char* serial;
        std::uint32_t digit;
        const char* message;
    } cases[] = {
        {"AB1", "X", "12345", 12, "A container owner code must contain exactly three letters."},
        {"ABCD", "U", "123456", 0, "A container owner code must contain exactly three letters."},
        {"ÄBC", "U", "123456", 0, "A container owner code must contain exactly three letters."},
        {"ABC", "X", "12345", 12, "A container equipment category must be U, J, or Z."},
        {"ABC", "UU", "123456", 0, "A container equipment category must be U, J, or Z."},
        {"ABC", "U", "12345", 12, "A container serial number must contain exactly six digits."},
        {"ABC", "U", "12345a", 0, "A container serial number must contain exactly six digits."},
        {"ABC", "U", "12345٦", 0, "A container serial number must contain exactly six digits."},
        {"ABC", "U", "123456", 12, "A container check digit must be a single digit."},
        {"ABC", "U", "123456", 5, "Invalid container check digit: expected 0, got 5."},
        {"LMN", "Z", "420017", 1, "Invalid container check digit: expected 0, got 1."},
    };
    // ÄBC and the Arabic-Indic six show that only ASCII letters and ASCII digits count, even
    // though Unicode calls them an upper-case letter and a digit.
    for (const Case& c : cases) {
        Result<ContainerNumber> n = ContainerNumber::make(c.owner, c.category, c.serial, c.digit);
        ASSERT_FALSE(n) << c.owner << c.category << c.serial;
        EXPECT_EQ(n.error().message, c.message);
        // None of these validation errors carries a source position.
        EXPECT_FALSE(n.error().position);
    }
}

TEST(ContainerTest, FullUpperCasingCanProduceAsciiLetters) {
    // U+FB00 (the "ff" ligature) upper-cases to "FF", so "aﬀ" is the owner code "AFF".
    Result<std::uint32_t> digit = container_check_digit("AFFU123456");
    ASSERT_TRUE(digit);
    Result<ContainerNumber> n = ContainerNumber::make("a\xEF\xAC\x80", "u", "123456", *digit);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->owner(), "AFF");
}

}  // namespace
}  // namespace sumra
