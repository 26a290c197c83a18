// The windows while a reading or an action runs: they paint, agree with
// their numbers, drop the user's input instead of queueing it, note Esc and
// show the progress in the title.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

/// Holds every copy of more than a few bytes while `held`, at most five
/// seconds: the large file of a test stays at hand while the small ones go.
class HoldingFileSystem : public RefusingFileSystem {
  public:
    // Atomic, because the test clears it from a timer on the GUI thread while a copy may be
    // waiting on another thread.
    std::atomic<bool> held{false};
    std::error_code CopyRange(int inFd, int outFd, std::size_t length,
                              std::size_t& copied) override {
        // 500 rounds of 10 ms make the five seconds, after which the copy goes on, so a test that
        // forgets to release it does not hang. `held` is read again in each round, so a release
        // takes effect within about 10 ms. The limit applies to the length asked for in this call:
        // 4096 bytes still pass at once.
        for (int i = 0; held && length > 4096 && i < 500; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return RefusingFileSystem::CopyRange(inFd, outFd, length, copied);
    }
};

class BusyTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        MakeDir("Ziel");
        // Twelve files, four in each of three directories: i % 3 puts Brief 0, 3, 6 and 9 into
        // Ordner 0. The counts 12 and 13 in the tests below rest on this.
        for (int i = 0; i < 12; ++i)
            MakeFile("Quelle/Ordner " + std::to_string(i % 3) + "/Brief " + std::to_string(i) +
                         ".doc",
                     400);
        windows_ = CreateWindows({Path("Quelle"), Path("Ziel")}, dialogs_, fs_);
        windows_.MainForm->show();
        windows_.MainForm->Controls().StartBtn->click();
        listen_ = windows_.ListenForm.get();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // window that is on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(listen_));
        QApplication::processEvents();
    }

    /// Runs `during` once from the event loop while the click on `button`
    /// is being handled, and returns whether it ran then.
    bool ClickWith(QPushButton* button, const std::function<void()>& during) {
        bool ran = false;
        bool inside = false;
        // A timer of 0 ms fires at the next turn of the event loop. `inside` is true just while
        // click() has not returned, so `ran` becomes true if the handler itself turned the loop,
        // and stays false if it blocked throughout.
        QTimer::singleShot(0, listen_, [&] {
            ran = inside;
            during();
        });
        inside = true;
        button->click();
        inside = false;
        return ran;
    }

    ScriptedDialogs dialogs_;
    HoldingFileSystem fs_;
    // Declared after dialogs_ and fs_: members are destroyed in reverse order, so the windows go
    // before the objects they were created with.
    Windows windows_;
    // Borrowed from windows_, which owns the form. Null until SetUp has created the windows.
    TListenForm* listen_ = nullptr;
};

/// Records, at each paint of a list, its number of lines and the number
/// beside its heading, and how often its first line was the one selected.
struct ListPaints : QObject {
    ListBox* list;
    QLabel* number;
    std::vector<std::pair<int, QString>> seen;
    int firstSelected = 0;
    ListPaints(ListBox* l, QLabel* n) : list(l), number(n) {
        // A list view paints on its viewport, so the paint events arrive there and not at the list
        // itself.
        list->viewport()->installEventFilter(this);
    }
    // Runs before the paint is handled and returns false to let it go on, so watching does not
    // change what is drawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        seen.emplace_back(list->model()->rowCount(), number->text());
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        // The comparison adds 1 or 0: a paint counts when exactly one line is selected and it is
        // row 0.
        firstSelected += selected.size() == 1 && selected.first().row() == 0;
        return false;
    }
};

TEST_F(BusyTest, TheListsPaintDuringAnActionAndAgreeWithTheirNumbers) {
    auto& c = listen_->Controls();
    ListPaints toCopy(c.FDateien1, c.Label10);
    ListPaints toDelete(c.ZDateien1, c.Label11);
    c.MAlles->click();
    // No event loop has run since the click: these paints happened inside
    // the handler.
    ASSERT_FALSE(toCopy.seen.empty()) << "the list was not painted while the action ran";
    ASSERT_FALSE(toDelete.seen.empty());
    EXPECT_GT(toCopy.firstSelected, 0) << "the entry at hand was never shown selected";
    for (const auto& [rows, number] : toCopy.seen)
        EXPECT_EQ(QString::number(rows), number);
    for (const auto& [rows, number] : toDelete.seen)
        EXPECT_EQ(QString::number(rows), number);
    EXPECT_EQ(c.FDateien1->model()->rowCount(), 0);
}

