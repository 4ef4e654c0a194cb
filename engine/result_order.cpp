#include "engine/result_order.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/session.h"
#include "engine/sort_key.h"
#include "engine/two_cores.h"

namespace qv {

namespace {

// One element being sorted: an 8-byte slice of its key and its position.
struct keyed {
    uint64_t k;
    uint32_t pos;
};

// Stable LSD radix sort by k, a byte at a time; bytes that are the same in
// every element cost one counting pass and no move.
void radixSort(std::vector<keyed>& a, std::vector<keyed>& tmp) {
    tmp.resize(a.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<size_t, 257> count{};
        for (const keyed& x : a) count[((x.k >> shift) & 0xFF) + 1]++;
        if (std::find(count.begin() + 1, count.end(), a.size()) != count.end()) continue;
        for (int b = 0; b < 256; b++) count[size_t(b) + 1] += count[size_t(b)];
        for (const keyed& x : a) tmp[count[(x.k >> shift) & 0xFF]++] = x;
        a.swap(tmp);
    }
}

// Numbers, ranks and 8-byte key slices all sort as unsigned 64-bit values.
entryOrder orderByNumber(std::vector<keyed> a) {
    std::vector<keyed> tmp;
    radixSort(a, tmp);
    entryOrder o;
    o.pos.resize(a.size());
    o.tie.resize(a.size());
    for (size_t i = 0; i < a.size(); i++) {
        o.pos[i] = a[i].pos;
        o.tie[i] = i > 0 && a[i].k == a[i - 1].k;
    }
    return o;
}

uint64_t signedKey(int64_t v) { return uint64_t(v) ^ (uint64_t(1) << 63); }

// Stable LSD radix sort of n keys by their distance from least, which with
// a position fits one 64-bit word: as few passes as the range needs (at most 12 bits a
// pass, the digits evenly wide), and the last pass writing the order and its
// ties straight away (elements of one bucket arrive in key order, so a tie is
// a key equal to the one its bucket received before it). Between passes
// (key << posBits | position) words. A long list is done in halves on two cores:
// in every bucket the first half's elements go before the second's, which
// keeps the sort stable.
class rangeSort {
public:
    rangeSort(size_t n, int bits) : n(n), posBits(std::max(1, int(std::bit_width(n - 1)))) {
        constexpr int widest = 12;
        constexpr size_t alone = 1 << 16;  // shorter lists are not worth a thread
        passes = std::max(1, (bits + widest - 1) / widest);
        digit = (bits + passes - 1) / passes;
        buckets = size_t(1) << digit;
        mask = buckets - 1;
        halves = n >= alone ? 2 : 1;
        mid = halves == 2 ? n / 2 : n;
    }

    template <typename Key>
    entryOrder run(Key key, uint64_t least) {
        auto dist = [&](size_t i) { return key(i) - least; };
        entryOrder o;
        o.pos.resize(n);
        tieWords.assign((n + 63) / 64, 0);
        both([&](int h) { count(h, [&](size_t i) { return dist(i); }); });
        starts();
        if (passes == 1) {
            both([&](int h) { place(o, h, [&](size_t i) { return dist(i) << posBits | i; }); });
        } else {
            std::vector<uint64_t> a(n), b;
            both([&](int h) { scatter(a, h, 0, [&](size_t i) { return dist(i) << posBits | i; }); });
            for (int p = 1; p < passes; p++) {
                both([&](int h) { count(h, [&](size_t i) { return a[i] >> (posBits + p * digit); }); });
                starts();
                if (p == passes - 1) {
                    both([&](int h) { place(o, h, [&](size_t i) { return a[i]; }); });
                    break;
                }
                b.resize(n);
                both([&](int h) { scatter(b, h, p, [&](size_t i) { return a[i]; }); });
                a.swap(b);
            }
        }
        joinTies();
        o.tie.resize(n);
        for (size_t w = 0; w < tieWords.size(); w++)
            for (uint64_t bits = tieWords[w]; bits; bits &= bits - 1) o.tie[w * 64 + size_t(std::countr_zero(bits))] = true;
        return o;
    }

private:
    size_t n, mid, buckets = 1;
    int posBits;
    int passes = 1, digit = 0, halves = 1;
    uint64_t mask = 0;
    std::array<std::vector<size_t>, 2> cnt, at;  // per half: counts of the digit, then where its next goes
    std::array<std::vector<uint64_t>, 2> firstKey, lastKey;
    std::array<std::vector<size_t>, 2> firstAt;  // per half and bucket: where its first element went, n for none
    // Ties as bits, set atomically: the halves write side by side in every
    // bucket, and so into the same words.
    std::vector<uint64_t> tieWords;
    void setTie(size_t j) { std::atomic_ref(tieWords[j / 64]).fetch_or(uint64_t(1) << (j % 64), std::memory_order_relaxed); }

