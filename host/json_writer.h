// A JSON document written as it is made, for listings too large to build in memory first.
#pragma once

#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

// A key written into the program: checked when the program is built to need no escape
// (printable ASCII without '"' and '\\'), so that it is copied as it is.
class JsonKey {
public:
    consteval JsonKey(const char* key) : text_(key) {  // NOLINT: made from literals
        for (const char c : text_) {
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
                throw "a JSON key written into the program must need no escape";
            }
        }
    }
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// Writes one JSON value (usually an object) to a stream, laid out with two spaces per level,
// each member and element on a line of its own, and empty containers as "{}" and "[]".
//
// Strings keep their UTF-8 as it is. '"', '\\' and the control characters U+0000-U+001F are
// escaped ("\n", "\t", "\b", "\f", "\r", else "\u00xx"); bytes that are not well-formed UTF-8
// (overlong forms, surrogates, code points above U+10FFFF, sequences cut short) become U+FFFD,
// one for each maximal part of a sequence that could have been valid, so names read from a
// damaged disk always give a valid document.
//
// The caller keeps to JSON's grammar: a key before every value in an object, none in an
// array, every container ended. Text is gathered in a buffer and written to the stream in
// large pieces, and whatever is left at destruction or on Flush.
class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(JsonKey key) {
        BeginItem();
        const std::string_view text = key.text();
        char* out = Reserve(text.size() + 4);
        *out++ = '"';
        std::memcpy(out, text.data(), text.size());
        out += text.size();
        std::memcpy(out, "\": ", 3);
        end_ = out + 3;
        afterKey_ = true;
    }
    // A key of any text, escaped as String escapes it.
    void TextKey(std::string_view key);

    void String(std::string_view text);
    void Unsigned(u64 value);
    void Signed(i64 value);
    void Bool(bool value);
    void Null();

    // Writes out what is buffered.
    void Flush();

private:
    // Room for `bytes` more at end_, the buffer written out first when it lacks it. What is
    // put there counts once end_ is moved past it.
    char* Reserve(std::size_t bytes) {
        return static_cast<std::size_t>(limit_ - end_) >= bytes ? end_ : MakeRoom(bytes);
    }
    char* MakeRoom(std::size_t bytes);
    // The comma and the line of the container that a value or a key goes in; nothing for a
    // value after its key.
    void BeginItem() {
        if (afterKey_) {
            afterKey_ = false;
        } else if (depth_ > 0) {
            BeginLine();
        }
    }
    void BeginLine();
    // A line break and the indentation of `depth` open containers, at `out`.
    char* PutLineStart(char* out, std::size_t depth);
    void Open(char bracket);
    void Close(char bracket);
    void AppendEscaped(std::string_view text);

    std::ostream& out_;
    std::vector<char> buffer_;
    char* end_ = nullptr;    // the end of what is buffered
    char* limit_ = nullptr;  // the end of the buffer
    std::size_t depth_ = 0;  // containers open
    // Whether nothing is in the innermost open container yet; those around it hold it.
    bool empty_ = false;
    bool afterKey_ = false;
    // A line break and the indentation of the deepest level so far (and at least
    // kLineStartCopy bytes, so that most line starts are copied in one fixed-size move).
    std::string lineStart_;
};

}  // namespace fatsift
