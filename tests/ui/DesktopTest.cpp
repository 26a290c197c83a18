// The windows on a real X display with a window manager, at the screen scale
// the environment gives (QT_SCALE_FACTOR). The window manager's frames and
// sizes in whole device pixels, which a fractional scale rounds, are what
// Qt's offscreen platform does not show; xvfb_desktop.sh runs these tests at
// every scale.
#include <sstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Look.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_info.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

class DesktopTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager (xvfb_desktop.sh)";
        MakeDir("Quelle");
        MakeDir("Ziel");
    }

    /// Waits until the window manager has placed and sized `window` and its
    /// geometry has stood still for a moment.
    static void Settle(QWidget* window) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QRect last;
        int still = 0;
        for (int i = 0; i < 60 && still < 4; ++i) {
            QTest::qWait(50);
            still = window->frameGeometry() == last ? still + 1 : 0;
            last = window->frameGeometry();
        }
    }

    /// Every control of `window` with its rectangle in the window, and the
    /// window's own, for the failure messages.
    static std::string Dump(QWidget* window, QWidget* client) {
        std::ostringstream out;
        const auto line = [&out](const QString& name, const QRect& r) {
            out << "\n  " << name.toStdString() << " " << r.x() << "," << r.y() << " " << r.width()
                << "x" << r.height();
        };
        line(window->objectName(), window->rect());
        for (QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            line(control->objectName(), QRect(control->mapTo(window, QPoint()), control->size()));
        return out.str();
    }

    /// No scroll bar, every control inside the window and inside what the
    /// scroll box shows of its client area, and no caption wider than its room.
    static void ExpectFits(QWidget* window, QScrollArea* scroll) {
        SCOPED_TRACE(window->objectName().toStdString() + " at scale " +
                     qgetenv("QT_SCALE_FACTOR").toStdString() + ", device pixel ratio " +
                     std::to_string(window->devicePixelRatioF()));
        QWidget* client = scroll->widget();
        const std::string dump = Dump(window, client);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << dump;
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << dump;
        for (QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisibleTo(window))
                continue;
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect inWindow(control->mapTo(window, QPoint()), control->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << "outside the window" << dump;
            const QRect shown(control->mapTo(scroll->viewport(), QPoint()), control->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "cut by the scroll box";
            int room = -1;
            if (auto* label = qobject_cast<QLabel*>(control); label && !label->wordWrap())
                room = label->contentsRect().width();
            else if (qobject_cast<QPushButton*>(control) || qobject_cast<QCheckBox*>(control))
                room = CaptionRoom(control);
            if (room >= 0) {
                EXPECT_LE(CaptionWidth(control), room) << "text cut";
            }
        }
    }

    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
};

TEST_F(DesktopTest, EveryWindowFitsAtThisScale) {
    Windows windows = CreateWindows({Path("Quelle"), Path("Ziel")}, dialogs_, fs_);
    TMainForm& main = *windows.MainForm;
    main.ShowCentred();
    Settle(&main);
    ExpectFits(&main, main.Controls().ScrollBox);

    TListenForm& listen = *windows.ListenForm;
    listen.ShowForReading();
    Settle(&listen);
    ExpectFits(&listen, listen.Controls().ScrollBox);
    listen.showNormal();
    Settle(&listen);
    ExpectFits(&listen, listen.Controls().ScrollBox);
    listen.close();

    TAbout& about = *windows.About;
    about.show();
    Settle(&about);
    ExpectFits(&about, about.Controls().ScrollBox);
}

TEST_F(DesktopTest, TheControlListsRestoreToTheirDrawnPlaceAfterAMaximisedClose) {
    Windows windows = CreateWindows({Path("Quelle"), Path("Ziel")}, dialogs_, fs_);
    windows.MainForm->ShowCentred();
    TListenForm& listen = *windows.ListenForm;
    listen.ShowForReading();
    Settle(&listen);
    ASSERT_TRUE(listen.isMaximized());
    listen.showNormal();
    Settle(&listen);
    const QRect drawn = listen.geometry();
    ASSERT_EQ(drawn.size(), QSize(640, 461)) << "restored to the drawn size the first time";

    listen.showMaximized();
    Settle(&listen);
    listen.close();
    QTest::qWait(200);
    listen.ShowForReading();
    Settle(&listen);
    EXPECT_TRUE(listen.isMaximized()) << "shown again as it was closed";
    listen.showNormal();
    Settle(&listen);
    EXPECT_EQ(listen.geometry(), drawn);
}

} // namespace
} // namespace warolin::test
