/*
 * Builds the main window first, links the other two to it, and later runs the event loop that
 * drives them.
 */
#include "Windows.h"

#include <QApplication>

#include "Help.h"

namespace warolin {

Windows CreateWindows(const std::vector<std::string>& parameters, WindowDialogs& dialogs,
                      FileSystem& fs) {
    Windows windows;
    windows.MainForm = std::make_unique<TMainForm>(dialogs, fs);
    windows.MainForm->FormCreate(parameters);
    windows.ListenForm = std::make_unique<TListenForm>(*windows.MainForm, dialogs, fs);
    windows.About = std::make_unique<TAbout>(dialogs);
    // Both windows must exist by now; returning the struct moves only the pointers, so references
    // to the windows stay valid.
    windows.MainForm->Attach(*windows.ListenForm, *windows.About);
    return windows;
}

int RunWindows(Windows& windows) {
    windows.MainForm->ShowCentred();
    QApplication::exec();
    EndHelp();
    return windows.MainForm->ExitStatus();
}

} // namespace warolin
