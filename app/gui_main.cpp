// warolin: the program with its windows.
#include <string>
#include <vector>

#include <QApplication>

#include "Look.h"
#include "WindowDialogs.h"
#include "Windows.h"

int main(int argc, char** argv) {
    // Qt takes its own options (-platform, -style, ...) out of argv; the
    // rest are Warolin's parameters.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(warolin::ApplicationTitle));
    QApplication::setDesktopFileName(QStringLiteral("warolin"));
    QApplication::setWindowIcon(warolin::ProgramIcon());
    warolin::ApplyLook(app);

    const std::vector<std::string> parameters(argv + 1, argv + argc);
    warolin::MessageBoxDialogs dialogs;
    warolin::Windows windows = warolin::CreateWindows(parameters, dialogs);
    windows.MainForm->ShowCentred();
    app.exec();
    // The program ends with status 0 however it ended.
    return 0;
}
