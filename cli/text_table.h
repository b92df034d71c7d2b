// Plain-text tables of the command's reports.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fatsift {

// Writes `rows`, one line each, with every column padded to its widest cell (two spaces
// between columns); the last cell of a row is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out);

}  // namespace fatsift
