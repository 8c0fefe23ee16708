/*
 * Tests framework::Json, the value type with parse and dump, as a JavaScript-compatible reader and
 * writer. Documents must survive a parse, dump and parse cycle. Escapes, numbers and nesting are
 * read the way JavaScript would read them, and malformed text is refused with an empty result.
 * Dumped strings are made safe to embed in scripts. A fixture switches the whole process to a
 * German locale, where the decimal separator is a comma, and checks that numbers are still read
 * and written with a full stop.
 */
#include "framework/support/json.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

using framework::Json;

// posix_spawnp takes the environment explicitly, and passing environ lets localedef inherit this
// process's environment.
extern char** environ;

TEST(Json, RoundTripsDocuments) {
    const char* documents[] = {
        "null",
        "true",
        "false",
        "0",
        "-12",
        "3.5",
        "1e+100",
        "\"\"",
        "\"a\\\"b\\\\c\"",
        "[]",
        "{}",
        "[1,\"two\",null,[true,{}]]",
        "{\"a\":1,\"b\":{\"c\":[false]}}",
    };
    // Each document must parse, and its dump must parse back to an equal value; the dumped text
    // itself may differ from the input.
    for (const char* text : documents) {
        auto parsed = Json::parse(text);
        ASSERT_TRUE(parsed) << text;
        auto again = Json::parse(parsed->dump());
        ASSERT_TRUE(again) << parsed->dump();
        EXPECT_EQ(*parsed, *again) << text;
    }
}

TEST(Json, DecodesEscapesAndSurrogatePairs) {
    auto parsed = Json::parse(R"("\u00e9\ud83d\ude00\n\/\t")");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n/\t");
    // A lone surrogate is not refused; it is replaced with a fixed three-byte sequence.
    EXPECT_EQ(Json::parse(R"("\udc00")")->as_string(), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(Json, DumpEscapesForScripts) {
    Json value(std::string("<\xE2\x80\xA8\xE2\x80\xA9\"\\\x01"));
    EXPECT_EQ(value.dump(), R"("\u003c\u2028\u2029\"\\\u0001")");
    EXPECT_EQ(Json(Json::Object{{"k", Json(Json::Array{Json(1), Json(nullptr)})}}).dump(),
              R"({"k":[1,null]})");
    EXPECT_EQ(Json(0.5).dump(), "0.5");
}

TEST(Json, RefusesMalformedText) {
    const char* bad[] = {"",      "nul",   "[1,]",  "{\"a\"}",  "{\"a\":1,}",
                         "01",    "1.",    "-",     "\"\x01\"", "\"\\x\"",
                         "[1] x", "{1:2}", "\"abc", "NaN",      "1e999"};
    // Refused: an empty text, a truncated literal, a trailing comma, a member without a value, a
    // leading zero, a bare dot or minus sign, a raw control character or unknown escape in a
    // string, text after the value, a key that is not a string, an unterminated string, NaN, and a
    // number that overflows.
    for (const char* text : bad) EXPECT_FALSE(Json::parse(text)) << text;
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // Nesting 200 arrays deep is refused, so the parser has a depth limit below 200.
    EXPECT_FALSE(Json::parse(deep));
}

TEST(Json, FindsMembers) {
    auto parsed = Json::parse(R"({"cmd":"x","cmd":"y","n":2})");
    ASSERT_TRUE(parsed);
    // When a key is repeated, the later member wins.
    EXPECT_EQ(parsed->find("cmd")->as_string(), "y");
    EXPECT_EQ(parsed->find("missing"), nullptr);
    // find on a value that is not an object returns null rather than failing.
    EXPECT_EQ(Json(1).find("cmd"), nullptr);
}

TEST(Json, ReadsNumbersAsJavaScriptDoes) {
    EXPECT_EQ(Json::parse("0.1")->as_number(), 0.1);
    // Underflow rounds to zero, keeping its sign, whereas overflow is refused; 5e-324 reads as the
    // smallest subnormal double.
    EXPECT_EQ(Json::parse("1e-400")->as_number(), 0.0);  // too small: zero, not a refusal
    EXPECT_TRUE(std::signbit(Json::parse("-1e-400")->as_number()));
    EXPECT_EQ(Json::parse("5e-324")->as_number(), 4.9406564584124654e-324);
    EXPECT_FALSE(Json::parse("1.8e308"));  // too large: refused
    EXPECT_FALSE(Json::parse("-1e400"));
}

TEST(Json, WritesTheShortestNumberThatReadsBack) {
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},      {1e6, "1000000"},   {-0.0, "-0"}, {1e15, "1e+15"},
        {1e300, "1e+300"}, {5e-324, "5e-324"}, {1.5, "1.5"}, {-2.25e-3, "-0.00225"},
    };
    // Numbers are written in the shortest form that parses back to the same double: 1e6 stays
    // plain, while 1e15 and above switch to exponent form, and negative zero keeps its sign.
    for (const auto& [number, text] : cases) EXPECT_EQ(Json(number).dump(), text) << text;
}

