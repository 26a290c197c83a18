// warolin: the program with its windows.
#include <string>
#include <vector>

#include <QApplication>

#include "Application.h"
#include "Look.h"
#include "WindowDialogs.h"
#include "Windows.h"

int main(int argc, char** argv) {
    // Every parameter after the program's name is Warolin's, also those that
    // Qt would take for its own options (-style, -platform, -title, ...):
    // Qt sees the program's name alone, and takes its platform from
    // QT_QPA_PLATFORM.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    warolin::SetUpApplication(app);
    warolin::ApplyLook(app);

    const std::vector<std::string> parameters(argv + 1, argv + argc);
    warolin::MessageBoxDialogs dialogs;
    warolin::Windows windows = warolin::CreateWindows(parameters, dialogs);
    return warolin::RunWindows(windows);
}
