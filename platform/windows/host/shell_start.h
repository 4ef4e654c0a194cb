// Opening a file or folder the way the user's desktop would, for the browser
// start and the "show the saved folder" command.
#pragma once
#include <string>

namespace qv::windows {

// Opens path with its default program, started by the desktop's own shell
// (Explorer) so that it runs with the user's ordinary rights even when this
// program runs elevated. False when there is no such shell to ask.
bool openAsDesktopUser(const std::string& path);

// Opens path with ShellExecuteW from this process (with its rights).
bool openHere(const std::string& path);

}  // namespace qv::windows
