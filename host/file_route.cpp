/*
 * Serves a found file's content over HTTP. The content type comes from the extension table, or
 * from sniffing the first bytes when the extension is unlisted. That type is narrowed to a few
 * families, and a restrictive Content-Security-Policy is set. The answer is either the whole
 * content or the asked byte ranges, streamed from the Session through ReadRange into a sink that
 * writes to the connection. Range headers are parsed here and the server's own range list is
 * cleared, so bytes are cut only once.
 */
#include "host/file_route.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <utility>

#include "engine/output/content.h"
#include "host/preview.h"

namespace qv {

namespace {

// Extensions compare exactly, so the caller's extension must match the table's lower-case
// spelling.
struct MimeRow {
    std::string_view ext, type;
};

constexpr std::array<MimeRow, 17> mimeTable = {{
    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},    {"gif", "image/gif"},
    {"bmp", "image/bmp"},   {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},   {"m4v", "video/mp4"},   {"mov", "video/mp4"},    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},   {"m4a", "audio/mp4"},    {"ogg", "audio/ogg"},
    {"svg", "text/plain"},
}};

// More ranges than this in one request are not served piecewise: the whole
// content is answered instead, as a server may do with any Range header.
constexpr size_t maxRanges = 64;

// Bytes read for the type judgement of unlisted content.
constexpr int64_t sniffBytes = 512;

struct Signature {
    std::string_view magic;
    size_t at;
    std::string_view type;
};

// Checked in order and the first match wins; entries with at = 8 match only when the head holds at
// least 8 bytes plus the magic.
constexpr std::array<Signature, 19> signatures = {{
    {"%PDF-", 0, "application/pdf"},
    {"%!PS-Adobe-", 0, "application/postscript"},
    {"\xFE\xFF", 0, "text/plain; charset=utf-16be"},
    {"\xFF\xFE", 0, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", 0, "text/plain; charset=utf-8"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"\x89PNG\r\n\x1A\n", 0, "image/png"},
    {"\xFF\xD8\xFF", 0, "image/jpeg"},
    {"BM", 0, "image/bmp"},
    {std::string_view("\0\0\1\0", 4), 0, "image/x-icon"},
    {"WEBPVP", 8, "image/webp"},
    {"OggS\0", 0, "application/ogg"},
    {"WAVE", 8, "audio/wave"},
    {"AVI ", 8, "video/avi"},
    {"ID3", 0, "audio/mpeg"},
    {"\x1A\x45\xDF\xA3", 0, "video/webm"},
    {"PK\x03\x04", 0, "application/zip"},
    {"\x1F\x8B\x08", 0, "application/x-gzip"},
}};

// A head too short for the magic at that offset never matches; each char is compared as a byte, so
// high bytes in the literals match.
bool has(ByteView b, std::string_view magic, size_t at) {
    if (b.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), b.begin() + std::ptrdiff_t(at),
                      [](char c, uint8_t u) { return uint8_t(c) == u; });
}

// Any byte in these control ranges marks the sniffed head as binary.
bool isBinary(uint8_t c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F); }

// A sink that hands the bytes to the HTTP connection.
class connW : public Sink {
public:
    explicit connW(httplib::DataSink& out) : out(out) {}
    // A failed connection write reports 0 bytes and an error, so ReadRange stops instead of
    // reading on.
    WriteRes Write(ByteView p) override {
        if (!out.write(reinterpret_cast<const char*>(p.data()), p.size())) return WriteRes{0, engErr{"connection closed"}};
        return WriteRes{int64_t(p.size()), std::nullopt};
    }

private:
    httplib::DataSink& out;
};

// Writes content bytes [off, off + len) of e to the connection.
bool sendContent(Session& s, const FileEntry& e, int64_t off, int64_t len, httplib::DataSink& out) {
    // Succeeds only when no error occurred and exactly len bytes reached the connection; a short
    // read also counts as failure and ends the provider.
    connW w(out);
    ReadOut r = ReadRange(s, e, w, off, len);
    return !r.err && r.n == len;
}

// Bounds are inclusive: {0, 99} of 1000 bytes gives "bytes 0-99/1000".
std::string contentRange(const ByteRange& r, int64_t total) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(total);
}

// The multipart/byteranges body as pieces: fixed texts between ranges of content.
struct Piece {
    std::string text;  // sent as it is when range is empty
    std::optional<ByteRange> range;
    // A content piece's size counts both ends: {10, 19} is 10 bytes.
    int64_t size() const { return range ? range->last - range->first + 1 : int64_t(text.size()); }
};

