#include "js_string_literal.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(JsStringLiteral, QuotesAndEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\t", R"("\u0009")"},
        {"\n", R"("\u000a")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x1f", R"("\u001f")"},
        {"<>", R"("\u003c>")"},
        {"</script>", R"("\u003c/script>")"},
        {"it's a/b \x7f", "\"it's a/b \x7f\""},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},  // U+2027, U+202A unchanged
        {"é \xf0\x9f\x98\x80", "\"é \xf0\x9f\x98\x80\""},
        {"Mirel sent an unreadable answer.", R"("Mirel sent an unreadable answer.")"},
    };
    for (const auto& [text, literal] : cases) {
        EXPECT_EQ(js_string_literal(text), literal) << "text: " << text;
    }
}
