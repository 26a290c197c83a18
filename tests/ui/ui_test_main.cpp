// Runs the window tests inside one QApplication, on Qt's offscreen platform
// unless the environment chooses another.
#include <gtest/gtest.h>

#include <QApplication>

#include "Look.h"
#include "WindowDialogs.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(warolin::ApplicationTitle));
    warolin::ApplyLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
