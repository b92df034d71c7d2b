// The process-wide 8-bit code page of short names and debug log lines.
//
// Short names are stored on disk in the DOS code page, so the default is CP437. The
// environment variable FATSIFT_CODEPAGE, read when the code page is first used, may name any
// iconv code page instead (multi-byte ones such as GBK included); an unknown name there
// leaves CP437. The converters are opened once per choice and shared under a lock.
#pragma once

#include <string>
#include <string_view>

namespace fatsift {

// Makes `name` (an iconv code page name) the process-wide code page. Returns false and keeps
// the current one when iconv does not know the name. SetCodePage("CP437") restores the default.
bool SetCodePage(const std::string& name);

// The name of the current code page, as it was set.
std::string CodePageName();

// Bytes in the current code page to UTF-8. Bytes that are invalid in the code page, or a
// multi-byte sequence cut short at the end, become U+FFFD each.
std::string CodePageToUtf8(std::string_view bytes);
// The same conversion appended to `out`.
void AppendCodePageToUtf8(std::string_view bytes, std::string& out);

// UTF-8 to the current code page. Characters the code page cannot hold, and malformed UTF-8,
// become '?'.
std::string Utf8ToCodePage(std::string_view utf8);

}  // namespace fatsift
