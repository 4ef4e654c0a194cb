// The results list filters, sums and groups along per-entry facts kept beside
// the catalogue, and splits large catalogues between two cores; these check
// both against the entries themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/query.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/sort_key.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;

namespace {

std::vector<int32_t> sortedIds(const Page& p) {
    std::vector<int32_t> out;
    for (const Row& r : p.Rows) out.push_back(r.ID);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A whole scan changes entries after adding them: the recoverability check
// grades some poor, entries on a lost partition become deleted, carved
// duplicates are dropped and the rest renumbered.
TEST(ResultsAfterScan, FiltersAndTreesAgreeWithTheEntries) {
    struct Case {
        const char* image;
        bool deep;
    } cases[] = {{"ntfs.img", false}, {"mbr-lost.img", true}, {"ntfs-reformat.img", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        auto s = std::make_shared<Session>(openFixture(c.image));
        ScanOpts o;
        o.Deep = c.deep;
        ASSERT_FALSE(s->Run(o));
        const int32_t n = int32_t(s->fileCount());
        ASSERT_GT(n, 0);
        int deleted = 0, poor = 0;
        int64_t size = 0, delSize = 0;
        for (int32_t i = 0; i < n; i++) {
            const FileEntry& e = *s->File(i);
            size += e.Size;
            poor += e.Q == QPoor;
            if (e.Deleted) {
                deleted++;
                delSize += e.Size;
            }
        }
        EXPECT_GT(poor + deleted, 0);
        for (int minQ : {0, int(QFair), int(QGood)})
            for (bool delOnly : {false, true}) {
                qv::Query q;
                q.DelOnly = delOnly;
                q.MinQ = minQ;
                q.Limit = 1 << 20;
                std::vector<int32_t> want;
                int64_t wantSize = 0;
                for (int32_t i = 0; i < n; i++) {
                    const FileEntry& e = *s->File(i);
                    if ((delOnly && !e.Deleted) || int(e.Q) < minQ) continue;
                    want.push_back(i);
                    wantSize += e.Size;
                }
                Page p = s->Query(q);
                EXPECT_EQ(sortedIds(p), want) << "deleted only " << delOnly << ", grade " << minQ;
                EXPECT_EQ(p.Size, wantSize);
            }
        std::shared_lock lk(s->mu);
        EXPECT_EQ(s->tree.at("")->count, n);
        EXPECT_EQ(s->tree.at("")->size, size);
        if (deleted > 0) {
            EXPECT_EQ(s->treeDel.at("")->count, deleted);
            EXPECT_EQ(s->treeDel.at("")->size, delSize);
        }
    }
}

// Enough entries that matching runs on two cores: matches on both sides of
// the split, in a matching folder and across the folder/name boundary.
TEST(ResultsAtScale, SplitMatchingFindsEveryEntryOnce) {
    auto s = std::make_unique<Session>(memDisk(Bytes(4096)));
    const int n = 70001;
    for (int i = 0; i < n; i++) {
        FileEntry e;
        e.Name = (i % 7 == 0 ? "Ab" : "n") + std::to_string(i) + (i % 11 == 0 ? "KEY.txt" : ".bin");
        e.Dir = i % 13 == 0 ? "\\KeyFolder" : (i % 5 == 0 ? "\\Set\\ke" : "\\Set");
        e.Size = i;
        e.Deleted = i % 2 == 0;
        s->add(std::move(e));
    }
    s->indexResults();
    struct Case {
        std::string search;
        bool (*want)(int);
    } cases[] = {
        {"key", [](int i) { return i % 11 == 0 || i % 13 == 0; }},
        {"ke\\ab", [](int i) { return i % 5 == 0 && i % 13 != 0 && i % 7 == 0; }},  // "\Set\ke" + "\" + "Ab…"
        {"", [](int) { return true; }},
    };
    for (const Case& c : cases)
        for (bool delOnly : {false, true}) {
            qv::Query q;
            q.Search = c.search;
            q.DelOnly = delOnly;
            q.Sort = "size";
            q.Limit = 1 << 20;
            std::vector<int32_t> want;
            for (int i = 0; i < n; i++)
                if (c.want(i) && (!delOnly || i % 2 == 0)) want.push_back(i);
            Page p = s->Query(q);
            std::vector<int32_t> got;
            for (const Row& r : p.Rows) got.push_back(r.ID);  // sizes are the IDs: ascending
            EXPECT_EQ(got, want) << "'" << c.search << "' deleted only " << delOnly;
            EXPECT_EQ(p.Total, int(want.size()));
            qv::Query sel = q;
            sel.Sort.clear();
            EXPECT_EQ(s->SelectQuery(sel, true).Count, int(want.size()));
            s->ClearSel();
        }
}

// The orders of a finished catalogue against a plain stable sort: numbers
// both within 2^32 of each other and far apart, ties kept in ID order either
// way, and names (non-ASCII ones too) in natural order from their folded form.
TEST(ResultsAtScale, CatalogueOrdersMatchAStableSort) {
    auto s = std::make_unique<Session>(memDisk(Bytes(4096)));
    const char* names[] = {"Ärger 10.txt", "ärger 9.txt", "b.TXT", "B.txt", "Σίσυφος.jpg", "σΊΣΥΦΟΣ.jpg", "img_010", "IMG_9"};
    const int64_t times[] = {-5, 0, int64_t(1) << 40, 7, 0, -5, INT64_MIN / 2, 3};
    const int n = 64;
    for (int i = 0; i < n; i++) {
        FileEntry e;
        e.Name = names[i % 8];
        e.Dir = "\\d";
        e.Size = (i * 37) % 5;
        e.MTime = times[(i * 3) % 8];
        s->add(std::move(e));
    }
    s->indexResults();
    auto value = [&](const std::string& key, int id) -> std::string {
        const FileEntry& e = *s->File(id);
        if (key == "name") return naturalKey(e.Name);
        // numbers as fixed-width text that sorts like the number
        int64_t v = key == "size" ? e.Size : e.MTime;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%020llu", (unsigned long long)(uint64_t(v) ^ (uint64_t(1) << 63)));
        return buf;
    };
    for (std::string key : {"name", "size", "time"})
        for (bool desc : {false, true}) {
            std::vector<int32_t> want(n);
            for (int i = 0; i < n; i++) want[size_t(i)] = i;
            std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
                return desc ? value(key, a) > value(key, b) : value(key, a) < value(key, b);
            });
            qv::Query q;
            q.Sort = key;
            q.Desc = desc;
            q.Limit = n;
            Page p = s->Query(q);
            std::vector<int32_t> got;
            for (const Row& r : p.Rows) got.push_back(r.ID);
            EXPECT_EQ(got, want) << key << (desc ? " descending" : " ascending");
        }
}