TEST_F(BusyTest, ClicksKeysAndCloseRequestsDuringAnActionAreDroppedNotQueued) {
    auto& c = listen_->Controls();
    int deleteClicks = 0;
    QObject::connect(c.MzDateien1, &QPushButton::clicked, [&] { ++deleteClicks; });
    const bool during = ClickWith(c.MFVerz1, [&] {
        QTest::mouseClick(c.MzDateien1, Qt::LeftButton);
        QTest::keyClick(listen_, Qt::Key_S, Qt::AltModifier);                 // "&Schließen"
        QTest::keyClick(windows_.MainForm.get(), Qt::Key_B, Qt::AltModifier); // "&Beenden"
        listen_->close();
        windows_.MainForm->close();
    });
    ASSERT_TRUE(during) << "the event loop did not turn during the action";
    // Input that was queued instead of dropped would be delivered during this wait, before the
    // checks below look for its effects.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(deleteClicks, 0);
    EXPECT_TRUE(listen_->isVisible());
    EXPECT_TRUE(windows_.MainForm->isVisible());
    EXPECT_TRUE(Exists("Quelle/Ordner 0/Brief 0.doc"));
    EXPECT_TRUE(Exists("Ziel/Ordner 0")) << "the action itself ran";
    // Afterwards the windows take input again.
    c.MzDateien1->click();
    EXPECT_EQ(deleteClicks, 1);
}

TEST_F(BusyTest, EscDuringAnActionAsksToCancelAndIsForgottenAfterwards) {
    // Both start with the value that fails the checks below, so the test cannot pass if the lambda
    // did not run.
    bool cancelAsked = false;
    bool before = true;
    ClickWith(listen_->Controls().MFVerz1, [&] {
        before = listen_->CancelRequested();
        QTest::keyClick(listen_->Controls().FVerz1, Qt::Key_Escape);
        cancelAsked = listen_->CancelRequested();
    });
    EXPECT_FALSE(before);
    EXPECT_TRUE(cancelAsked);
    EXPECT_FALSE(listen_->CancelRequested()) << "no action runs now";
    EXPECT_FALSE(listen_->Busy());
}

TEST_F(BusyTest, TheNumbersAndTheListFollowTheSmallFilesWhileALargeOneIsCopied) {
    auto& c = listen_->Controls();
    MakeFile("Quelle/Ordner 0/A gross.bin", 400, std::string(1 << 20, 'x')); // first in the list
    // The new file is on disk but not yet in the lists. Reading again brings the count from 12 to
    // 13, and MFVerz1 runs before the files are copied.
    c.Einlesen->click();
    c.MFVerz1->click();
    ASSERT_EQ(c.Label10->text(), QStringLiteral("13"));
    fs_.held = true;
    // What the window shows while the large file is still held.
    QString copied, toCopy;
    int rows = -1, selected = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Looks every 10 ms and acts once: it waits until the twelve small files are counted,
        // notes the window's state, then clears `held`, which lets the large copy finish. If 12
        // does not show in time, the variables keep their empty and -1 values and the checks fail.
        if (!fs_.held || c.Label20->text() != QStringLiteral("12"))
            return;
        copied = c.Label20->text();
        toCopy = c.Label10->text();
        rows = c.FDateien1->model()->rowCount();
        const QModelIndexList shown = c.FDateien1->selectionModel()->selectedIndexes();
        selected = shown.size() == 1 ? shown.first().row() : -1;
        fs_.held = false;
    });
    watch.start(10);
    // Returns when the whole action is over, so `watch` can fire only from the event loop turning
    // inside this handler.
    c.MFDateien1->click();
    EXPECT_EQ(copied, QStringLiteral("12")) << "the small files were not counted meanwhile";
    EXPECT_EQ(toCopy, QStringLiteral("1"));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(selected, 0) << "the large file at hand was not selected";
    EXPECT_EQ(c.Label20->text(), QStringLiteral("13"));
}

TEST_F(BusyTest, ADroppedClickLeavesTheFocusWhereItWas) {
    auto& c = listen_->Controls();
    c.FDateien1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), c.FDateien1);
    QWidget* focusAfter = nullptr;
    ASSERT_TRUE(ClickWith(c.MFVerz1, [&] {
        // As the window system delivers it: to the window, at the button.
        const QPoint at = c.MzDateien1->mapTo(listen_, c.MzDateien1->rect().center());
        // Sent to the window and not to the button, so Qt itself finds the widget below the
        // pointer and would give it the focus. The move by one pixel does the same for the
        // highlight.
        QTest::mouseClick(listen_->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseMove(listen_->windowHandle(), at + QPoint(1, 1));
        focusAfter = QApplication::focusWidget();
    }));
    EXPECT_EQ(focusAfter, c.FDateien1);
    EXPECT_EQ(QApplication::focusWidget(), c.FDateien1);
    EXPECT_FALSE(c.MzDateien1->underMouse()) << "the pointer lit up a button during the action";
}

