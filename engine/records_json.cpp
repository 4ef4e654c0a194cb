/*
 * Turns the engine's records (partitions, recent finds, scan progress, catalogue entries) into
 * JSON, and reads scan options back from it. Entries have two paths: rowJson builds a json object,
 * while appendRowJson writes compact text straight into a caller's buffer through
 * appendJsonString, which escapes by hand. Both the hand-written path and dumpJson put U+FFFD in
 * place of bytes that are not valid UTF-8.
 */
#include "engine/records_json.h"

#include <charconv>
#include <cstdio>

namespace qv {

json toJson(const Part& p) {
    return json{{"index", p.Index}, {"off", p.Off},     {"size", p.Size}, {"fs", p.FS},
                {"label", p.Label}, {"type", p.Type},   {"lost", p.Lost}, {"letter", p.Letter}};
}

json toJson(const RecentFile& r) {
    return json{{"id", r.ID}, {"n", r.Name}, {"d", r.Dir}, {"s", r.Size}, {"c", r.Cat}, {"e", r.Ext}, {"o", r.Src}};
}

json toJson(const Progress& p) {
    json j{{"phase", p.Phase},       {"done", p.Done},   {"total", p.Total}, {"speed", p.Speed},
           {"found", p.Found},       {"delFound", p.DelFound}, {"bad", p.Bad}, {"byCat", p.ByCat},
           {"delByCat", p.DelByCat}};
    // "recentDel" is written only when there are recent finds, so a reader must take a missing key
    // as an empty list.
    if (!p.RecentDel.empty()) {
        json rows = json::array();
        for (const RecentFile& r : p.RecentDel) rows.push_back(toJson(r));
        j["recentDel"] = std::move(rows);
    }
    // ordered_json keeps insertion order, so "elapsed" and "bytes" come after "recentDel" in the
    // text.
    j["elapsed"] = p.Elapsed;
    j["bytes"] = p.Bytes;
    return j;
}

json rowJson(const FileEntry& e, bool sel) {
    json j{{"id", e.ID}, {"n", e.Name}, {"d", e.Dir.str()}, {"s", e.Size}, {"t", e.MTime}, {"c", e.Cat},
           {"e", e.Ext.str()}, {"q", e.Q},    {"x", e.Deleted},   {"o", e.Src}};
    if (!e.Note.empty()) j["note"] = e.Note.str();
    j["sel"] = sel;
    return j;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8Len(std::string_view s, size_t i) {
    auto c = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = c(i);
    // Classifies the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
    // gives 4. A stray continuation byte or 0xF8 and above gives 0. For example, 0xC3 >> 5 is 6,
    // so the length is 2.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((c(i + k) >> 6) != 2) return 0;
    // Lead bytes 0xC0 and 0xC1 could only encode code points below 0x80.
    if (n == 2 && b < 0xC2) return 0;  // overlong
    if (n == 3) {
        unsigned cp = (b & 0x0F) << 12 | (c(i + 1) & 0x3F) << 6 | (c(i + 2) & 0x3F);
        // Refuses overlong three-byte forms and UTF-16 surrogates. For example, ED A0 80 decodes
        // to 0xD800 and is rejected.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    }
    if (n == 4) {
        unsigned cp = (b & 0x07) << 18 | (c(i + 1) & 0x3F) << 12 | (c(i + 2) & 0x3F) << 6 | (c(i + 3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    }
    return n;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    // Plain bytes are ASCII from space through 0x7F, except the quote and the backslash.
    auto plain = [](unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; };
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (plain(b)) {
            // a run of characters that need no escape goes in at once
            size_t j = i + 1;
            while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) j++;
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        if (b < 0x80) {
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            }
            }
            i++;
            continue;
        }
        size_t n = utf8Len(s, i);
        // Only the one bad byte is skipped, so a valid sequence right after it is still kept.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i++;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

void appendRowJson(std::string& out, const FileEntry& e) {
    // Each key text carries its own leading comma, quotes and colon. The value goes in as decimal
    // through to_chars, and 24 bytes hold any int64.
    auto num = [&](std::string_view key, int64_t v) {
        char buf[24];
        out += key;
        out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
    };
    num("{\"id\":", e.ID);
    out += ",\"n\":";
    appendJsonString(out, e.Name);
    out += ",\"d\":";
    appendJsonString(out, e.Dir.str());
    num(",\"s\":", e.Size);
    num(",\"t\":", e.MTime);
    num(",\"c\":", e.Cat);
    out += ",\"e\":";
    appendJsonString(out, e.Ext.str());
    num(",\"q\":", e.Q);
    // Booleans are written as literals, since num only writes numbers.
    out += e.Deleted ? ",\"x\":true" : ",\"x\":false";
    num(",\"o\":", e.Src);
    if (!e.Note.empty()) {
        out += ",\"note\":";
        appendJsonString(out, e.Note.str());
    }
    out += '}';
}

ScanOpts scanOptsFromJson(const nlohmann::json& j) {
    ScanOpts o;
    o.Deep = j.value("deep", false);
    // Elements past the length of Cats are ignored, and non-boolean elements read as false. When
    // "cats" is missing or not an array, Cats keeps its defaults.
    if (auto it = j.find("cats"); it != j.end() && it->is_array())
        for (size_t i = 0; i < o.Cats.size() && i < it->size(); i++) o.Cats[i] = (*it)[i].is_boolean() && (*it)[i].get<bool>();
    o.Physical = j.value("physical", false);
    o.Base = j.value("base", int64_t(0));
    o.Size = j.value("size", int64_t(0));
    o.FreeOnly = j.value("freeOnly", false);
    o.SkipLive = j.value("skipLive", false);
    o.VerifyMax = j.value("verifyMax", 0);
    return o;
}

std::string dumpJson(const json& j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace qv
