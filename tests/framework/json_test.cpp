#include "framework/json.h"

#include <gtest/gtest.h>

using framework::Json;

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
    for (const char* text : bad) EXPECT_FALSE(Json::parse(text)) << text;
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(Json::parse(deep));
}

TEST(Json, FindsMembers) {
    auto parsed = Json::parse(R"({"cmd":"x","cmd":"y","n":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("cmd")->as_string(), "y");
    EXPECT_EQ(parsed->find("missing"), nullptr);
    EXPECT_EQ(Json(1).find("cmd"), nullptr);
}
