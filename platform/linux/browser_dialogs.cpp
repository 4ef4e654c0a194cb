#include "host/system_dialogs.h"

namespace qv {

// The browser may run anywhere (an SSH tunnel): the page's path field is used.
std::shared_ptr<Dialogs> browserSystemDialogs() { return nullptr; }

}  // namespace qv