TEST_F(BusyTest, EscEndsTheCombinedRunBeforeAnythingIsDeleted) {
    auto& c = listen_->Controls();
    // The timer fires at the handler's first turn of the event loop, so Esc comes early in the
    // run, before its deleting step.
    ClickWith(c.MAlles, [&] { QTest::keyClick(c.FVerz1, Qt::Key_Escape); });
    EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Abgebrochen"));
    EXPECT_EQ(listen_->windowTitle(), QStringLiteral("Abgebrochen \u2013 Kontrollisten"));
    EXPECT_EQ(c.Label21->text(), QStringLiteral("0")) << "nothing deleted";
    EXPECT_EQ(c.Label11->text(), QStringLiteral("12"));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(Exists("Quelle/Ordner " + std::to_string(i % 3) + "/Brief " +
                           std::to_string(i) + ".doc"));
    EXPECT_TRUE(dialogs_.failures.empty());
}

TEST_F(BusyTest, EscStopsAReadingAndTheListsStayThoseOfTheReadingBefore) {
    auto& c = listen_->Controls();
    ASSERT_EQ(c.Label10->text(), QStringLiteral("12"));
    // A reading that ran to its end would list 13 files, so the 12 below shows that the stopped
    // one left the lists alone.
    MakeFile("Quelle/neu.doc", 400);
    ASSERT_TRUE(ClickWith(c.Einlesen, [&] { QTest::keyClick(c.FVerz1, Qt::Key_Escape); }))
        << "the window took no turn while it read";
    EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Abgebrochen"));
    EXPECT_EQ(c.Label10->text(), QStringLiteral("12")) << "the new file was not listed";
    EXPECT_EQ(c.FDateien1->model()->rowCount(), 12);
    EXPECT_EQ(listen_->windowTitle(), QStringLiteral("Abgebrochen \u2013 Kontrollisten"));
    EXPECT_TRUE(dialogs_.failures.empty()) << "a stop is no failure";
    EXPECT_FALSE(listen_->Busy());
}

struct ProgressRow {
    const char* name;
    Progress progress;
    const char* title;
};

// In the first row the files alone would give 1 of 4, 25 %, and the bytes 3 of 4, 75 %, so the
// title tells which was used. The third row has both totals at 0 and must give 0 % without a
// division by zero.
const ProgressRow ProgressRows[] = {
    {"bytes count before files", {1, 4, 3 * 1024, 4 * 1024, "a"}, "75\u00a0% \u2013 Kontrollisten"},
    {"files when there are no bytes", {1, 4, 0, 0, "a"}, "25\u00a0% \u2013 Kontrollisten"},
    {"nothing to do", {0, 0, 0, 0, ""}, "0\u00a0% \u2013 Kontrollisten"},
    {"done", {7, 7, 100, 100, ""}, "100\u00a0% \u2013 Kontrollisten"},
};

// GoogleTest finds this by its name and argument type and prints the row's name in messages
// instead of its raw bytes.
void PrintTo(const ProgressRow& row, std::ostream* out) {
    *out << row.name;
}

class ProgressTitleTest : public BusyTest, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(ProgressTitleTest, TheTitleShowsTheShareDoneWhileBusy) {
    const ProgressRow& row = GetParam();
    QString during;
    ClickWith(listen_->Controls().MFVerz1, [&] {
        listen_->ShowProgress(row.progress);
        during = listen_->windowTitle();
    });
    EXPECT_EQ(during, QString::fromUtf8(row.title));
    EXPECT_EQ(listen_->windowTitle(), QStringLiteral("Kontrollisten"));
    // The same progress again, now that the click has returned: the title must stay plain.
    listen_->ShowProgress(row.progress);
    EXPECT_EQ(listen_->windowTitle(), QStringLiteral("Kontrollisten"))
        << "no progress outside an action";
}

TEST_F(BusyTest, TheTitleCountsTheEntriesAReadingHasSeen) {
    QString during;
    ClickWith(listen_->Controls().Einlesen, [&] {
        // A number above 999, so that the German thousands point shows: 12345 becomes 12.345.
        listen_->ShowEntriesSeen(12345);
        during = listen_->windowTitle();
    });
    EXPECT_EQ(during, QStringLiteral("12.345 Eintr\u00e4ge \u2013 Kontrollisten"));
    EXPECT_EQ(listen_->windowTitle(), QStringLiteral("Kontrollisten"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgressTitleTest, ::testing::ValuesIn(ProgressRows),
                         [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names, so "nothing to do" becomes "nothing_to_do". The names must
                             // also differ from row to row.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
} // namespace warolin::test
