// An XML document written as it is made, for listings too large to build in memory first.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

// Writes one XML 1.0 document in UTF-8 to a stream: each element on a line of its own,
// indented by two spaces per level, an element that holds only text on one line, and an
// empty element as "<name/>".
//
// Element and attribute names are the caller's and written as given. Text and attribute
// values come from anywhere (names read from a damaged disk) and always give a well-formed
// document: '&', '<', '>' and '"' become references; tab and line feed are kept in text, and
// carriage return becomes "&#xD;" (in attribute values all three become references), so that
// a parser gives them back unchanged; every other character XML 1.0 cannot hold (the other
// control characters below U+0020, U+FFFE, U+FFFF) and every byte that is not part of
// well-formed UTF-8 becomes U+FFFD.
//
// The caller keeps to XML's grammar: attributes right after their element is started, one
// root element, every element ended. Text is gathered in a buffer and written to the stream
// in large pieces, and whatever is left at destruction or on Flush.
class XmlWriter {
public:
    explicit XmlWriter(std::ostream& out);
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    // <?xml version="1.0" encoding="UTF-8"?>, first in the document.
    void Declaration();
    void Start(std::string_view name);
    void Attribute(std::string_view name, std::string_view value);
    void Attribute(std::string_view name, u64 value);
    void Text(std::string_view text);
    void End();
    // <name>text</name> and <name>number</name>.
    void TextElement(std::string_view name, std::string_view text);
    void NumberElement(std::string_view name, u64 value);
    // <!-- text -->, escaped as text is and with "--" written as "- -" (references are not
    // read in comments: meant for the program's own words).
    void Comment(std::string_view text);

    // Writes out what is buffered.
    void Flush();

private:
    struct Open {
        std::string name;
        bool hasElements = false;  // some child element was written in it
    };

    // Ends the start tag of the innermost element when it is still open for attributes.
    void CloseStartTag();
    // A line break and the indentation of the current depth, unless at the document's start.
    void BeginLine();
    void AppendEscaped(std::string_view text, bool inAttribute);
    void MaybeFlush();

    std::ostream& out_;
    std::string buffer_;
    std::vector<Open> open_;
    bool startTagOpen_ = false;
    bool atStart_ = true;
};

}  // namespace fatsift
