/*
 * GTK versions of the window's dialogs: open and save file choosers, a folder chooser and a
 * warning box. Each chooser comes from newChooser and is owned by a DialogHolder for one
 * gtk_dialog_run, a nested main loop that blocks until the user answers. Its path is read with
 * takeFilename before the holder destroys the widget. pickFolder also hangs a FolderCheck on the
 * chooser's signals, which keeps OK off and swaps the title for the warning while the folder under
 * the cursor is refused.
 */
#include "platform/linux/window/gtk_dialogs.h"

#include <memory>

#include "engine/lang/lang.h"
#include "host/dialog_rules.h"
#include "platform/linux/window/message_box.h"

namespace qv::window {
namespace {

// Owns a dialog widget for the length of one question. The extra reference
// keeps the widget valid when the window takes the dialog down with it.
struct DialogHolder {
    explicit DialogHolder(GtkWidget* w) : w(w) {
        g_object_ref(w);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    }
    ~DialogHolder() {
        gtk_widget_destroy(w);
        g_object_unref(w);
    }
    // Not copyable: two holders would destroy and unref the same widget twice.
    DialogHolder(const DialogHolder&) = delete;
    DialogHolder& operator=(const DialogHolder&) = delete;
    GtkWidget* w;
};

// Copies GLib's string and frees it; "" when nothing is chosen.
std::string takeFilename(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (!name) return "";
    std::string out = name;
    g_free(name);
    return out;
}

GtkWidget* newChooser(GtkWindow* owner, const std::string& title, GtkFileChooserAction action) {
    // Save for save choosers, Select for folders, Open otherwise.
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) accept = "_Select";
    GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), owner, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                               GTK_RESPONSE_ACCEPT, nullptr);
    // Enter accepts. Local-only keeps choices to paths that get_filename can return.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
    return d;
}

// One GTK filter per parsed filter; each pattern goes through caseBlindGlob before GTK sees it.
void addFilters(GtkFileChooser* chooser, const std::string& text) {
    for (const FileFilter& f : parseFilters(text)) {
        GtkFileFilter* g = gtk_file_filter_new();
        gtk_file_filter_set_name(g, f.label.c_str());
        for (const std::string& p : f.patterns) gtk_file_filter_add_pattern(g, caseBlindGlob(p).c_str());
        gtk_file_chooser_add_filter(chooser, g);  // the chooser takes the floating reference
    }
}

// Runs a file chooser; the chosen path, "" when cancelled.
std::string fileDialog(GtkWindow* owner, const std::string& title, const std::string& filter,
                       const std::string& initialName, bool save) {
    DialogHolder d(newChooser(owner, title, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN));
    GtkFileChooser* c = GTK_FILE_CHOOSER(d.w);
    addFilters(c, filter);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
        if (!initialName.empty()) gtk_file_chooser_set_current_name(c, initialName.c_str());
    }
    // Cancel, closing the dialog or any other answer but accept all yield "".
    if (gtk_dialog_run(GTK_DIALOG(d.w)) != GTK_RESPONSE_ACCEPT) return "";
    return takeFilename(c);
}

// State of one folder chooser, read by its signal handler.
struct FolderCheck {
    GtkWidget* dialog;
    // Points at the caller's function, which lives only while pickFolder runs.
    const std::function<bool(const std::string&)>* refused;
    std::string title;
    std::string warning;
};

// OK is only sensitive while the folder under the cursor may be taken, and the
// dialog's title turns into the warning while it may not.
void onFolderChanged(GtkFileChooser* chooser, gpointer data) {
    auto* check = static_cast<FolderCheck*>(data);
    bool allowed = folderAllowed(takeFilename(chooser), *check->refused);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(check->dialog), GTK_RESPONSE_ACCEPT, allowed);
    gtk_window_set_title(GTK_WINDOW(check->dialog), folderPrompt(allowed, check->title, check->warning).c_str());
}

}  // namespace

std::string GtkDialogs::pickFolder(const std::string& title, const std::function<bool(const std::string&)>& refused,
                                   const std::string& startFolder, const std::string& warning) {
    DialogHolder d(newChooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER));
    GtkFileChooser* c = GTK_FILE_CHOOSER(d.w);
    gtk_file_chooser_set_create_folders(c, FALSE);
    // Heap-held so its address stays fixed for the signal handlers.
    auto check = std::make_unique<FolderCheck>(FolderCheck{d.w, &refused, title, warning});
    g_signal_connect(c, "selection-changed", G_CALLBACK(onFolderChanged), check.get());
    // Both signals are needed: moving into a folder with nothing selected changes only the current
    // folder.
    g_signal_connect(c, "current-folder-changed", G_CALLBACK(onFolderChanged), check.get());
    // Set after the handlers are connected, so the starting folder gets the same check as any
    // other.
    if (!startFolder.empty()) gtk_file_chooser_set_current_folder(c, startFolder.c_str());
    int response = gtk_dialog_run(GTK_DIALOG(d.w));
    // Disconnected before check is freed and the holder destroys the widget, so no handler runs
    // with a dangling check.
    g_signal_handlers_disconnect_by_data(c, check.get());
    if (response != GTK_RESPONSE_ACCEPT) return "";
    return takeFilename(c);
}

std::string GtkDialogs::pickImage() { return fileDialog(owner, L("디스크 이미지 열기"), imageOpenFilter(), "", false); }

std::string GtkDialogs::pickSaveImage(const std::string& name) {
    return fileDialog(owner, L("이미지 파일 저장 위치"), imageSaveFilter(), name, true);
}

std::string GtkDialogs::saveCsv(const std::string& defaultName) {
    return fileDialog(owner, L("파일 목록 저장"), csvFilter(), defaultName, true);
}

// Only OK is offered, so the response is not needed.
void GtkDialogs::message(const std::string& text) { warningBox(owner, text, MsgButtons::Ok); }

}  // namespace qv::window
