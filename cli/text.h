// Plain-text layout for the terminal: widths as a terminal shows them, so that
// columns stay aligned with Korean, Chinese and Japanese text and with
// accented Latin, Vietnamese or Cyrillic words.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cli {

// Columns the UTF-8 text takes on a terminal: wide (East Asian) characters
// count 2, combining marks 0, everything else 1.
int displayWidth(std::string_view text);
// The text followed (padRight) or preceded (padLeft) by spaces up to width columns.
std::string padRight(std::string_view text, int width);
std::string padLeft(std::string_view text, int width);
// Prints rows (the first one is the header) indented by two spaces, every
// column as wide as its widest cell; right[i] aligns column i to the right.
void printTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right);
// text with each {k} replaced by its value.
std::string fillVars(std::string text, const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace qv::cli