    size_t from(int h) const { return h == 0 ? 0 : mid; }
    size_t to(int h) const { return h == 0 ? mid : n; }

    template <typename F>
    void both(F&& f) {
        if (halves == 1) return f(0);
        onTwoCores([&] { f(0); }, [&] { f(1); });
    }

    // Counts half h's digits (digitOf(i) already shifted down).
    template <typename Digit>
    void count(int h, Digit digitOf) {
        cnt[size_t(h)].assign(buckets, 0);
        size_t* c = cnt[size_t(h)].data();
        for (size_t i = from(h); i < to(h); i++) c[digitOf(i) & mask]++;
    }
    // Where each half's elements of each bucket begin, once all are counted.
    void starts() {
        for (int h = 0; h < halves; h++) at[size_t(h)].resize(buckets);
        size_t sum = 0;
        for (size_t d = 0; d < buckets; d++)
            for (int h = 0; h < halves; h++) {
                at[size_t(h)][d] = sum;
                sum += cnt[size_t(h)][d];
            }
    }

    template <typename Word>
    void scatter(std::vector<uint64_t>& out, int h, int p, Word word) {
        size_t* next = at[size_t(h)].data();
        const int shift = posBits + p * digit;
        for (size_t i = from(h); i < to(h); i++) {
            const uint64_t x = word(i);
            out[next[(x >> shift) & mask]++] = x;
        }
    }

    template <typename Word>
    void place(entryOrder& o, int h, Word word) {
        const size_t hh = size_t(h);
        firstKey[hh].assign(buckets, 0);
        lastKey[hh].assign(buckets, 0);
        firstAt[hh].assign(buckets, n);
        size_t* next = at[hh].data();
        const int shift = posBits + (passes - 1) * digit;
        const uint64_t posMask = (uint64_t(1) << posBits) - 1;
        for (size_t i = from(h); i < to(h); i++) {
            const uint64_t x = word(i);
            const uint64_t k = x >> posBits;
            const size_t d = size_t(x >> shift) & mask;
            const size_t j = next[d]++;
            o.pos[j] = uint32_t(x & posMask);
            if (firstAt[hh][d] == n) {
                firstAt[hh][d] = j;
                firstKey[hh][d] = k;
            } else if (lastKey[hh][d] == k) {
                setTie(j);
            }
            lastKey[hh][d] = k;
        }
    }

