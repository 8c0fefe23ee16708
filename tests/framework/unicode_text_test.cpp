#include "framework/support/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using framework::is_valid_utf8;
using framework::Utf8Checker;

// Whatever the pieces, the checker judges the whole text as is_valid_utf8 does.
TEST(Utf8Checker, AgreesWithTheWholeTextForEverySplit) {
    const std::string_view texts[] = {
        "",
        "plain",
        "\xc3\xa9t\xc3\xa9",         // é, two bytes
        "\xe2\x80\xa6",              // …, three bytes
        "a\xf0\x9f\x98\x80z",        // an emoji, four bytes
        "\xff",                      // never a lead byte
        "\x80",                      // a continuation byte alone
        "\xc0\xaf",                  // an overlong form
        "\xed\xa0\x80",              // a surrogate
        "\xf4\x90\x80\x80",          // above U+10FFFF
        "ok\xe2\x82",                // cut short at the end
        "\xe2\x82z",                 // cut short by another character
        "\xf0\x9f\x98\x80\xf0\x9f",  // a whole character, then the start of another
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(std::string(text));
        for (std::size_t split = 0; split <= text.size(); ++split) {
            Utf8Checker checker;
            checker.add(text.substr(0, split));
            checker.add(text.substr(split));
            EXPECT_EQ(checker.valid(), is_valid_utf8(text)) << "split at " << split;
        }
        Utf8Checker bytewise;
        for (char byte : text) bytewise.add(std::string_view(&byte, 1));
        EXPECT_EQ(bytewise.valid(), is_valid_utf8(text)) << "byte by byte";
    }
}

}  // namespace
