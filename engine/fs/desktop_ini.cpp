/*
 * Case folding helpers and desktop.ini handling give folders their display names.
 * registerDesktopIni takes a small desktop.ini entry, gathers its bytes from resident data or its
 * runs on the Disk, and passes them to parseDesktopIniAliases. That function decodes the text by
 * byte-order mark and reads the first LocalizedResourceName line. Each alias then goes to
 * addDirAlias, which drops one equal to the folder's own name or one already listed (compared by
 * foldCase) and appends to dirAlias under the session mutex.
 */
#include "engine/fs/desktop_ini.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/case_fold.h"
#include "engine/partitions.h"
#include "engine/session.h"
#include "engine/utf8.h"

namespace qv {

namespace {

// Unicode simple case folding, so that a search or sort treats "ＡＢＣ" and
// "ａｂｃ", "Σ" and "σ" alike in every script.
uint32_t lowerCode(uint32_t c) {
    // İ folds only to two characters (or by the Turkic rule); "i" is what a user types for it
    if (c == 0x130) return 'i';
    // Any other code point folds through the generated table.
    return uint32_t(simpleCaseFold(char32_t(c)));
}

// '\0' counts as space, so NUL padding around a value is trimmed too.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s, bool (*drop)(char)) {
    while (!s.empty() && drop(s.front())) s.remove_prefix(1);
    while (!s.empty() && drop(s.back())) s.remove_suffix(1);
    return s;
}

std::string asciiLower(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return o;
}

// Display names of the shell's known folders, by resource number.
const std::map<std::string, std::vector<std::string>, std::less<>>& knownFolders() {
    // A function-local static is built once, safely across threads; std::less<> lets find take the
    // string_view id without building a string.
    static const std::map<std::string, std::vector<std::string>, std::less<>> t{
        {"-21769", {"바탕화면", "Desktop", "デスクトップ", "桌面", "Escritorio", "Bureau", "Рабочий стол"}},
        {"-21770",
         {"문서", "Documents", "ドキュメント", "文档", "文件", "Documentos", "Dokumente", "Tài liệu", "Документы"}},
        {"-21798",
         {"다운로드", "Downloads", "ダウンロード", "下载", "下載", "Descargas", "Téléchargements", "Tải xuống",
          "Загрузки"}},
        {"-21779",
         {"사진", "Pictures", "ピクチャ", "图片", "圖片", "Imágenes", "Images", "Bilder", "Hình ảnh", "Изображения"}},
        {"-21790",
         {"음악", "Music", "ミュージック", "音乐", "音樂", "Música", "Musique", "Musik", "Nhạc", "Музыка"}},
        {"-21791", {"동영상", "Videos", "ビデオ", "视频", "影片", "Vídeos", "Vidéos", "Video", "Видео"}},
        {"-21796",
         {"즐겨찾기", "Favorites", "お気に入り", "收藏夹", "我的最愛", "Favoritos", "Favoris", "Favoriten",
          "Mục ưa thích", "Избранное"}},
        {"-21782", {"저장된 게임", "Saved Games"}},
        {"-21785", {"연락처", "Contacts"}},
        {"-21762", {"링크", "Links"}},
    };
    return t;
}

}  // namespace

std::string foldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // Length from the lead byte: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, and a
        // continuation byte or 0xF8 and above gives 0; 0xC3 >> 5 == 6 gives 2.
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + size_t(n) <= s.size();
        for (int k = 1; ok && k < n; k++) ok = (static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) == 0x80;
        // A bad or cut-off sequence costs only its first byte, and decoding resumes at the next.
        if (!ok) {  // not UTF-8: keep the byte
            out += s[i++];
            continue;
        }
        // Keeps the lead byte's payload bits: for "Ä" (C3 84), 0x03 << 6 | 0x04 = 0xC4, which
        // folds to 0xE4.
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; k++) c = c << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        appendUtf8(out, lowerCode(c));
        i += size_t(n);
    }
    return out;
}

// Identical strings skip both foldings.
bool equalFold(std::string_view a, std::string_view b) { return a == b || foldCase(a) == foldCase(b); }

