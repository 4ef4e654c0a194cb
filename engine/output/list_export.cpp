/*
 * Builds the exported CSV list of scan results and writes text files. ListExportCsv runs one
 * Session query and writes one row per returned entry. Folder, name and note go through
 * visibleText and are always quoted by csvCell. Size, time, category, state/grade and source are
 * written directly. visibleText walks the text with decode and printable, copying printable
 * characters and escaping the rest. writeTextFile creates or truncates the file and stops at the
 * first open, write or close error.
 */
#include "engine/output/list_export.h"

#include <cstdio>
#include <cstring>

#include "engine/lang/lang.h"
#include "engine/output/csv.h"
#include "engine/output/save.h"
#include "engine/port.h"
#include "engine/query.h"

namespace qv {

namespace {

const char* const catNames[numCats] = {"기타", "사진", "문서", "영상", "음악", "압축"};
const char* const gradeNames[4] = {"", "나쁨", "보통", "좋음"};

// Decodes the UTF-8 character at s[i]; width 0 when the bytes are not one.
uint32_t decode(std::string_view s, size_t i, size_t& width) {
    // Bytes past the end read as 0x100, which no lead-byte range accepts and cont rejects, so a
    // sequence cut off by the end of s gets width 0.
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned>(static_cast<unsigned char>(s[i + k])) : 0x100u; };
    auto cont = [&](size_t k) { return b(k) < 0x100 && (b(k) & 0xC0) == 0x80; };
    unsigned c = b(0);
    width = 0;
    if (c < 0x80) {
        width = 1;
        return c;
    }
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        width = 2;
        return (c & 0x1F) << 6 | (b(1) & 0x3F);
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // After E0 the second byte must be A0..BF, which rejects overlong three-byte forms; after
        // ED it must be 80..9F, which rejects the surrogates D800..DFFF.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (b(1) >= lo && b(1) <= hi && cont(2)) {
            width = 3;
            // Example: E2 80 8B gives 2<<12 | 0<<6 | 0x0B = 0x200B, with width 3.
            return (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        }
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 the second byte must be at least 90, which rejects overlong forms; after F4 it
        // may be at most 8F, which caps the result at U+10FFFF.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (b(1) >= lo && b(1) <= hi && cont(2) && cont(3)) {
            width = 4;
            return (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
        }
    }
    // Lead bytes 80..C1 and F5..FF, or a bad continuation, end here with width 0; visibleText
    // escapes the byte itself and ignores this value.
    return 0xFFFD;
}

// Characters shown as escapes: controls, spaces other than U+0020, line and
// paragraph separators, invisible format characters, private use and
// noncharacters. (Unassigned code points are not tracked and print as they are.)
bool printable(uint32_t r) {
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
    if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x202F || r == 0x205F || r == 0x3000 || r == 0xFEFF)
        return false;
    if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
    if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFDD0 && r <= 0xFDEF) return false;
    // The mask catches the last two code points of every plane, e.g. 0x1FFFE & 0xFFFE = 0xFFFE.
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xE0000) return false;  // tags, selectors' plane and private use planes
    return true;
}

// A category number outside the table falls back to the first name.
std::string categoryName(uint8_t c) { return L(catNames[c < numCats ? c : 0]); }

}  // namespace

std::string visibleText(std::string_view s) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        size_t w = 0;
        uint32_t r = decode(s, i, w);
        // An invalid byte is escaped on its own and the walk moves on by one byte, so the next
        // byte gets its own chance to start a character.
        if (w == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            i++;
            continue;
        }
        if (printable(r)) {
            out.append(s.substr(i, w));
        } else {
            switch (r) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r < 0x20 || r == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(r));
                else if (r < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(r));
                else std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(r));
                out += buf;
            }
        }
        i += w;
    }
    return out;
}

std::string ListExportCsv(Session& s) {
    std::string out = L("\xEF\xBB\xBF폴더,이름,크기,수정 날짜,분류,상태,찾은 방법,비고\r\n");
    qv::Query q;
    q.DelOnly = false;
    q.Cat = -1;
    q.Dir = "";
    q.Sub = true;
    q.Sort = "";
    q.Desc = false;
    q.Offset = 0;
    // 1 << 30 is 1073741824 rows, the most one export can hold.
    q.Limit = 1 << 30;
    q.Src = 0;
    Page p = s.Query(q);
    for (const Row& r : p.Rows) {
        std::string src = srcName(r.Src);
        out += csvCell(visibleText(r.Dir), true);
        out += ',';
        out += csvCell(visibleText(r.Name), true);
        out += ',';
        out += std::to_string(r.Size);
        out += ',';
        out += formatWall(r.MTime, "%Y-%m-%d %H:%M");
        out += ',';
        out += categoryName(r.Cat);
        out += ',';
        // State and grade share one cell separated by a slash; grade 0 or any value from 4 up
        // leaves the part after the slash empty.
        out += r.Del ? L("삭제됨") : L("정상");
        out += '/';
        out += r.Q < 4 && r.Q > 0 ? L(gradeNames[r.Q]) : std::string();
        out += ',';
        // An empty source name is written as nothing and is not passed to L.
        out += src.empty() ? std::string() : L(src);
        out += ',';
        out += csvCell(visibleText(r.Note), true);
        out += "\r\n";
    }
    return out;
}

Err writeTextFile(const std::string& path, std::string_view text) {
    int err = 0;
    FileHandle f = port::createOrTruncate(path, err);
    if (!f.ok()) return engErr{strf("open %s: %s", path, port::errorText(err))};
    if (!port::writeAll(f.get(), text.data(), text.size(), err)) return engErr{strf("write %s: %s", path, port::errorText(err))};
    // A close error is reported as well, even after a write that fully succeeded.
    if (int e = f.reset(); e != 0) return engErr{strf("close %s: %s", path, port::errorText(e))};
    return std::nullopt;
}

}  // namespace qv
