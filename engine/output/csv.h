// Cells of the lists people open in spreadsheets: the recovery list written
// beside saved files and the exported list of found files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One cell. Quoted (a double quote written twice) when it holds a comma, a
// double quote or a line break, begins with white space, or always
// when asked. A cell that begins with =, +, -, @, tab or carriage return
// would be run as a formula by a spreadsheet: it gets a leading ' and quotes.
std::string csvCell(std::string_view text, bool alwaysQuote = false);

// Cells joined by commas, ended by a line feed.
std::string csvRecord(const std::vector<std::string>& fields);

}  // namespace qv
