// Recoverability check: does a deleted file still begin the way its format must?
// The check over a scan's catalogue is Session::verify (verify.cpp).
#pragma once
#include <string_view>

#include "engine/bytes.h"

namespace qv {

struct HeadResult {
    bool known = false;  // the extension has a header rule
    bool ok = false;     // head satisfies it
};

// Header test of a content beginning for a lower-case extension.
HeadResult HeadOK(std::string_view ext, ByteView head);

}  // namespace qv