    // The second half's first element of a bucket follows the first half's last.
    void joinTies() {
        if (halves == 1) return;
        for (size_t d = 0; d < buckets; d++)
            if (firstAt[0][d] != n && firstAt[1][d] != n && lastKey[0][d] == firstKey[1][d]) setTie(firstAt[1][d]);
    }
};

// Values whose distance from the least fits one word beside a position
// (sizes, times, grades: nearly always) are sorted by that distance; others
// as full 64-bit keys. key(i) gives value i as an unsigned number.
template <typename Key>
entryOrder orderByKeys(size_t n, Key key) {
    if (n == 0) return {};
    uint64_t least = key(0), most = least;
    for (size_t i = 1; i < n; i++) {
        const uint64_t k = key(i);
        least = std::min(least, k);
        most = std::max(most, k);
    }
    const uint64_t range = most - least;
    if (n >> 32 != 0 || std::bit_width(range) + std::max(1, int(std::bit_width(n - 1))) > 64) {
        std::vector<keyed> a(n);
        for (size_t i = 0; i < n; i++) a[i] = {key(i), uint32_t(i)};
        return orderByNumber(std::move(a));
    }
    return rangeSort(n, std::bit_width(range)).run(key, least);
}

entryOrder orderByValues(const std::vector<uint64_t>& v) {
    return orderByKeys(v.size(), [&](size_t i) { return v[i]; });
}

// Distinct texts (folders, extensions) are few and shared by many entries:
// each buffer is ranked once, byte for byte, and entries sort by rank.
template <typename Text>
entryOrder orderByText(const std::vector<FileEntry*>& list, Text text) {
    std::unordered_map<const std::string*, uint32_t> slot;
    std::vector<const std::string*> texts;
    std::vector<uint32_t> slotOf(list.size());
    const std::string* last = nullptr;
    uint32_t lastSlot = 0;
    for (size_t i = 0; i < list.size(); i++) {
        const std::string* t = &text(*list[i]);
        if (t != last) {
            auto [it, fresh] = slot.try_emplace(t, uint32_t(texts.size()));
            if (fresh) texts.push_back(t);
            last = t;
            lastSlot = it->second;
        }
        slotOf[i] = lastSlot;
    }
    std::vector<uint32_t> bySlot(texts.size());
    for (uint32_t i = 0; i < bySlot.size(); i++) bySlot[i] = i;
    std::sort(bySlot.begin(), bySlot.end(), [&](uint32_t a, uint32_t b) { return *texts[a] < *texts[b]; });
    std::vector<uint64_t> rank(texts.size());
    for (size_t r = 0, at = 0; r < bySlot.size(); r++) {
        if (r > 0 && *texts[bySlot[r]] != *texts[bySlot[r - 1]]) at = r;  // equal texts in other buffers rank alike
        rank[bySlot[r]] = at;
    }
    std::vector<uint64_t> v(list.size());
    for (size_t i = 0; i < list.size(); i++) v[i] = rank[slotOf[i]];
    return orderByValues(v);
}

// Natural-order keys of every name, one buffer for all.
struct keyArena {
    std::string bytes;
    std::vector<size_t> end;  // end[i]: where key i ends (key i starts at end[i - 1])

    std::string_view key(uint32_t i) const {
        size_t from = i ? end[i - 1] : 0;
        return std::string_view(bytes).substr(from, end[i] - from);
    }
    // Bytes [off, off + 8) of key i as a big-endian number, zero-padded.
    uint64_t word(uint32_t i, size_t off) const {
        std::string_view k = key(i);
        uint64_t w = 0;
        for (size_t b = off; b < off + 8; b++) w = w << 8 | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0);
        return w;
    }
};

// Sorts the positions in ids[0, n) by their keys from byte off on (equal up
// to off), stably, marking ties at out[0, n). Large ranges go by radix sort
// on the next 8 bytes, then each run of equal bytes goes one level deeper.
void sortNames(const keyArena& ka, uint32_t* ids, size_t n, size_t off, std::vector<bool>& tie, size_t at,
               std::vector<keyed>& a, std::vector<keyed>& tmp) {
    constexpr size_t small = 48;
    if (n < 2) return;
    if (n < small) {
        auto rest = [&](uint32_t i) {
            std::string_view k = ka.key(i);
            return k.substr(std::min(off, k.size()));
        };
        std::sort(ids, ids + n, [&](uint32_t x, uint32_t y) {
            int c = rest(x).compare(rest(y));
            return c != 0 ? c < 0 : x < y;
        });
        for (size_t i = 1; i < n; i++) tie[at + i] = rest(ids[i]) == rest(ids[i - 1]);
        return;
    }
    a.resize(n);
    for (size_t i = 0; i < n; i++) a[i] = {ka.word(ids[i], off), ids[i]};
    radixSort(a, tmp);
    for (size_t i = 0; i < n; i++) ids[i] = a[i].pos;
    // runs of equal words, found before a and tmp are reused by the deeper levels
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && a[j].k == a[i].k) j++;
        if (j - i > 1) {
            if ((a[i].k & 0xFF) == 0) {
                // the keys end inside these bytes, all at the same place: level
                for (size_t t = i + 1; t < j; t++) tie[at + t] = true;
            } else {
                runs.push_back({i, j - i});
            }
        }
        i = j;
    }
    for (auto [from, len] : runs) sortNames(ka, ids + from, len, off + 8, tie, at + from, a, tmp);
}

