// warolin: the program with its windows.
#include <string>
#include <vector>

#include <QApplication>

#include "Application.h"
#include "Look.h"
#include "WindowDialogs.h"
#include "Windows.h"

int main(int argc, char** argv) {
    // Qt takes its own options (-platform, -style, ...) out of argv; the
    // rest are Warolin's parameters.
    QApplication app(argc, argv);
    warolin::SetUpApplication(app);
    warolin::ApplyLook(app);

    const std::vector<std::string> parameters(argv + 1, argv + argc);
    warolin::MessageBoxDialogs dialogs;
    warolin::Windows windows = warolin::CreateWindows(parameters, dialogs);
    return warolin::RunWindows(windows);
}
