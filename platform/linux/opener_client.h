// Running the small privileged opener (quorvex-open) through pkexec and taking
// the descriptor it hands back over a socket pair.
#pragma once
#include <string>
#include <vector>

#include "platform/linux/hand_over.h"

namespace qv::opener {

// How to start the opener: {"/usr/bin/pkexec", "<libexec>/quorvex/quorvex-open"},
// or {$QV_OPENER} run as it is when that is set (the tests give a copy of their
// own). Empty when pkexec or the opener is missing.
std::vector<std::string> command();

// Runs command + path with a socket as its standard output and waits for it:
// the descriptor it sends, or why there is none (pkexec's 126 and 127, a
// dismissed or refused password, are Refused).
HandOverResult openForReading(const std::string& path, const std::vector<std::string>& command);

}  // namespace qv::opener
