// The application object: its name, the version record's version and
// organisation, the desktop entry, and the program icon in every window.
#include <QApplication>
#include <QIcon>
#include <QImage>

#include "HelpWindow.h"
#include "Look.h"
#include "UiTestSupport.h"
#include "VersionRecord.h"
#include "Windows.h"

namespace warolin::test {
namespace {

/// The icon as a picture of `size` pixels, to compare icons by what they show.
QImage Drawn(const QIcon& icon, int size) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ApplicationTest, TakesItsNamesFromTheVersionRecord) {
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Warolin"));
    EXPECT_EQ(QApplication::applicationVersion(), QString::fromUtf8(version::ProductVersion));
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral("0.9"));
    EXPECT_EQ(QApplication::organizationName(), QString::fromUtf8(version::CompanyName));
    EXPECT_EQ(QApplication::desktopFileName(), QStringLiteral("warolin"));
}

TEST(ApplicationTest, EveryWindowShowsTheProgramIcon) {
    ScriptedDialogs dialogs;
    Windows windows = CreateWindows({}, dialogs);
    const QIcon program = ProgramIcon();
    ASSERT_FALSE(program.isNull());
    const QWidget* shown[] = {windows.MainForm.get(), windows.ListenForm.get(), windows.About.get(),
                              &windows.MainForm->Help()};
    for (const int size : {16, 32, 48}) {
        EXPECT_EQ(Drawn(QApplication::windowIcon(), size), Drawn(program, size)) << size;
        for (const QWidget* window : shown)
            EXPECT_EQ(Drawn(window->windowIcon(), size), Drawn(program, size))
                << window->windowTitle().toStdString() << ", " << size;
    }
    // The 32 x 32 picture is the program's own one, not a scaled larger one.
    EXPECT_EQ(Drawn(program, 32),
              QImage(QStringLiteral(":/warolin-32.png")).convertToFormat(QImage::Format_ARGB32));
}

} // namespace
} // namespace warolin::test
