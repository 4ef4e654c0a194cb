// The system dialogs of the window: GTK file choosers, the folder chooser that
// will not take the source drive, and the warning message box.
#pragma once
#include <gtk/gtk.h>

#include "host/commands.h"

namespace qv::window {

class GtkDialogs : public Dialogs {
public:
    // The owner is set once the window exists; dialogs before that have none.
    void setOwner(GtkWindow* w) { owner = w; }

    std::string pickFolder(const std::string& title, const std::function<bool(const std::string&)>& refused,
                           const std::string& startFolder, const std::string& warning) override;
    std::string pickImage() override;
    std::string pickSaveImage(const std::string& name) override;
    std::string saveCsv(const std::string& defaultName) override;
    void message(const std::string& text) override;

private:
    GtkWindow* owner = nullptr;
};

}  // namespace qv::window