// Per range: a boundary header, the content, then CRLF; the closing boundary follows the last
// range.
std::vector<Piece> multipartPieces(const std::vector<ByteRange>& ranges, int64_t total, std::string_view type,
                                   const std::string& boundary) {
    std::vector<Piece> pieces;
    for (const ByteRange& r : ranges) {
        pieces.push_back(Piece{"--" + boundary + "\r\nContent-Type: " + std::string(type) +
                                   "\r\nContent-Range: " + contentRange(r, total) + "\r\n\r\n",
                               std::nullopt});
        pieces.push_back(Piece{"", r});
        pieces.push_back(Piece{"\r\n", std::nullopt});
    }
    pieces.push_back(Piece{"--" + boundary + "--\r\n", std::nullopt});
    return pieces;
}

// Sends the pieces from byte off of the body on.
bool sendPieces(Session& s, const FileEntry& e, const std::vector<Piece>& pieces, int64_t off,
                httplib::DataSink& out) {
    // Sends everything from off to the end in one call, ignoring the length the provider asked
    // for. With piece sizes 80, 100, 2 and off 130, the first piece is skipped, the second starts
    // 50 bytes in (from = 50, 50 bytes), and the third goes whole.
    int64_t at = 0;
    for (const Piece& p : pieces) {
        int64_t n = p.size();
        if (at + n > off) {
            int64_t from = std::max<int64_t>(0, off - at);
            bool ok = p.range ? sendContent(s, e, p.range->first + from, n - from, out)
                              : out.write(p.text.data() + from, size_t(n - from));
            if (!ok) return false;
        }
        at += n;
    }
    return true;
}

// Sixteen hex digits from std::random_device follow a fixed prefix, so each multipart answer gets
// its own boundary.
std::string newBoundary() {
    static const char digits[] = "0123456789abcdef";
    std::string b = "quorvex-range-";
    std::random_device rd;
    for (int i = 0; i < 16; i++) b += digits[rd() % 16];
    return b;
}

// One part of a Range header ("a-b", "a-" or "-n") against total bytes.
// false: malformed; otherwise r is set when the part is satisfiable.
bool parseSpec(std::string_view spec, int64_t total, std::optional<ByteRange>& r) {
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
    // A part without a dash is malformed; a number must be non-negative, fully consumed and free
    // of signs or junk.
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return false;
    auto number = [](std::string_view t, int64_t& v) {
        if (t.empty()) return false;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        return ec == std::errc() && p == t.data() + t.size() && v >= 0;
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    int64_t first = 0, last = 0;
    // With total 1000, "-100" gives {900, 999} and "-5000" gives {0, 999}; "-0", or any suffix on
    // empty content, is well formed but sets no range.
    if (a.empty()) {  // suffix: the last n bytes
        if (!number(b, last)) return false;
        if (last > 0 && total > 0) r = ByteRange{std::max<int64_t>(0, total - last), total - 1};
        return true;
    }
    if (!number(a, first)) return false;
    // With total 1000, "500-" gives {500, 999} and "500-2000" is clipped to {500, 999};
    // "1000-1100" starts past the end, so it is well formed but unsatisfiable.
    if (b.empty()) last = total - 1;
    else if (!number(b, last) || last < first) return false;
    if (first < total) r = ByteRange{first, std::min(last, total - 1)};
    return true;
}

// Empty content is answered directly with an empty body. Otherwise a provider streams it: s is
// held by shared_ptr for the provider's life, while e is taken by reference and must stay valid
// until the body is sent.
void answerWhole(const std::shared_ptr<Session>& s, const FileEntry& e, int64_t total, const std::string& type,
                 httplib::Response& res) {
    res.status = 200;
    if (total == 0) {
        res.set_content("", type.c_str());
        return;
    }
    res.set_content_provider(size_t(total), type.c_str(), [s, &e](size_t off, size_t len, httplib::DataSink& out) {
        return sendContent(*s, e, int64_t(off), int64_t(len), out);
    });
}

void answerRanges(const std::shared_ptr<Session>& s, const FileEntry& e, int64_t total, const std::string& type,
                  const std::vector<ByteRange>& ranges, httplib::Response& res) {
    // An empty list means every part was unsatisfiable, so the answer is 416 with the total
    // length.
    if (ranges.empty()) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        res.set_content("", "text/plain");
        return;
    }
    res.status = 206;
    // A single range is a plain 206 body whose provider offsets count from r.first.
    if (ranges.size() == 1) {
        ByteRange r = ranges[0];
        res.set_header("Content-Range", contentRange(r, total));
        res.set_content_provider(size_t(r.last - r.first + 1), type.c_str(),
                                 [s, &e, r](size_t off, size_t len, httplib::DataSink& out) {
                                     return sendContent(*s, e, r.first + int64_t(off), int64_t(len), out);
                                 });
        return;
    }
    // The body length is summed from the pieces so it is known before streaming; the pieces are
    // shared so every copy of the provider sees one list.
    std::string boundary = newBoundary();
    auto pieces = std::make_shared<std::vector<Piece>>(multipartPieces(ranges, total, type, boundary));
    int64_t length = 0;
    for (const Piece& p : *pieces) length += p.size();
    res.set_content_provider(size_t(length), ("multipart/byteranges; boundary=" + boundary).c_str(),
                             [s, &e, pieces](size_t off, size_t, httplib::DataSink& out) {
                                 return sendPieces(*s, e, *pieces, int64_t(off), out);
                             });
}

}  // namespace

