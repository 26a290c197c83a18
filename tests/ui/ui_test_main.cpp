// Runs the window tests inside one QApplication, on Qt's offscreen platform
// unless the environment chooses another.
#include <gtest/gtest.h>

#include <QApplication>

#include "Application.h"
#include "Look.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    warolin::SetUpApplication(app);
    warolin::ApplyLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
