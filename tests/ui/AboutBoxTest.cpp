// The About box: its texts, its one button, and the keys that close it or
// do not.
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "info.h"
#include "ui_info.h"

namespace warolin::test {
namespace {

// Drives one TAbout through modal showings and checks its look, focus, keys, position and result.
// A test hands OpenAnd a callback, which a timer runs inside the event loop that exec() starts;
// the callback acts on the box through Controls() and has to close it. A second timer ends a
// showing that nothing closed, so a failing test ends instead of hanging. Googletest builds a new
// fixture for each test, while several OpenAnd calls in one test share the same box and its state.
class AboutBoxTest : public ::testing::Test {
  protected:
    /// Opens the box modally, runs `whileOpen` inside it, and gives the
    /// result the box closed with, or -1 when it was still open after 2 s.
    int OpenAnd(const std::function<void()>& whileOpen) {
        // Both timers are set before exec(), which blocks until the box closes.
        QTimer::singleShot(50, &about_, whileOpen);
        // Closing the box does not cancel this timer, so later showings in the same test must end
        // within 2 s of the first, or it closes them with -1.
        QTimer::singleShot(2000, &about_, [this] {
            stillOpen_ = about_.isVisible();
            about_.done(-1);
        });
        return about_.exec();
    }
    // Must stay above about_: members are built in declaration order, and about_ takes it in its
    // constructor.
    ScriptedDialogs dialogs_;
    TAbout about_{dialogs_};
    bool stillOpen_ = false;
};

TEST_F(AboutBoxTest, ShowsItsTextsAndOneOkButton) {
    auto& c = about_.Controls();
    EXPECT_EQ(about_.windowTitle(), QStringLiteral("Info über Warolin"));
    EXPECT_EQ(c.Label1->text(), QStringLiteral("Warolin"));
    EXPECT_EQ(c.Label1->pos(), QPoint(144, 16));
    // pixelSize() is -1 for a font set in points, so the size must be set in pixels.
    EXPECT_EQ(c.Label1->font().pixelSize(), 24);
    EXPECT_TRUE(c.Label1->font().bold());
    EXPECT_EQ(c.Label2->text(), QStringLiteral("Version 1.0"));
    EXPECT_EQ(c.Label2->pos(), QPoint(144, 56));
    EXPECT_EQ(c.Label3->pos(), QPoint(144, 80));
    EXPECT_FALSE(c.Label3->text().isEmpty());
    EXPECT_EQ(c.Image1->geometry(), QRect(16, 16, 105, 105));
    EXPECT_FALSE(c.Image1->pixmap().isNull()) << "the picture is shown";
    EXPECT_EQ(c.BitBtn1->geometry(), QRect(103, 160, 85, 33));
    EXPECT_EQ(c.BitBtn1->text(), QStringLiteral("OK"));
    EXPECT_TRUE(c.BitBtn1->isDefault());
    EXPECT_EQ(c.BitBtn1->font().pixelSize(), 13);
    // The window font: "MS Sans Serif" at 8 points, 11 pixels.
    EXPECT_EQ(about_.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(about_.font().pixelSize(), 11);
    for (const QLabel* label : {c.Label2, c.Label3}) {
        EXPECT_EQ(label->font().pixelSize(), 11);
        EXPECT_FALSE(label->font().bold());
    }
}

TEST_F(AboutBoxTest, OkHasTheFocusWheneverTheBoxIsShown) {
    for (QWidget* control : about_.findChildren<QWidget*>()) {
        if (control == about_.Controls().BitBtn1)
            continue;
        // Qt::StrongFocus and Qt::WheelFocus contain the TabFocus bit and fail here too;
        // Qt::ClickFocus passes.
        EXPECT_FALSE(control->focusPolicy() & Qt::TabFocus) << control->objectName().toStdString();
    }
    for (int showing = 1; showing <= 2; ++showing) {
        QWidget* focus = nullptr;
        OpenAnd([&] {
            focus = QApplication::focusWidget();
            about_.Controls().BitBtn1->click();
        });
        EXPECT_EQ(focus, about_.Controls().BitBtn1) << "showing " << showing;
    }
}

TEST_F(AboutBoxTest, EscLeavesItOpenAndEnterClosesItWithOk) {
    const int result = OpenAnd([this] {
        // A plain QDialog rejects on Esc, which would already hide the box before the next line.
        QTest::keyClick(&about_, Qt::Key_Escape);
        EXPECT_TRUE(about_.isVisible());
        QTest::keyClick(about_.Controls().BitBtn1, Qt::Key_Return);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(stillOpen_);
}

TEST_F(AboutBoxTest, HasAnOrdinarySizeableFrame) {
    EXPECT_EQ(about_.windowType(), Qt::Dialog);
    for (const Qt::WindowType hint :
         {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(about_.windowFlags().testFlag(hint)) << hint;
    EXPECT_TRUE(about_.Controls().Image1->hasScaledContents()) << "the picture is stretched";
    EXPECT_FALSE(about_.isVisible()) << "hidden after creation";
}

TEST_F(AboutBoxTest, FirstShowingCentredThenWhereTheUserLeftIt) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a 1920 x 1080 screen at (0, 0) this gives (811, 427); max() keeps the corner on a screen
    // smaller than 298 x 226.
    const QPoint centred(screen.x() + std::max(0, (screen.width() - 298) / 2),
                         screen.y() + std::max(0, (screen.height() - 226) / 2));
    QPoint first;
    OpenAnd([&] {
        first = about_.pos();
        about_.move(37, 41); // as the user drags it
        about_.Controls().BitBtn1->click();
    });
    EXPECT_EQ(first, centred);
    QPoint second;
    OpenAnd([&] {
        second = about_.pos();
        about_.Controls().BitBtn1->click();
    });
    EXPECT_EQ(second, QPoint(37, 41));
}

TEST_F(AboutBoxTest, SpaceClosesItWithOk) {
    const int result =
        OpenAnd([this] { QTest::keyClick(about_.Controls().BitBtn1, Qt::Key_Space); });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(stillOpen_);
}

TEST_F(AboutBoxTest, TheCloseBoxClosesItWithCancel) {
    // Rejected is 0, so it cannot be confused with the -1 of a timeout.
    const int result = OpenAnd([this] { about_.close(); });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(stillOpen_);
}

TEST_F(AboutBoxTest, F1AsksForContextTwo) {
    OpenAnd([this] {
        QTest::keyClick(about_.Controls().BitBtn1, Qt::Key_F1);
        // The click ends the showing, and the check below then wants exactly one help request.
        about_.Controls().BitBtn1->click();
    });
    EXPECT_EQ(dialogs_.helpContexts, std::vector<int>{2});
}

} // namespace
} // namespace warolin::test
