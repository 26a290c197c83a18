// The windows above their design size: the lists take the room, nothing
// overlaps, and the controls on the right and at the bottom stay inside.
#include <set>

#include <QFrame>
#include <QTest>

#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

class GrowthTest : public TempDirTest {
  protected:
    /// Resizes `window` so that its client area is `client`, and waits for
    /// the layout to follow.
    static void Grow(QWidget* window, QSize client) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->resize(client);
        QApplication::processEvents();
    }

    /// The pairs of controls of `area` (frames aside) that overlap.
    static std::set<std::pair<QString, QString>> Overlaps(QWidget* area) {
        QList<QWidget*> controls;
        for (QWidget* child : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!qobject_cast<QFrame*>(child) || child->inherits("QAbstractScrollArea") ||
                child->inherits("QLabel"))
                controls << child;
        std::set<std::pair<QString, QString>> pairs;
        for (int i = 0; i < controls.size(); ++i)
            for (int j = i + 1; j < controls.size(); ++j)
                if (controls[i]->geometry().intersects(controls[j]->geometry()))
                    pairs.emplace(controls[i]->objectName(), controls[j]->objectName());
        return pairs;
    }

    /// No two controls overlap that did not at the design size (where the
    /// drawn layout lets some touch by a pixel).
    static void ExpectNoNewOverlap(QWidget* area,
                                   const std::set<std::pair<QString, QString>>& designed) {
        for (const auto& [first, second] : Overlaps(area))
            EXPECT_TRUE(designed.count({first, second}))
                << first.toStdString() << " overlaps " << second.toStdString();
    }

    /// Every control lies inside `area`.
    static void ExpectInside(QWidget* area) {
        for (QWidget* child : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(area->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " leaves the window";
    }

    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
};

const QSize Screen(1280, 1024);

TEST_F(GrowthTest, TheControlListsTakeTheRoomOfALargeWindow) {
    Windows windows = CreateWindows({}, dialogs_, fs_);
    TListenForm& listen = *windows.ListenForm;
    auto& c = listen.Controls();
    const auto designed = Overlaps(c.ClientArea);
    Grow(&listen, Screen - QSize(8, 50));
    QWidget* area = c.ClientArea;
    ASSERT_EQ(area->size(), c.ScrollBox->viewport()->size()) << "the client area follows";
    const int extraWidth = area->width() - 640;
    const int extraHeight = area->height() - 461;
    ASSERT_GT(extraWidth, 0);
    for (ListBox* list : {c.FVerz1, c.FDateien1, c.ZDateien1})
        EXPECT_EQ(list->width(), 289 + extraWidth) << list->objectName().toStdString();
    // The extra height in the ratio of the drawn heights, 73 : 113 : 113.
    const int grown =
        c.FVerz1->height() - 73 + c.FDateien1->height() - 113 + c.ZDateien1->height() - 113;
    EXPECT_EQ(grown, extraHeight);
    EXPECT_NEAR((c.FVerz1->height() - 73) * 113.0, (c.FDateien1->height() - 113) * 73.0, 113);
    EXPECT_NEAR(c.FDateien1->height(), c.ZDateien1->height(), 1);
    // The command column and the counters keep their distance to the edges.
    EXPECT_EQ(area->width() - (c.Einlesen->x() + c.Einlesen->width()), 640 - 625);
    EXPECT_EQ(area->width() - (c.Bevel1->x() + c.Bevel1->width()), 640 - 633);
    EXPECT_EQ(area->height() - (c.Bevel1->y() + c.Bevel1->height()), 461 - 449);
    EXPECT_EQ(c.MFDateien1->x() - (c.FDateien1->x() + c.FDateien1->width()), 312 - 297);
    EXPECT_EQ(c.MFDateien1->y(), c.FDateien1->y());
    EXPECT_EQ(c.Label10->x() + c.Label10->width(), 294 + extraWidth);
    ExpectNoNewOverlap(area, designed);
    ExpectInside(area);

    // Back at the design size everything is where it was drawn.
    listen.resize(640, 461);
    QApplication::processEvents();
    ASSERT_EQ(area->size(), QSize(640, 461));
    EXPECT_EQ(c.FDateien1->geometry(), QRect(8, 184, 289, 113));
    EXPECT_EQ(c.BitBtn4->geometry(), QRect(544, 200, 81, 73));
    EXPECT_EQ(c.Label22->x() + c.Label22->width(), 502);
}

TEST_F(GrowthTest, TheMainWindowGivesTheRoomToItsDirectoryLists) {
    Windows windows = CreateWindows({}, dialogs_, fs_);
    TMainForm& main = *windows.MainForm;
    auto& c = main.Controls();
    const auto designed = Overlaps(c.ClientArea);
    Grow(&main, Screen - QSize(8, 50));
    QWidget* area = c.ClientArea;
    const int extraWidth = area->width() - 483;
    const int extraHeight = area->height() - 424;
    ASSERT_GT(extraWidth, 0);
    EXPECT_EQ(c.DirectoryListBox1->width() + c.DirectoryListBox2->width(), 2 * 217 + extraWidth);
    EXPECT_NEAR(c.DirectoryListBox1->width(), c.DirectoryListBox2->width(), 1);
    EXPECT_EQ(c.DirectoryListBox1->height(), 145 + extraHeight);
    EXPECT_EQ(c.DirectoryListBox2->height(), 145 + extraHeight);
    // What stands below the lists moves down with them.
    EXPECT_EQ(c.DriveComboBox1->y(), 240 + extraHeight);
    EXPECT_EQ(c.StartBtn->y(), 280 + extraHeight);
    EXPECT_EQ(c.SpinEdit2->y(), 400 + extraHeight);
    EXPECT_EQ(c.Edit1->x() - c.DirectoryListBox2->x(), 336 - 256);
    ExpectNoNewOverlap(area, designed);
    ExpectInside(area);
}

} // namespace
} // namespace warolin::test
