/*
 * Folds one code point: ASCII capitals shift by 32 directly, and any other code point is
 * binary-searched in the generated table, which must stay ordered by from.
 */
#include "engine/case_fold.h"

#include <algorithm>

namespace qv {

std::span<const CaseFoldPair> caseFoldTable() {
    return {case_fold_detail::kTable, case_fold_detail::kTableSize};
}

char32_t simpleCaseFold(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    std::span<const CaseFoldPair> t = caseFoldTable();
    auto it = std::lower_bound(t.begin(), t.end(), c, [](const CaseFoldPair& p, char32_t v) { return p.from < v; });
    return it != t.end() && it->from == c ? it->to : c;
}

}  // namespace qv
