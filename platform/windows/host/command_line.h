// A Windows command line is one string; each program splits it again the way
// CommandLineToArgvW does. Arguments are quoted so that they come back as given.
#pragma once
#include <string>

namespace qv::windows {

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
std::wstring quotedArgument(const std::wstring& a);

}  // namespace qv::windows
