/*
 * Marks deleted catalogue entries as poor when their first bytes no longer fit what their
 * extension requires. HeadOK holds the per-extension rules: box names at offset 4 for ISO media, a
 * tag or byte pattern for mp3, and a table of prefixes for the rest. Session::verify picks
 * candidates under the shared lock and sorts them by start. It then reads 16 bytes for each one
 * and regrades failures to QPoor in batches under the write lock, clearing the cached query result
 * each time.
 */
#include "engine/verify.h"

#include <algorithm>
#include <map>

#include "engine/lang/lang.h"
#include "engine/session.h"

namespace qv {

namespace {

using Sigs = std::vector<std::string_view>;

// Built once, on the first call. Several extensions share one Sigs list, and a head passes if it
// begins with any entry of that list. std::less<> lets find take a string_view directly.
const std::map<std::string_view, Sigs, std::less<>>& headerTable() {
    using namespace std::string_view_literals;
    static const Sigs jpg{"\xFF\xD8\xFF"sv}, png{"\x89PNG"sv}, gif{"GIF8"sv}, pdf{"%PDF"sv}, bmp{"BM"sv},
        psd{"8BPS"sv}, ooxml{"PK\x03\x04"sv}, zip{"PK\x03\x04"sv, "PK\x05\x06"sv}, ole{"\xD0\xCF\x11\xE0"sv},
        sz{"7z\xBC\xAF"sv}, rar{"Rar!"sv}, riff{"RIFF"sv}, ebml{"\x1A\x45\xDF\xA3"sv}, flac{"fLaC"sv},
        ogg{"OggS"sv}, asf{"\x30\x26\xB2\x75"sv}, exe{"MZ"sv}, tiff{"II*\x00"sv, "MM\x00*"sv}, tiffLE{"II*\x00"sv};
    static const std::map<std::string_view, Sigs, std::less<>> t{
        {"jpg", jpg},    {"jpeg", jpg},  {"png", png},    {"gif", gif},    {"pdf", pdf},   {"bmp", bmp},
        {"psd", psd},    {"docx", ooxml}, {"xlsx", ooxml}, {"pptx", ooxml}, {"hwpx", ooxml}, {"apk", ooxml},
        {"zip", zip},    {"doc", ole},   {"xls", ole},    {"ppt", ole},    {"hwp", ole},   {"7z", sz},
        {"rar", rar},    {"avi", riff},  {"wav", riff},   {"webp", riff},  {"mkv", ebml},  {"webm", ebml},
        {"flac", flac},  {"ogg", ogg},   {"wmv", asf},    {"wma", asf},    {"exe", exe},   {"tif", tiff},
        {"tiff", tiff},  {"nef", tiff},  {"dng", tiff},   {"cr2", tiffLE}, {"arw", tiffLE},
    };
    return t;
}

// Exact comparison, so the extension must already be lower-case.
bool isIsoMedia(std::string_view ext) {
    for (std::string_view e : {"3gp", "m4a", "m4v", "mov", "mp4", "cr3", "avif", "heic", "heif"})
        if (ext == e) return true;
    return false;
}

bool startsWith(ByteView b, std::string_view sig) { return bytesAt(b, 0, sig); }

}  // namespace

// An unlisted extension returns a default HeadResult, with known false. Every other extension
// returns known true, with ok telling whether the head passed.
HeadResult HeadOK(std::string_view ext, ByteView head) {
    if (isIsoMedia(ext)) {
        bool ok = false;
        // At least 12 bytes are required, although only bytes 4 to 7 are compared. For example, a
        // 16-byte head with "moov" at offset 4 passes.
        if (head.size() >= 12)
            for (std::string_view box : {"ftyp", "moov", "wide", "mdat", "free", "skip"}) ok = ok || bytesAt(head, 4, box);
        return {true, ok};
    }
    if (ext == "mp3") {
        // The size check guards both the 3-byte tag test and the index reads. The byte test needs
        // a first byte of 0xFF and a second byte of at least 0xE0.
        bool ok = head.size() >= 3 && (startsWith(head, "ID3") || (head[0] == 0xFF && head[1] >= 0xE0));
        return {true, ok};
    }
    auto it = headerTable().find(ext);
    if (it == headerTable().end()) return {};
    for (std::string_view sig : it->second)
        if (startsWith(head, sig)) return {true, true};
    return {true, false};
}

void Session::verify() {
    constexpr int defaultMax = 50000;
    // A verifyMax of zero or below means 50000 candidates. Candidates are counted in Files order,
    // so the files beyond the limit are never checked.
    const size_t limit = size_t(verifyMax > 0 ? verifyMax : defaultMax);
    std::vector<FileEntry*> cands;
    {
        std::shared_lock lk(mu);
        for (FileEntry* e : Files) {
            if (cands.size() >= limit) break;
            if (!e->Deleted || e->Src == SrcRaw || (e->Q != QFair && e->Q != QGood) || e->Size <= 0) continue;
            // An empty head only asks whether a rule exists; its ok is ignored.
            if (!HeadOK(e->Ext.str(), {}).known) continue;
            cands.push_back(e);
        }
    }
    // one forward sweep over the source
    std::stable_sort(cands.begin(), cands.end(),
                     [](const FileEntry* a, const FileEntry* b) { return a->Start() < b->Start(); });
    setPhase(L("복구 가능성 확인 중"), int64_t(cands.size()));
    const SharedStr note = L("파일 앞부분이 다른 내용으로 바뀜(덮어씀)");
    // One 16-byte buffer is reused for every disk read.
    Bytes head(16);
    // Grades change under the write lock, and in batches, while queries and previews read them.
    std::vector<FileEntry*> poor;
    auto grade = [&] {
        if (poor.empty()) return;
        std::unique_lock lk(mu);
        for (FileEntry* e : poor) {
            e->Q = QPoor;
            e->Note = note;
            // Called while mu is held exclusively.
            refreshFactsLocked(*e);
        }
        poor.clear();
        // a result cached before these grades would keep showing the old ones
        std::lock_guard qk(qcMu);
        // qcMu is taken while mu is still held, so mu is locked before qcMu.
        qcOK = false;
    };
    for (size_t j = 0; j < cands.size(); j++) {
        // Breaking out still reaches the final grade(), so the failures found so far are kept.
        if (Stop.load()) break;
        // Flushes every 256 candidates. At j == 0 there is nothing to flush; at j == 256
        // candidates 0 to 255 are flushed.
        if (j % 256 == 0) {
            grade();
            setDone(int64_t(j));
        }
        FileEntry& e = *cands[j];
        ByteView h;
        if (!e.Res.empty()) {
            h = e.Res;
        } else if (e.Comp > 0) {
            continue;  // its first bytes on disk are compressed
        } else if (int64_t start = e.Start(); start >= 0 && D) {
            // Zeroing first means a short read leaves zeros rather than the previous file's bytes.
            std::fill(head.begin(), head.end(), 0);
            D->ReadAt(head, start);
            h = head;
        }
        if (!HeadOK(e.Ext.str(), h).ok) poor.push_back(&e);
    }
    // Applies the last partial batch.
    grade();
}

}  // namespace qv
