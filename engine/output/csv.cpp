/*
 * Turns text into CSV cells and records. csvCell decides whether a cell must be quoted and doubles
 * every double quote inside it. csvRecord passes each field through csvCell with its default of
 * quoting only when needed.
 */
#include "engine/output/csv.h"

#include "engine/query.h"

namespace qv {
namespace {

bool formulaStart(std::string_view f) {
    return !f.empty() && std::string_view("=+-@\t\r").find(f.front()) != std::string_view::npos;
}

bool needsQuotes(std::string_view f) {
    if (f.empty()) return false;
    if (f == "\\.") return true;
    if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
    // trimSpace moves the start only when the text begins with a space character
    return trimSpace(f).data() != f.data();
}

}  // namespace

std::string csvCell(std::string_view text, bool alwaysQuote) {
    const bool formula = formulaStart(text);
    if (!alwaysQuote && !formula && !needsQuotes(text)) return std::string(text);
    std::string out = "\"";
    // The apostrophe goes inside the quotes, so =1+2 is written as "'=1+2" and the text itself is
    // never trimmed.
    if (formula) out += '\'';
    for (char c : text) {
        // Each double quote is doubled, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvRecord(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i) out += ',';
        out += csvCell(fields[i]);
    }
    out += '\n';
    return out;
}

}  // namespace qv
