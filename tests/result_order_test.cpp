// The size and grade orders made from the facts, against a plain stable sort:
// value ranges that take one to four radix passes, one too wide to pack
// beside a position, negative and extreme values, and a list long enough to
// be split between two cores. Ties must be marked exactly where neighbours
// are equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/result_order.h"
#include "engine/session.h"

namespace qv {
namespace {

void expectStableOrder(const std::vector<entryFacts>& facts, sortKey k, const char* what) {
    auto value = [&](uint32_t i) { return k == sortKey::q ? int64_t(facts[i].q) : facts[i].size; };
    std::vector<uint32_t> want(facts.size());
    for (uint32_t i = 0; i < want.size(); i++) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return value(a) < value(b); });
    entryOrder o = orderByFacts(facts, k);
    ASSERT_EQ(o.pos, want) << what;
    ASSERT_EQ(o.tie.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) {
        const bool level = i > 0 && value(want[i]) == value(want[i - 1]);
        ASSERT_EQ(bool(o.tie[i]), level) << what << ": tie at " << i;
    }
}

TEST(ResultOrder, FactsOrdersMatchAStableSort) {
    struct range {
        const char* what;
        size_t n;
        int64_t least;
        uint64_t span;  // values in [least, least + span]
    };
    const range cases[] = {
        {"all equal", 300, 42, 0},
        {"one bit", 300, 0, 1},
        {"one pass (12 bits)", 5000, 1000, 4095},
        {"two passes (23 bits)", 20000, 1000, 5000000},
        {"two passes, few values", 20000, -7, 30},
        {"three passes (32 bits)", 20000, INT64_MIN, UINT32_MAX},
        {"four passes (41 bits)", 5000, -1, uint64_t(1) << 40},
        {"too wide to pack with a position", 5000, -3, uint64_t(1) << 62},
        {"split between cores", 70000, 0, 1u << 20},
    };
    std::mt19937_64 rng(9);
    for (const range& c : cases) {
        std::vector<entryFacts> facts(c.n);
        for (entryFacts& f : facts) {
            f.size = int64_t(uint64_t(c.least) + rng() % (c.span + 1));
            f.q = uint8_t(rng() % 4);
        }
        // the ends of the range present, so that its width is the one named
        facts.front().size = c.least;
        facts.back().size = int64_t(uint64_t(c.least) + c.span);
        expectStableOrder(facts, sortKey::size, c.what);
        expectStableOrder(facts, sortKey::q, c.what);
    }
    expectStableOrder({}, sortKey::size, "empty");
}

// Descending walks keep equal entries in ascending order.
TEST(ResultOrder, DescendingWalkKeepsTiesAscending) {
    std::vector<entryFacts> facts(6);
    const int64_t sizes[] = {5, 9, 5, 1, 9, 5};
    for (size_t i = 0; i < facts.size(); i++) facts[i].size = sizes[i];
    std::vector<uint32_t> got;
    walkOrder(orderByFacts(facts, sortKey::size), true, [&](uint32_t p) { got.push_back(p); });
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 4, 0, 2, 5, 3}));
}

}  // namespace
}  // namespace qv
