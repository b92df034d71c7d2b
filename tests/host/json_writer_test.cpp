#include "host/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace fatsift {
namespace {

using Json = nlohmann::ordered_json;

// Drives the writer through `value` as a caller would.
void Replay(const Json& value, JsonWriter& writer) {
    switch (value.type()) {
        case Json::value_t::object:
            writer.BeginObject();
            for (const auto& [key, member] : value.items()) {
                writer.TextKey(key);
                Replay(member, writer);
            }
            writer.EndObject();
            break;
        case Json::value_t::array:
            writer.BeginArray();
            for (const Json& element : value) {
                Replay(element, writer);
            }
            writer.EndArray();
            break;
        case Json::value_t::string:
            writer.String(value.get_ref<const std::string&>());
            break;
        case Json::value_t::number_unsigned:
            writer.Unsigned(value.get<u64>());
            break;
        case Json::value_t::number_integer:
            writer.Signed(value.get<i64>());
            break;
        case Json::value_t::boolean:
            writer.Bool(value.get<bool>());
            break;
        default:
            writer.Null();
            break;
    }
}

std::string Written(const Json& value) {
    std::ostringstream out;
    {
        JsonWriter writer(out);
        Replay(value, writer);
    }
    return out.str();
}

// The layout the listing always had: a parser's own dump with two spaces, UTF-8 kept, and
// replacement characters for what is not UTF-8.
std::string Reference(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonWriterTest, LaysDocumentsOutLikeAParsersOwnDump) {
    const Json documents[] = {
        Json::object(),
        Json::array(),
        "top-level text",
        nullptr,
        Json::parse(
            R"({"a": 1, "b": [true, false, null], "c": {}, "d": [], "e": {"f": [[], [{}]]}})"),
        {{"max", std::numeric_limits<u64>::max()},
         {"min", std::numeric_limits<i64>::min()},
         {"zero", 0u},
         {"minus one", -1}},
        {{"key \"quoted\"\n", "value\\"}, {"", ""}},
    };
    for (const Json& document : documents) {
        EXPECT_EQ(Written(document), Reference(document)) << Reference(document);
    }
}

TEST(JsonWriterTest, KeysWrittenIntoTheProgramAreCopiedAsTheyAre) {
    std::ostringstream out;
    {
        JsonWriter writer(out);
        writer.BeginObject();
        writer.Key("first_cluster");
        writer.Unsigned(3);
        writer.Key("runs");
        writer.BeginArray();
        writer.EndArray();
        writer.EndObject();
    }
    EXPECT_EQ(out.str(), Reference({{"first_cluster", 3}, {"runs", Json::array()}}));
}

// Names come from damaged disks: every byte string must give the text a parser would write,
// and a document that parses.
TEST(JsonWriterTest, EscapesAndReplacesAsAParserDoes) {
    const std::string cases[] = {
        std::string("nul \0 inside", 12),
        "\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f",
        "\"\\/",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
        "\xff\xfe",
        "\xc0\xaf \xc1\xbf",                  // overlong
        "\xe0\x80\xaf \xf0\x80\x80\xaf",      // overlong, longer forms
        "\xed\xa0\x80 \xed\x9f\xbf",          // a surrogate, then the last code point before them
        "\xf4\x90\x80\x80 \xf4\x8f\xbf\xbf",  // above U+10FFFF, then U+10FFFF
        "\xe6\x97",                           // cut short at the end
        "\xe6\x97(",                          // cut short by an ASCII byte
        "\xf0\x9f\x98\xc3\xa9",               // cut short by the start of another sequence
        "\x80\xbf\x80",                       // continuation bytes alone
    };
    for (const std::string& text : cases) {
        const std::string written = Written(Json(text));
        EXPECT_EQ(written, Reference(Json(text))) << ::testing::PrintToString(text);
        EXPECT_TRUE(Json::accept(written));
    }

    // Random short strings over bytes chosen to hit every branch of the decoding.
    const unsigned char alphabet[] = {'a',  '"',  '\\', 0x00, 0x0a, 0x1f, 0x7f, 0x80, 0x8f,
                                      0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe1,
                                      0xed, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
    std::mt19937 random(20240613);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<std::size_t> length(0, 8);
    for (int n = 0; n < 20000; ++n) {
        std::string text(length(random), '\0');
        for (char& c : text) {
            c = static_cast<char>(alphabet[pick(random)]);
        }
        const std::string written = Written(Json(text));
        ASSERT_EQ(written, Reference(Json(text))) << ::testing::PrintToString(text);
        ASSERT_TRUE(Json::accept(written));
    }
}

// A document much larger than the buffer arrives whole and in order, and so do texts longer
// than the steps they are escaped in, with sequences and escapes across every step's end.
TEST(JsonWriterTest, LargeDocumentsAndLongTextsArriveWhole) {
    Json document = Json::array();
    for (int i = 0; i < 20000; ++i) {
        document.push_back({{"name", "file" + std::to_string(i) + ".txt"}, {"size", i}});
    }
    EXPECT_EQ(Written(document), Reference(document));

    for (std::size_t before = 4090; before < 4100; ++before) {
        const std::string text = std::string(before, 'a') + "\xe6\x97\xa5\n\xf0\x9f\x98" +
                                 std::string(70000, '\x01') + "\xc3";
        ASSERT_EQ(Written(Json(text)), Reference(Json(text))) << before;
    }
}

}  // namespace
}  // namespace fatsift
