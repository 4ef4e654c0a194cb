// The order in which names are listed everywhere (results list, folder tree,
// command-line listing, exported list): case-insensitive, with runs of digits
// compared by their value, as file managers do ("spacer2" before "spacer10").
#pragma once
#include <string>
#include <string_view>

namespace qv {

// Appends the sort key of a name to out. Keys compare byte for byte in the
// names' natural order: the name is case folded, and every run of digits
// becomes '0', its digit count (leading zeros dropped) and its digits. A key
// holds no zero byte, so a key that is a prefix of another sorts first.
void appendNaturalKey(std::string& out, std::string_view name);
// The same for a name already case folded (as search folds it).
void appendFoldedNaturalKey(std::string& out, std::string_view folded);
std::string naturalKey(std::string_view name);
// <0, 0 or >0: a before, level with, or after b in natural order.
int naturalCompare(std::string_view a, std::string_view b);

}  // namespace qv
