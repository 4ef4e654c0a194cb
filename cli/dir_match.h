// --dir: the folder of the scan results a user names, written with "/" or
// "\", in any case, with or without the partition folder of a whole disk.
#pragma once
#include <string>

#include "engine/session.h"

namespace qv::cli {

// "/Users/me/" and "Users\me" both become "\Users\me"; "/" becomes "".
std::string normalDir(const std::string& dir);
// The catalogue folder dir names. Throws Failure when no folder matches or
// when several do (the message lists them).
std::string resolveDir(Session& s, const std::string& dir);

}  // namespace qv::cli
