// Quorvex as one desktop window: a GTK window with a WebKitGTK view of the
// page, the commands bound into the page, and GTK system dialogs.
#pragma once
#include "host/commands.h"

namespace qv::window {

// Connects to the display; false when there is none to reach, and then the
// program serves in browser mode.
bool openDisplay(int* argc, char*** argv);

// Serves the page on 127.0.0.1:port (0 = chosen by the system), shows it in
// the window and runs until the window is closed or SIGINT/SIGTERM arrives.
// Returns the program's exit code.
int run(HostOptions opts, int port);

}  // namespace qv::window
