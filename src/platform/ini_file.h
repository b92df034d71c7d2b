// Reads of single values from INI-format settings files, with the usual private-profile
// rules: lines are "[section]", "key=value" or comments starting with ';'; section and key
// names are compared without regard to ASCII letter case; names and values are trimmed of
// surrounding blanks; the first matching section and, in it, the first matching key count.
// Lines may be of any length. A file starting with a UTF-16LE byte-order mark is read as
// UTF-16LE, a UTF-8 one is skipped.
#pragma once

#include <string>

namespace fatsift {

// The value of `key` in `section`, with one pair of matching surrounding quotes (' or ")
// removed. `defaultValue` when the file cannot be read or holds no such key.
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// The value of `key` in `section` read as a number: an optional sign and the decimal digits
// that follow it (taken modulo 2^32 when there are too many); 0 when the value does not start
// with a number. `defaultValue` when the file cannot be read, holds no such key or the value
// is empty.
int ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue);

}  // namespace fatsift
