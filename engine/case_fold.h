#pragma once
// Unicode simple case folding of one code point (one code point to one, as for comparing
// names without regard to case), from a table generated at build time from ICU, so that
// the programs need no ICU at run time.
#include <cstddef>
#include <span>

namespace qv {

struct CaseFoldPair {
    char32_t from;
    char32_t to;
};

// The fold of c; c itself when it has none (also for values beyond U+10FFFF).
char32_t simpleCaseFold(char32_t c);

// Every code point that folds, with its fold, ordered by code point.
std::span<const CaseFoldPair> caseFoldTable();

namespace case_fold_detail {
// Defined in the generated source (cmake/case_fold.cmake).
extern const CaseFoldPair kTable[];
extern const std::size_t kTableSize;
}  // namespace case_fold_detail

}  // namespace qv
