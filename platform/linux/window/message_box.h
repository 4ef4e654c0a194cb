// Message boxes with the caption "Quorvex".
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace qv::window {

enum class MsgButtons { Ok, YesNo };

// Shows a warning message box, modal to `owner` when one is given, and
// returns the GTK response (GTK_RESPONSE_YES, GTK_RESPONSE_OK, or a closed box).
int warningBox(GtkWindow* owner, const std::string& text, MsgButtons buttons);

}  // namespace qv::window
