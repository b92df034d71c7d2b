#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace fatsift {
namespace {

constexpr const char* kDefaultCodePage = "CP437";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// An iconv descriptor owned for the life of the process or until it is replaced.
class Converter {
public:
    Converter() = default;
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    Converter(Converter&& other) noexcept : cd_(std::exchange(other.cd_, kNoConverter)) {}
    Converter& operator=(Converter&& other) noexcept {
        std::swap(cd_, other.cd_);
        return *this;
    }
    ~Converter() {
        if (cd_ != kNoConverter) {
            iconv_close(cd_);
        }
    }

    bool valid() const { return cd_ != kNoConverter; }

    // Converts as much of `in` as iconv takes, appending to `out` and ending in the initial
    // shift state. On return `in` starts at the first byte that could not be converted (empty
    // when all of it was). Returns the errno that stopped the conversion, 0 when none did.
    int Convert(std::string_view& in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        int error = 0;
        while (!in.empty() && error == 0) {
            char buffer[256];
            char* inPtr = const_cast<char*>(in.data());
            std::size_t inLeft = in.size();
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
                error = errno;
            }
            const bool progressed = inLeft != in.size() || outPtr != buffer;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            in.remove_prefix(in.size() - inLeft);
            if (error == E2BIG && progressed) {
                error = 0;
            }
        }
        Flush(out);
        return error;
    }

private:
    void Flush(std::string& out) {
        char buffer[64];
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    }

    iconv_t cd_ = kNoConverter;
};

struct CodePageState {
    std::mutex mutex;
    std::string name;
    Converter toUtf8;
    Converter fromUtf8;
    // The code page maps every byte below 0x80 to the same character, as the DOS and Windows
    // code pages do: a name of such bytes is its own UTF-8 and needs no conversion.
    std::atomic<bool> asciiIsIdentity{false};

    CodePageState() {
        const char* chosen = std::getenv("FATSIFT_CODEPAGE");
        if (chosen == nullptr || *chosen == '\0' || !Open(chosen)) {
            Open(kDefaultCodePage);
        }
    }

    // Caller holds the mutex, or is the constructor.
    bool Open(const std::string& codePage) {
        Converter decoder("UTF-8", codePage.c_str());
        Converter encoder(codePage.c_str(), "UTF-8");
        if (!decoder.valid() || !encoder.valid()) {
            return false;
        }
        name = codePage;
        toUtf8 = std::move(decoder);
        fromUtf8 = std::move(encoder);
        asciiIsIdentity = MapsAsciiToItself(toUtf8);
        return true;
    }

    static bool MapsAsciiToItself(Converter& decoder) {
        std::string ascii;
        for (int c = 1; c < 0x80; ++c) {
            ascii += static_cast<char>(c);
        }
        std::string_view in = ascii;
        std::string out;
        return decoder.Convert(in, out) == 0 && in.empty() && out == ascii;
    }
};

CodePageState& State() {
    static auto* const state = new CodePageState;  // never destroyed: names may come during exit
    return *state;
}

// Byte length of the UTF-8 sequence starting at the front of `utf8`, when it is well formed,
// else 1: the unit that one '?' stands for.
std::size_t Utf8UnitLength(std::string_view utf8) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (length > utf8.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// Converts all of `in` onto `out`, replacing what iconv refuses: `skip(rest)` bytes at a
// time, each with `replacement`. Without a converter every non-ASCII byte is refused.
template <typename Skip>
void ConvertAll(Converter& converter, std::string_view in, std::string_view replacement, Skip skip,
                std::string& out) {
    out.reserve(out.size() + in.size());
    while (!in.empty()) {
        if (converter.valid() && converter.Convert(in, out) == 0) {
            break;
        }
        if (!converter.valid() && static_cast<unsigned char>(in[0]) < 0x80) {
            out += in[0];
            in.remove_prefix(1);
            continue;
        }
        if (!in.empty()) {
            out += replacement;
            in.remove_prefix(skip(in));
        }
    }
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool SetCodePage(const std::string& name) {
    CodePageState& state = State();
    std::lock_guard lock(state.mutex);
    return !name.empty() && state.Open(name);
}

std::string CodePageName() {
    CodePageState& state = State();
    std::lock_guard lock(state.mutex);
    return state.name;
}

std::string CodePageToUtf8(std::string_view bytes) {
    std::string out;
    AppendCodePageToUtf8(bytes, out);
    return out;
}

void AppendCodePageToUtf8(std::string_view bytes, std::string& out) {
    CodePageState& state = State();
    if (state.asciiIsIdentity && IsAscii(bytes)) {
        out.append(bytes);
        return;
    }
    std::lock_guard lock(state.mutex);
    ConvertAll(
        state.toUtf8, bytes, kUtf8Replacement, [](std::string_view) { return 1; }, out);
}

std::string Utf8ToCodePage(std::string_view utf8) {
    CodePageState& state = State();
    std::lock_guard lock(state.mutex);
    std::string out;
    ConvertAll(state.fromUtf8, utf8, "?", Utf8UnitLength, out);
    return out;
}

}  // namespace fatsift
