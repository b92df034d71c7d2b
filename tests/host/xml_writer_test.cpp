/*
 * Checks that XmlWriter turns arbitrary bytes into well-formed XML and lays elements out in a
 * fixed way. The first test writes each hostile name both as an attribute and as text, has xmllint
 * judge the document, then parses it with tinyxml2 and compares what comes back. The second
 * compares a small document byte for byte, so a change of indentation or line ends fails there.
 */
#include "host/xml_writer.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::RunCommand;
using testing::TempDir;

// U+FFFD in UTF-8, which stands in for what XML or UTF-8 does not allow.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct HostileName {
    const char* label;
    std::string written;
    std::string readBack;  // what a parser gives back
};

// Names as a damaged disk may hold them, and what an XML parser must read back.
std::vector<HostileName> HostileNames() {
    const std::string r(kReplacement);
    // Broken UTF-8 gives one replacement per byte: the surrogate ED A0 80 gives three. A
    // noncharacter is validly encoded, so its three bytes give just one. The control character
    // case passes its length, 9, because the literal holds a zero byte that would otherwise end
    // it.
    return {
        {"Plain", "IMG_0001.JPG", "IMG_0001.JPG"},
        {"Markup", "a<b>&c\"d'</fileobject>", "a<b>&c\"d'</fileobject>"},
        {"Entities", "&amp;&#x41;&lt;", "&amp;&#x41;&lt;"},
        {"LineBreaksAndTab", "a\r\nb\tc\rd", "a\r\nb\tc\rd"},
        {"ControlCharacters", std::string("a\0b\x01\x1B[2J\x7F", 9),
         "a" + r + "b" + r + r + "[2J\x7F"},
        {"InvalidUtf8", "\xC3(\xFF\xE2\x82", r + "(" + r + r + r},
        {"Overlong", "\xC0\xAF", r + r},
        {"Surrogate", "\xED\xA0\x80", r + r + r},
        {"Noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", r + r},
        {"ValidUnicode", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xB7",
         "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x93\xB7"},
        {"CommentAndCdataLookalikes", "<!-- --> <![CDATA[x]]>", "<!-- --> <![CDATA[x]]>"},
    };
}

std::string Document(const std::vector<HostileName>& names) {
    std::ostringstream out;
    {
        XmlWriter xml(out);
        xml.Declaration();
        xml.Start("names");
        xml.Attribute("count", u64{names.size()});
        for (const HostileName& name : names) {
            xml.Start("name");
            xml.Attribute("value", name.written);
            xml.Text(name.written);
            xml.End();
        }
        // XML forbids "--" inside a comment and "-" right before its end, so the writer has to
        // alter this text.
        xml.Comment("stopped -- early-");
        xml.End();
    }
    // Read after the block, once the writer has been destroyed.
    return out.str();
}

TEST(XmlWriterTest, HostileTextGivesAWellFormedDocumentThatReadsBack) {
    const std::vector<HostileName> names = HostileNames();
    const std::string document = Document(names);

    TempDir dir;
    const std::string path = dir.File("names.xml");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(path, std::ios::binary) << document;
    const testing::CommandResult lint = RunCommand({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err << document;

    tinyxml2::XMLDocument parsed;
    ASSERT_EQ(parsed.Parse(document.data(), document.size()), tinyxml2::XML_SUCCESS)
        << parsed.ErrorStr();
    const tinyxml2::XMLElement* root = parsed.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->UnsignedAttribute("count"), names.size());
    const tinyxml2::XMLElement* element = root->FirstChildElement("name");
    for (const HostileName& name : names) {
        ASSERT_NE(element, nullptr) << name.label;
        // tinyxml2 normalises line ends as XML does; "&#xD;" is how a CR survives.
        const char* text = element->GetText();
        EXPECT_EQ(std::string(text != nullptr ? text : ""), name.readBack) << name.label;
        EXPECT_EQ(std::string(element->Attribute("value")), name.readBack) << name.label;
        element = element->NextSiblingElement("name");
    }
    // Neither a missing nor an extra element goes unnoticed; the closing comment is no element and
    // is skipped.
    EXPECT_EQ(element, nullptr);
}

TEST(XmlWriterTest, LaysOutNestedAndEmptyElements) {
    std::ostringstream out;
    {
        XmlWriter xml(out);
        xml.Declaration();
        xml.Start("a");
        xml.Start("b");
        xml.Attribute("n", u64{7});
        xml.End();
        // The largest u64, 2^64 - 1, which a signed or floating-point conversion would spoil.
        xml.NumberElement("c", 18446744073709551615u);
        xml.Start("d");
        xml.TextElement("e", "x");
        xml.End();
        xml.Start("f");
        // Even empty text closes the start tag, hence "<f></f>" where b, without any content,
        // becomes "<b n=\"7\"/>".
        xml.Text("");
        xml.End();
        xml.End();
    }
    EXPECT_EQ(out.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<a>\n"
              "  <b n=\"7\"/>\n"
              "  <c>18446744073709551615</c>\n"
              "  <d>\n"
              "    <e>x</e>\n"
              "  </d>\n"
              "  <f></f>\n"
              "</a>");
}

}  // namespace
}  // namespace fatsift