// An empty view for unlisted extensions makes serveFile sniff instead.
std::string_view mimeOf(std::string_view ext) {
    for (const MimeRow& m : mimeTable)
        if (m.ext == ext) return m.type;
    return {};
}

// Tries the signatures first, then the RIFF/WEBP and ftyp checks, then scans for binary bytes; an
// empty head has none, so it reads as UTF-8 text.
std::string sniffType(ByteView head) {
    for (const Signature& sig : signatures)
        if (has(head, sig.magic, sig.at)) return std::string(sig.type);
    if (has(head, "RIFF", 0) && has(head, "WEBP", 8)) return "image/webp";
    if (has(head, "ftyp", 4)) return "video/mp4";
    // Markup (HTML, XML, SVG) is text like any other: served as its own type
    // it would run its script on the page's origin.
    for (uint8_t c : head)
        if (isBinary(c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

// Anything naming xml or html, or outside image, audio, video, text/plain and PDF, becomes
// octet-stream: "image/svg+xml" does, "text/plain; charset=utf-16le" stays.
std::string servedType(std::string_view type) {
    auto is = [&](std::string_view prefix) { return type.substr(0, prefix.size()) == prefix; };
    const bool markup = type.find("xml") != std::string_view::npos || type.find("html") != std::string_view::npos;
    if (!markup && (is("image/") || is("audio/") || is("video/") || is("text/plain") || type == "application/pdf"))
        return std::string(type);
    return "application/octet-stream";
}

// PDF gets a sandbox allowing scripts and same origin; every other type gets a sandbox with
// default-src 'none'.
std::string_view foundFilePolicy(std::string_view servedType) {
    if (servedType == "application/pdf") return "sandbox allow-scripts allow-same-origin";
    return "sandbox; default-src 'none'";
}

// nullopt for another unit, a malformed part, or more than maxRanges parts, and the caller then
// sends the whole content. Unsatisfiable parts are skipped: "bytes=0-9,2000-" on 1000 bytes gives
// {0, 9}.
std::optional<std::vector<ByteRange>> parseRanges(std::string_view header, int64_t total) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit)) return std::nullopt;
    header.remove_prefix(unit.size());
    std::vector<ByteRange> out;
    size_t parts = 0;
    while (true) {
        size_t comma = header.find(',');
        std::optional<ByteRange> r;
        // Counting comes before parsing, so the 65th part fails even when well formed.
        if (++parts > maxRanges || !parseSpec(header.substr(0, comma), total, r)) return std::nullopt;
        if (r) out.push_back(*r);
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return out;
}

void serveFile(const std::shared_ptr<Session>& s, const FileEntry& e, const httplib::Request& req,
               httplib::Response& res) {
    // Every range and the whole answer are measured against this length, which ContentLen derives
    // with maxViewBytes passed.
    int64_t total = ContentLen(e, maxViewBytes);
    std::string type(mimeOf(e.Ext.str()));
    if (type.empty()) {
        bytesW head;
        // Sniffing reads at most 512 bytes; shorter content gives a shorter head.
        ReadRange(*s, e, head, 0, std::min(total, sniffBytes));
        type = sniffType(head.b);
    }
    // Listed and sniffed types both pass through servedType.
    type = servedType(type);
    res.headers.erase("Content-Security-Policy");  // the route's default, for answers without a file
    res.set_header("Content-Security-Policy", std::string(foundFilePolicy(type)));
    res.set_header("Cache-Control", "no-store");
    res.set_header("Accept-Ranges", "bytes");
    std::optional<std::vector<ByteRange>> ranges;
    if (req.has_header("Range")) ranges = parseRanges(req.get_header_value("Range"), total);
    // The ranges are answered here, reading only the asked bytes; the server's
    // own range step would cut the answer again (and mislabels multipart totals
    // of streamed bodies), so it must not see them. The request object is the
    // server's own, non-const one.
    const_cast<httplib::Request&>(req).ranges.clear();
    // No Range header, or one that parses to nullopt, is answered with the whole content.
    if (ranges) answerRanges(s, e, total, type, *ranges, res);
    else answerWhole(s, e, total, type, res);
}

}  // namespace qv
