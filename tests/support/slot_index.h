// The position of a virtual function in its class's table, for tests of slot order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fatsift::testing {

// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset
// of its entry in the virtual table. Hosts call slots by position, so this is the number the
// contract is about (a virtual destructor occupies two entries).
template <typename MemberFunction>
std::size_t SlotIndex(MemberFunction function) {
    static_assert(sizeof(MemberFunction) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t raw[2];
    std::memcpy(raw, &function, sizeof raw);
    return (raw[0] - 1) / sizeof(void*);
}

}  // namespace fatsift::testing
