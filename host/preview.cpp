// The preview answer: viewer kind and address, header check, labelled facts,
// a hexadecimal dump of the head and a text preview.
#include "host/preview.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "engine/verify.h"
#include "host/file_route.h"
#include "host/text_preview.h"

namespace qv {

namespace {

// These first 512 bytes feed both the header check and the hex dump.
constexpr int64_t headBytes = 512;

// Extensions are compared exactly against e->Ext, and only lowercase forms are listed.
constexpr std::array<std::string_view, 16> textExts = {"txt", "csv", "log", "xml", "html", "htm", "json", "md",
                                                       "ini", "cfg", "js",  "css", "bat", "ps1", "sql", "svg"};

Bytes readHead(Session& s, const FileEntry& e, int64_t max) {
    bytesW w;
    ReadRange(s, e, w, 0, max);  // the bytes of WriteFile with max, without reading a whole block past them
    return std::move(w.b);
}

// Order of preference: the sector size passed in, then the scan disk's, then 512. For example, a
// start of 1048576 with no source sector and no disk is shown as sector 2048.
int sectorOf(const Session& s, int sourceSector) {
    if (sourceSector >= 1) return sourceSector;
    if (s.D && s.D->Sector >= 1) return s.D->Sector;
    return 512;
}

nlohmann::json infoOf(const Session& s, const FileEntry& e, int sourceSector) {
    nlohmann::json info = nlohmann::json::object();
    // A negative Start means no known position and leaves the field out.
    if (int64_t start = e.Start(); start >= 0)
        info[L("시작 위치")] = strf(L("%d (섹터 %d)"), start, start / sectorOf(s, sourceSector));
    if (int frags = e.Frags(); frags >= 1) info[L("조각")] = strf(L("%d개"), frags);
    std::string_view how = srcName(e.Src);
    // An empty source name still gives the key, with an empty value, so the field is always
    // present.
    info[L("찾은 방법")] = how.empty() ? std::string() : L(how);
    if (!e.Extra.empty()) info[L("카메라")] = e.Extra.str();
    if (e.CTime > 0) info[L("만든 날짜")] = formatWall(e.CTime, "%Y-%m-%d %H:%M");
    std::string note;
    {
        // the recoverability check may still be writing notes under this lock
        std::shared_lock lk(s.mu);
        // Copied out under the shared lock so the JSON is built after the lock is released.
        note = e.Note.str();
    }
    if (!note.empty()) info[L("비고")] = note;
    return info;
}

// Viewer kind of a MIME type; "" when the type has no viewer.
std::string kindOf(std::string_view mime) {
    if (mime.starts_with("image")) return "img";
    if (mime == "application/pdf") return "pdf";
    if (mime.starts_with("video")) return "video";
    if (mime.starts_with("audio")) return "audio";
    // A type matching none of the prefixes, such as "text/plain", gives "none".
    return "none";
}

}  // namespace

std::string hexDump(ByteView b) {
    std::string out;
    // A full line takes 77 characters: a 10-character offset, 48 of hex, 2 spacers, 16 of text and
    // a newline. So 78 per started line reserves enough.
    out.reserve((b.size() + 15) / 16 * 78);
    char buf[16];
    for (size_t line = 0; line < b.size(); line += 16) {
        std::snprintf(buf, sizeof buf, "%08X  ", unsigned(line));
        out += buf;
        for (size_t k = 0; k < 16; k++) {
            if (line + k < b.size()) {
                std::snprintf(buf, sizeof buf, "%02X ", b[line + k]);
                out += buf;
            } else out += "   ";
            if (k == 7) out += ' ';
        }
        out += ' ';
        // Bytes outside 32 to 126 print as '.'.
        for (size_t k = line; k < std::min(b.size(), line + 16); k++) out += b[k] >= 32 && b[k] <= 126 ? char(b[k]) : '.';
        out += '\n';
    }
    return out;
}

nlohmann::json preview(const std::shared_ptr<Session>& s, uint64_t gen, int32_t id, const std::string& token,
                       int sourceSector, std::string& err) {
    if (!s) {
        err = L("스캔 결과가 없습니다");
        return nullptr;
    }
    const FileEntry* e = s->File(id);
    if (!e) {
        err = L("파일 없음");
        return nullptr;
    }
    // headOK stays -1 when HeadOK does not know the extension. It is set to 1 or 0 only for known
    // types.
    nlohmann::json r = {{"kind", "none"}, {"url", ""}, {"text", ""}, {"hex", ""}, {"headOK", -1}};
    Bytes head = readHead(*s, *e, headBytes);
    const std::string& ext = e->Ext.str();
    if (HeadResult h = HeadOK(ext, head); h.known) r["headOK"] = h.ok ? 1 : 0;
    r["info"] = infoOf(*s, *e, sourceSector);
    r["hex"] = hexDump(head);
    // A viewer address is given only for files of 1 byte to maxViewBytes with a known MIME type.
    // The address carries the scan generation, the id and the token t for the file route.
    if (std::string_view mime = mimeOf(ext); !mime.empty() && e->Size >= 1 && e->Size <= maxViewBytes) {
        r["kind"] = kindOf(mime);
        r["url"] = "/file/" + std::to_string(gen) + "/" + std::to_string(id) + "?t=" + token;
    }
    // A text extension overrides kind with "text" even after a viewer kind was set, but any url
    // stays.
    if (std::find(textExts.begin(), textExts.end(), ext) != textExts.end() && e->Size > 0) {
        // This is a second read of up to textPreviewBytes, separate from the 512-byte head.
        r["text"] = decodeText(readHead(*s, *e, textPreviewBytes));
        r["kind"] = "text";
    }
    return r;
}

}  // namespace qv
