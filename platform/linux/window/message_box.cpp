#include "platform/linux/window/message_box.h"

namespace qv::window {

int warningBox(GtkWindow* owner, const std::string& text, MsgButtons buttons) {
    GtkButtonsType b = buttons == MsgButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    // "%s": the text is shown as it is, never read as a format.
    GtkWidget* box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_WARNING, b, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Quorvex");
    g_object_ref(box);  // still valid when the window has taken the box down with it
    int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    g_object_unref(box);
    return response;
}

}  // namespace qv::window
