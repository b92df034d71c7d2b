/*
 * Prints rows of text as aligned columns in two passes, measuring first and then padding.
 */
#include "cli/text_table.h"

#include <algorithm>

namespace fatsift {

void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Widths count bytes and never shrink, so the subtraction below cannot wrap: "a" in a
            // column of width 3 gets 3 - 1 + 2 = 4 spaces.
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

}  // namespace fatsift
