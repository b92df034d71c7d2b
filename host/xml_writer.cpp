/*
 * Builds XML text in a string buffer and hands it to the output stream in pieces of about 64 KiB.
 * A stack of open elements supplies both the indentation depth and the names for the end tags. A
 * start tag stays unclosed after it is begun so that attributes can still be appended; the next
 * text, child, comment or end closes it. Text and attribute values pass through one escaping
 * routine, while element and attribute names are copied as given.
 */
#include "host/xml_writer.h"

#include <charconv>
#include <ostream>

#include "host/safe_name.h"

namespace fatsift {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Characters of XML 1.0 documents: tab, line feed, carriage return, U+0020 to U+D7FF,
// U+E000 to U+FFFD, U+10000 to U+10FFFF (UTF-8 decoding already excludes surrogates).
bool IsXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

}  // namespace

XmlWriter::XmlWriter(std::ostream& out) : out_(out) {
    // The extra 4096 bytes leave room for what is appended past the threshold before the next size
    // check, so the buffer seldom has to grow.
    buffer_.reserve(kBufferBytes + 4096);
}

XmlWriter::~XmlWriter() {
    // Only buffered text is written; elements still open get no end tag. The stream must outlive
    // the writer.
    Flush();
}

void XmlWriter::Declaration() {
    buffer_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    atStart_ = false;
}

void XmlWriter::Start(std::string_view name) {
    CloseStartTag();
    if (!open_.empty()) {
        open_.back().hasElements = true;
    }
    // Runs before the push, so the depth counts only the ancestors: the root gets no indentation,
    // its child two spaces.
    BeginLine();
    buffer_.append("<").append(name);
    open_.push_back({std::string(name)});
    startTagOpen_ = true;
}

void XmlWriter::Attribute(std::string_view name, std::string_view value) {
    buffer_.append(" ").append(name).append("=\"");
    AppendEscaped(value, true);
    buffer_ += '"';
}

void XmlWriter::Attribute(std::string_view name, u64 value) {
    // The largest u64, 18446744073709551615, has exactly 20 digits, and to_chars adds no
    // terminator.
    char text[20];
    Attribute(name, std::string_view(text, std::to_chars(text, text + sizeof text, value).ptr));
}

void XmlWriter::Text(std::string_view text) {
    // Happens even for empty text, so an empty TextElement gives "<name></name>", not "<name/>".
    CloseStartTag();
    AppendEscaped(text, false);
    MaybeFlush();
}

void XmlWriter::End() {
    if (open_.empty()) {
        return;
    }
    const Open element = std::move(open_.back());
    // Popping before BeginLine indents the end tag like its start tag.
    open_.pop_back();
    if (startTagOpen_) {
        buffer_ += "/>";
        startTagOpen_ = false;
    } else {
        if (element.hasElements) {
            BeginLine();
        }
        buffer_.append("</").append(element.name).append(">");
    }
    MaybeFlush();
}

void XmlWriter::TextElement(std::string_view name, std::string_view text) {
    Start(name);
    Text(text);
    End();
}

void XmlWriter::NumberElement(std::string_view name, u64 value) {
    char text[20];
    TextElement(name, std::string_view(text, std::to_chars(text, text + sizeof text, value).ptr));
}

void XmlWriter::Comment(std::string_view text) {
    CloseStartTag();
    if (!open_.empty()) {
        open_.back().hasElements = true;
    }
    BeginLine();
    buffer_ += "<!-- ";
    const std::size_t bodyStart = buffer_.size();
    AppendEscaped(text, false);
    // A comment holds no "--"; the space before "-->" keeps a final '-' apart from it.
    for (std::size_t at = bodyStart; (at = buffer_.find("--", at)) != std::string::npos;) {
        // "---" becomes "- --", and the search resumes at the second '-', giving "- - -".
        buffer_.insert(at + 1, " ");
        at += 2;
    }
    buffer_ += " -->";
}

void XmlWriter::Flush() {
    if (!buffer_.empty()) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

void XmlWriter::CloseStartTag() {
    if (startTagOpen_) {
        buffer_ += '>';
        startTagOpen_ = false;
    }
}

void XmlWriter::BeginLine() {
    if (atStart_) {
        atStart_ = false;
        return;
    }
    buffer_ += '\n';
    buffer_.append(2 * open_.size(), ' ');
}

void XmlWriter::AppendEscaped(std::string_view text, bool inAttribute) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            char32_t codePoint = 0;
            const std::size_t length = DecodeUtf8(text, i, codePoint);
            if (length == 0 || !IsXmlCharacter(codePoint)) {
                buffer_ += kReplacementCharacter;
                // An undecodable byte is skipped alone, so decoding resumes at the very next byte;
                // a decoded but forbidden character is replaced whole.
                i += length == 0 ? 1 : length;
            } else {
                buffer_.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
            case '&':
                buffer_ += "&amp;";
                break;
            case '<':
                buffer_ += "&lt;";
                break;
            case '>':
                buffer_ += "&gt;";
                break;
            case '"':
                buffer_ += inAttribute ? "&quot;" : "\"";
                break;
            case '\r':
                // Parsers turn a literal carriage return into a line feed, so it needs a reference
                // in text too.
                buffer_ += "&#xD;";
                break;
            case '\t':
                buffer_ += inAttribute ? "&#x9;" : "\t";
                break;
            case '\n':
                buffer_ += inAttribute ? "&#xA;" : "\n";
                break;
            default:
                if (byte < 0x20) {
                    buffer_ += kReplacementCharacter;
                } else {
                    buffer_ += static_cast<char>(byte);
                }
                break;
        }
        ++i;
    }
}

void XmlWriter::MaybeFlush() {
    // Checked only after text and element ends, so the buffer can pass the threshold; Comment
    // relies on no flush moving its start offset.
    if (buffer_.size() >= kBufferBytes) {
        Flush();
    }
}

}  // namespace fatsift
