// Records of the selection, the scan summary and the live list of deleted
// files (the operations are Session members, see selection.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/partitions.h"
#include "engine/session.h"

namespace qv {

struct SelTotals {
    int Count = 0;
    int64_t Size = 0;
    bool operator==(const SelTotals&) const = default;
};

struct Summary {
    int Total = 0;
    int Deleted = 0;
    std::array<int, numCats> ByCat{};
    std::array<int, numCats> DelByCat{};
    std::array<int, 4> ByQ{};
    int64_t DelSize = 0;
    std::array<int, numSrc> BySrc{};
    std::vector<Part> Parts;
    std::map<std::string, std::string> Info;
    std::vector<std::string> Log;
    int64_t Bad = 0;
};

struct LiveDelPage {
    int Total = 0;
    std::vector<RecentFile> Rows;
};

}  // namespace qv