// GTK's start-up sets the process's locale from the environment, and a German desktop writes a
// half as "0,5". The framework's JSON must read and write numbers as if it had not.
class JsonUnderDecimalCommaLocale : public ::testing::Test {
  protected:
    // The de_DE locale's decimal point is a comma, and SetUp confirms this before any test in the
    // suite runs.
    static constexpr const char* locale_name = "de_DE.UTF-8";

    // The machine may lack the locale: then it is compiled from the `locales` package's
    // sources into a folder of our own that LOCPATH points at.
    static void SetUpTestSuite() {
        // When the system already has the locale, the process goes back to "C" so the suite starts
        // from the usual state, and no folder is made.
        if (std::setlocale(LC_ALL, locale_name)) {
            std::setlocale(LC_ALL, "C");
            return;
        }
        // mkdtemp overwrites the XXXXXX in place, so pattern then holds the path of the new
        // folder.
        char pattern[] = "/tmp/mirel-locale-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::string target = folder_ + "/" + locale_name;
        // localedef compiles the locale into folder_/de_DE.UTF-8, which is where setlocale looks
        // once LOCPATH names folder_.
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t pid;
        ASSERT_EQ(
            posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ), 0)
            << "localedef is missing (package libc-bin)";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "localedef cannot build " << locale_name << " (package locales)";
        // LOCPATH only affects setlocale calls made after this point, which is why it is set once
        // the compile has succeeded.
        setenv("LOCPATH", folder_.c_str(), 1);
    }

    static void TearDownTestSuite() {
        // folder_ stays empty when the system locale was used, so only a folder this suite made is
        // removed.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        unsetenv("LOCPATH");
    }

    // As GTK does it: the whole locale, numbers included.
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, locale_name), nullptr) << locale_name << " is unusable";
        // This guards the suite's premise: without a comma decimal point, these tests would prove
        // nothing.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }

    // Restores "C" so that tests outside this fixture never run under the comma locale.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    // Shared by SetUpTestSuite and TearDownTestSuite.
    static inline std::string folder_;
};

TEST_F(JsonUnderDecimalCommaLocale, ReadsNumbersWithAFullStop) {
    auto parsed = Json::parse("[0.5, -2.25e-3, 1.5E2, 12345.678]");
    ASSERT_TRUE(parsed);
    const Json::Array& numbers = parsed->as_array();
    EXPECT_EQ(numbers[0].as_number(), 0.5);
    EXPECT_EQ(numbers[1].as_number(), -2.25e-3);
    EXPECT_EQ(numbers[2].as_number(), 150.0);
    EXPECT_EQ(numbers[3].as_number(), 12345.678);
    // Even under this locale, a comma is not accepted as a decimal point.
    EXPECT_FALSE(Json::parse("0,5"));
}

TEST_F(JsonUnderDecimalCommaLocale, WritesNumbersWithAFullStop) {
    EXPECT_EQ(Json(1.5).dump(), "1.5");
    EXPECT_EQ(Json(Json::Array{Json(-0.25), Json(1e300), Json(1234567)}).dump(),
              "[-0.25,1e+300,1234567]");
    auto again = Json::parse(Json(0.1).dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->as_number(), 0.1);
}