std::string decodeDesktopIniText(ByteView b) {
    // An odd trailing byte after the mark is dropped, since only whole UTF-16 units are decoded.
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16le(b.subspan(2, (b.size() - 2) / 2 * 2));
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // Big-endian units are byte-swapped into little-endian order and decoded the same way.
        Bytes swapped(b.begin() + 2, b.begin() + 2 + (b.size() - 2) / 2 * 2);
        for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        return utf16le(swapped);
    }
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(b.begin() + 3, b.end());
    return std::string(b.begin(), b.end());
}

std::vector<std::string> parseDesktopIniAliases(ByteView b) {
    static constexpr std::string_view key = "localizedresourcename=";
    std::string text = decodeDesktopIniText(b);
    std::string_view rest = text;
    while (true) {
        size_t nl = rest.find('\n');
        // Lines split on '\n' only; the trim removes the '\r' of CRLF endings.
        std::string_view line = trim(rest.substr(0, nl), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\0'; });
        // The key matches without regard to ASCII case; a line shorter than the key yields a
        // shorter string that cannot equal it.
        if (asciiLower(line.substr(0, key.size())) == key) {
            std::string_view value = trim(line.substr(key.size()), isSpace);
            // The first key line decides: an empty or unusable value means no aliases, and later
            // lines are not looked at.
            if (value.empty()) return {};
            if (value[0] == '@') {
                static constexpr std::string_view module = "shell32.dll,";
                // asciiLower keeps the length, so the position found in the lowered copy holds in
                // value; "@%SystemRoot%\system32\shell32.dll,-21770" gives id "-21770" and the
                // Documents names.
                size_t at = asciiLower(value).rfind(module);
                if (at == std::string::npos) return {};
                std::string_view id = trim(value.substr(at + module.size()), isSpace);
                auto it = knownFolders().find(id);
                if (it == knownFolders().end()) return {};
                return it->second;
            }
            for (char c : value)
                if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return {};
            return {std::string(value)};
        }
        if (nl == std::string_view::npos) return {};
        rest.remove_prefix(nl + 1);
    }
}

void Session::registerDesktopIni(const FileEntry& e) {
    // The length test rejects most names before any folding; only entries of 1 to 4096 bytes, not
    // graded poor and not compressed, are read.
    if (e.Name.size() != 11 || !equalFold(e.Name, "desktop.ini") || e.Dir.empty() || e.Size < 1 || e.Size > 4096 || e.Q == QPoor ||
        e.Comp > 0)
        return;
    Bytes content;
    if (!e.Res.empty()) {
        content.assign(e.Res.begin(), e.Res.begin() + std::min<int64_t>(e.Size, int64_t(e.Res.size())));
    } else if (D && !e.Runs.empty()) {
        // Zero-filled first, so a run with a negative Off still advances got but leaves its share
        // zero, as do bytes the disk does not return.
        content.assign(size_t(e.Size), 0);
        int64_t got = 0;
        for (const qv::Run& r : e.Runs) {
            if (got >= e.Size) break;
            int64_t take = std::min(r.Len, e.Size - got);
            if (take <= 0) continue;
            if (r.Off >= 0) D->ReadAt(std::span<uint8_t>(content).subspan(size_t(got), size_t(take)), r.Off);
            got += take;
        }
    } else {
        return;
    }
    for (const std::string& name : parseDesktopIniAliases(content)) addDirAlias(e.Dir, name);
}

void Session::addDirAlias(const std::string& folder, std::string_view name) {
    name = trim(name, isSpace);
    if (folder.empty() || name.empty()) return;
    std::string_view last = folder;
    // Only the last backslash-separated component is compared, so an alias equal to the folder's
    // own name adds nothing.
    if (size_t p = last.rfind('\\'); p != std::string_view::npos) last.remove_prefix(p + 1);
    if (equalFold(name, last)) return;
    // dirAlias is shared session state, so the lookup and append happen under mu.
    std::unique_lock lk(mu);
    std::vector<std::string>& list = dirAlias[folder];
    // A second alias that differs only in case is dropped.
    for (const std::string& have : list)
        if (equalFold(have, name)) return;
    list.emplace_back(name);
}

}  // namespace qv
