// The system's own file dialogs for a page in browser mode: on a system that
// has them for a browser the program opened itself (Windows), the pick
// commands show them; elsewhere the page's own path field stands in.
#pragma once
#include <memory>

#include "host/commands.h"

namespace qv {

// nullptr where browser mode has no system dialogs (Linux).
std::shared_ptr<Dialogs> browserSystemDialogs();

}  // namespace qv
