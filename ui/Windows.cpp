#include "Windows.h"

namespace warolin {

Windows CreateWindows(const std::vector<std::string>& parameters, WindowDialogs& dialogs,
                      FileSystem& fs) {
    Windows windows;
    windows.MainForm = std::make_unique<TMainForm>(dialogs, fs);
    windows.MainForm->FormCreate(parameters);
    windows.ListenForm = std::make_unique<TListenForm>(*windows.MainForm, dialogs, fs);
    windows.About = std::make_unique<TAbout>(dialogs);
    windows.MainForm->Attach(*windows.ListenForm, *windows.About);
    return windows;
}

} // namespace warolin