// key(out, i) appends the natural key of name i.
template <typename Key>
entryOrder orderByName(size_t n, size_t guess, Key key) {
    keyArena ka;
    ka.end.resize(n);
    ka.bytes.reserve(guess + guess / 8);
    for (size_t i = 0; i < n; i++) {
        key(ka.bytes, i);
        ka.end[i] = ka.bytes.size();
    }
    entryOrder o;
    o.pos.resize(n);
    o.tie.resize(n);
    for (size_t i = 0; i < n; i++) o.pos[i] = uint32_t(i);
    std::vector<keyed> a, tmp;
    sortNames(ka, o.pos.data(), o.pos.size(), 0, o.tie, 0, a, tmp);
    return o;
}

entryOrder orderByName(const std::vector<FileEntry*>& list) {
    size_t guess = 0;
    for (size_t i = 0; i < list.size() && i < 1024; i++) guess += list[i]->Name.size() + 4;
    if (list.size() > 1024) guess = guess / 1024 * list.size();
    return orderByName(list.size(), guess, [&](std::string& out, size_t i) { appendNaturalKey(out, list[i]->Name); });
}

template <typename Get>
entryOrder orderByValue(const std::vector<FileEntry*>& list, Get get) {
    std::vector<uint64_t> v(list.size());
    for (size_t i = 0; i < list.size(); i++) v[i] = signedKey(int64_t(get(*list[i])));
    return orderByValues(v);
}

}  // namespace

sortKey sortKeyOf(std::string_view s) {
    if (s == "dir") return sortKey::dir;
    if (s == "ext") return sortKey::ext;
    if (s == "size") return sortKey::size;
    if (s == "time") return sortKey::time;
    if (s == "q") return sortKey::q;
    return sortKey::name;
}

entryOrder orderByFoldedNames(const foldedNames& names) {
    size_t n = names.end.size();
    return orderByName(n, names.bytes.size() + n * 4, [&](std::string& out, size_t i) { appendFoldedNaturalKey(out, names.at(i)); });
}

entryOrder orderByFacts(const std::vector<entryFacts>& facts, sortKey k) {
    // keys read from the facts as they are needed: no copy of them all
    if (k == sortKey::q) return orderByKeys(facts.size(), [&](size_t i) { return signedKey(facts[i].q); });
    return orderByKeys(facts.size(), [&](size_t i) { return signedKey(facts[i].size); });
}

entryOrder orderBy(const std::vector<FileEntry*>& list, sortKey k) {
    switch (k) {
    case sortKey::size: return orderByValue(list, [](const FileEntry& e) { return e.Size; });
    case sortKey::time: return orderByValue(list, [](const FileEntry& e) { return e.MTime; });
    case sortKey::q: return orderByValue(list, [](const FileEntry& e) { return e.Q; });
    case sortKey::dir: return orderByText(list, [](const FileEntry& e) -> const std::string& { return e.Dir.str(); });
    case sortKey::ext: return orderByText(list, [](const FileEntry& e) -> const std::string& { return e.Ext.str(); });
    case sortKey::name: break;
    }
    return orderByName(list);
}

}  // namespace qv
