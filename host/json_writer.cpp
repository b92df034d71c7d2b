#include "host/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ostream>

namespace fatsift {

namespace {

// The buffer is written out once it holds this much.
constexpr std::size_t kBufferBytes = 64 * 1024;
// Text is escaped in steps of at most this many bytes, so that no text, however long, needs
// room for all of it at once.
constexpr std::size_t kEscapeStep = 4096;
// An escaped byte takes at most six bytes ("\u00xx").
constexpr std::size_t kMaxEscapedBytes = 6;
// Beyond a step's escaped bytes: the quotes, and a sequence that starts in the step and ends
// after it.
constexpr std::size_t kStepSlack = 8;
constexpr std::size_t kNumberBytes = 24;
// A line start of up to this many bytes is copied as a block of this size.
constexpr std::size_t kLineStartCopy = 64;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Bytes copied as they are: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> MakePlainBytes() {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

bool IsPlain(char c) {
    return kPlainBytes[static_cast<unsigned char>(c)];
}

constexpr u64 kEveryByte = 0x0101010101010101;
constexpr u64 kHighBits = 0x8080808080808080;

// Whether any of the eight bytes of `word` is not plain. Each test sets the high bit of a
// byte where it holds (and maybe of bytes above it, which does not matter here): 0x80 or
// above, below 0x20, '"', '\\'.
bool HoldsBytesToEscape(u64 word) {
    const u64 control = (word - kEveryByte * 0x20) & ~word;
    const u64 quote = word ^ (kEveryByte * '"');
    const u64 backslash = word ^ (kEveryByte * '\\');
    const u64 quoteZero = (quote - kEveryByte) & ~quote;
    const u64 backslashZero = (backslash - kEveryByte) & ~backslash;
    return ((word | control | quoteZero | backslashZero) & kHighBits) != 0;
}

// The length of the well-formed UTF-8 sequence that starts at `text[i]`, a byte of 0x80 or
// above. Where there is none, 0, with `invalid` set to the bytes to replace: the lead byte
// and the continuation bytes that fit it before the byte that does not (or the end).
std::size_t SequenceLength(std::string_view text, std::size_t i, std::size_t& invalid) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // The range of the second byte; later ones are 0x80-0xBF. The narrower ranges exclude
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        if (c < low || c > high) {
            invalid = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The escape of an ASCII byte that is not plain.
char* PutEscape(char* out, unsigned char c) {
    switch (c) {
        case '"':
            return Put(out, "\\\"");
        case '\\':
            return Put(out, "\\\\");
        case '\b':
            return Put(out, "\\b");
        case '\t':
            return Put(out, "\\t");
        case '\n':
            return Put(out, "\\n");
        case '\f':
            return Put(out, "\\f");
        case '\r':
            return Put(out, "\\r");
        default:
            break;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
    return Put(out, {escape, sizeof escape});
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out)
    : out_(out), buffer_(kBufferBytes), lineStart_("\n" + std::string(kLineStartCopy, ' ')) {
    end_ = buffer_.data();
    limit_ = end_ + buffer_.size();
}

JsonWriter::~JsonWriter() {
    Flush();
}

void JsonWriter::BeginObject() {
    Open('{');
}

void JsonWriter::EndObject() {
    Close('}');
}

void JsonWriter::BeginArray() {
    Open('[');
}

void JsonWriter::EndArray() {
    Close(']');
}

void JsonWriter::TextKey(std::string_view key) {
    BeginItem();
    AppendEscaped(key);
    end_ = Put(Reserve(2), ": ");
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
    BeginItem();
    AppendEscaped(text);
}

void JsonWriter::Unsigned(u64 value) {
    BeginItem();
    char* out = Reserve(kNumberBytes);
    end_ = std::to_chars(out, out + kNumberBytes, value).ptr;
}

void JsonWriter::Signed(i64 value) {
    BeginItem();
    char* out = Reserve(kNumberBytes);
    end_ = std::to_chars(out, out + kNumberBytes, value).ptr;
}

void JsonWriter::Bool(bool value) {
    BeginItem();
    end_ = value ? Put(Reserve(4), "true") : Put(Reserve(5), "false");
}

void JsonWriter::Null() {
    BeginItem();
    end_ = Put(Reserve(4), "null");
}

void JsonWriter::Flush() {
    const std::size_t used = static_cast<std::size_t>(end_ - buffer_.data());
    if (used > 0) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used));
        end_ = buffer_.data();
    }
}

char* JsonWriter::MakeRoom(std::size_t bytes) {
    Flush();
    if (buffer_.size() < bytes) {
        buffer_.resize(bytes);
        end_ = buffer_.data();
        limit_ = end_ + buffer_.size();
    }
    return end_;
}

char* JsonWriter::PutLineStart(char* out, std::size_t depth) {
    const std::size_t length = 1 + 2 * depth;
    // lineStart_ holds kLineStartCopy bytes at least, and the room reserved covers them.
    if (length <= kLineStartCopy) {
        std::memcpy(out, lineStart_.data(), kLineStartCopy);
    } else {
        std::memcpy(out, lineStart_.data(), length);
    }
    return out + length;
}

void JsonWriter::BeginLine() {
    char* out = Reserve(1 + std::max(kLineStartCopy, 1 + 2 * depth_));
    if (!empty_) {
        *out++ = ',';
    }
    empty_ = false;
    end_ = PutLineStart(out, depth_);
}

void JsonWriter::Open(char bracket) {
    BeginItem();
    *Reserve(1) = bracket;
    ++end_;
    ++depth_;
    empty_ = true;
    if (lineStart_.size() < 1 + 2 * depth_) {
        lineStart_.resize(1 + 2 * depth_, ' ');
    }
}

void JsonWriter::Close(char bracket) {
    const bool empty = empty_;
    depth_ -= depth_ > 0 ? 1 : 0;
    // The container closed is an item of the one around it.
    empty_ = false;
    char* out = Reserve(std::max(kLineStartCopy, 1 + 2 * depth_) + 1);
    if (!empty) {
        out = PutLineStart(out, depth_);
    }
    *out++ = bracket;
    end_ = out;
}

void JsonWriter::AppendEscaped(std::string_view text) {
    std::size_t i = 0;
    char* out = Reserve(std::min(text.size(), kEscapeStep) * kMaxEscapedBytes + kStepSlack);
    *out++ = '"';
    while (true) {
        const std::size_t stepEnd = std::min(text.size(), i + kEscapeStep);
        while (i < stepEnd) {
            // Most text is plain. Eight bytes at a time are copied, and taken while none of
            // them is to be escaped (the room reserved holds the copy either way); then
            // byte by byte.
            for (; i + sizeof(u64) <= stepEnd; i += sizeof(u64), out += sizeof(u64)) {
                u64 word = 0;
                std::memcpy(&word, text.data() + i, sizeof word);
                std::memcpy(out, &word, sizeof word);
                if (HoldsBytesToEscape(word)) {
                    break;
                }
            }
            while (i < stepEnd && IsPlain(text[i])) {
                *out++ = text[i++];
            }
            if (i == stepEnd) {
                break;
            }
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                out = PutEscape(out, c);
                ++i;
                continue;
            }
            std::size_t invalid = 0;
            if (const std::size_t length = SequenceLength(text, i, invalid); length > 0) {
                out = Put(out, text.substr(i, length));
                i += length;
            } else {
                out = Put(out, kReplacementCharacter);
                i += invalid;
            }
        }
        if (i >= text.size()) {
            break;
        }
        end_ = out;
        out = Reserve(std::min(text.size() - i, kEscapeStep) * kMaxEscapedBytes + kStepSlack);
    }
    *out++ = '"';
    end_ = out;
}

}  // namespace fatsift
