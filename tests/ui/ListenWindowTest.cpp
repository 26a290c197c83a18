// The control-lists window on Qt's offscreen platform: its controls, the
// reading from "&Einlesen", dropping entries, the actions' messages and
// question, the display interface and the failure report.
#include <chrono>
#include <functional>
#include <memory>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "ControlLists.h"
#include "Errors.h"
#include "Look.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

// Each test creates its own windows over a small source and target tree. The dialogs and the file
// system belong to the fixture and so outlive the windows, which are local to the tests.
class ListenWindowTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A source with two missing directories and three files in the
        // window of ages, one too young and one too old.
        MakeDir("Quelle/Briefe/Alt");
        // Neither this directory nor Briefe/Alt exists in the target, while Briefe is created
        // there; that gives the two missing directories the tests expect.
        MakeDir("Quelle/Rechnungen 2021");
        MakeDir("Ziel/Briefe");
        // The ages 400, 500 and 600 lie within the window, 10 and 1000 outside it. The lists
        // therefore hold three files, and neu.txt and uralt.txt must stay untouched by each
        // action.
        MakeFile("Quelle/Briefe/Brief an Müller.doc", 400);
        MakeFile("Quelle/Briefe/Alt/Angebot.txt", 500);
        MakeFile("Quelle/Rechnungen 2021/R-0815.pdf", 600);
        MakeFile("Quelle/Briefe/neu.txt", 10);
        MakeFile("Quelle/Briefe/uralt.txt", 1000);
    }

    Windows Create(std::vector<std::string> parameters = {}) {
        // Without parameters the source and target made by SetUp are used, in that order.
        if (parameters.empty())
            parameters = {Path("Quelle"), Path("Ziel")};
        return CreateWindows(parameters, dialogs_, fs_);
    }

    // Reads the model and not the painted rows, so entries scrolled out of view are included, in
    // the order of the list.
    static QStringList Entries(ListBox* list) {
        QStringList entries;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            entries << list->model()->index(row, 0).data().toString();
        return entries;
    }

    ScriptedDialogs dialogs_;
    // Passes for the real file system but can be told to refuse paths or to keep no attributes.
    RefusingFileSystem fs_;
};

// Paths relative to the root and in sorted order, as the lists show them: "Briefe/Alt" comes
// before "Briefe/Brief". The list of files to copy and the list of files to delete both start with
// these three.
const QStringList ExpectedFiles = {"Briefe/Alt/Angebot.txt", "Briefe/Brief an Müller.doc",
                                   "Rechnungen 2021/R-0815.pdf"};

// Where a label's text may grow to the left, only the right edge is fixed. Label5 gives both
// edges, 9 and 89, and so must be 80 wide.
struct LabelRow {
    const char* name;
    int left;  // -1: only the right edge is given
    int right; // 0: only the left edge is given
    int top;
    const char* text;
};

// The state before any reading: the counters show 0, and StatusLabel, Label6 and Label8 still show
// their own names as text.
const LabelRow ListenLabels[] = {
    {"Label2", 32, 0, 4, "Status:"},
    {"StatusLabel", 88, 0, 4, "StatusLabel"},
    {"Label5", 9, 89, 32, "Quellverzeichnis:"},
    {"Label6", 96, 0, 32, "Label6"},
    {"Label7", 16, 89, 48, "Zielverzeichnis:"},
    {"Label8", 96, 0, 48, "Label8"},
    {"Label1", 8, 0, 72, "Fehlende Verzeichnisse"},
    {"Label9", -1, 294, 72, "0"},
    {"Label3", 8, 0, 168, "Zu kopierende Dateien"},
    {"Label10", -1, 294, 168, "0"},
    {"Label4", 8, 0, 304, "Zu löschende Dateien"},
    {"Label11", -1, 296, 304, "0"},
    {"Label19", -1, 502, 384, "0"},
    {"Label15", 512, 0, 384, "Verzeichnisse erzeugt"},
    {"Label20", -1, 502, 400, "0"},
    {"Label16", 512, 0, 400, "Dateien kopiert"},
    {"Label21", -1, 502, 416, "0"},
    {"Label17", 512, 0, 416, "Dateien gelöscht"},
    {"Label22", -1, 502, 432, "0"},
    {"Label18", 512, 0, 432, "Fehler"},
};

struct BoxRow {
    const char* name;
    // Left, top, width and height, relative to the control's parent.
    QRect geometry;
    // Null for the frames and lists, which have no caption; it is read for buttons only.
    const char* text;
};

const BoxRow ListenBoxes[] = {
    {"Bevel4", {16, 0, 569, 25}, nullptr},
    {"Bevel2", {4, 28, 437, 421}, nullptr},
    {"FVerz1", {8, 88, 289, 73}, nullptr},
    {"MFVerz1", {312, 88, 113, 25}, "Verzeichnisse erstellen"},
    {"FDateien1", {8, 184, 289, 113}, nullptr},
    {"MFDateien1", {312, 184, 113, 25}, "Dateien kopieren"},
    {"ZDateien1", {8, 320, 289, 113}, nullptr},
    {"MzDateien1", {312, 320, 113, 25}, "Dateien löschen"},
    {"MAlles", {312, 384, 113, 49}, "&Alles erledigen"},
    {"Bevel5", {536, 32, 97, 265}, nullptr},
    {"Einlesen", {544, 40, 81, 73}, "&Neu Einlesen"},
    {"BitBtn5", {544, 120, 81, 73}, "&Hilfe"},
    {"BitBtn4", {544, 200, 81, 73}, "&Schließen"},
    {"Bevel1", {448, 376, 185, 73}, nullptr},
};

TEST_F(ListenWindowTest, ControlsHaveTheirNamesPlacesAndTexts) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    EXPECT_EQ(listen.windowTitle(), QStringLiteral("Kontrollisten"));
    // Creating the windows must not show this one; that waits for a reading.
    EXPECT_FALSE(listen.isVisible());
    for (const LabelRow& row : ListenLabels) {
        SCOPED_TRACE(row.name);
        auto* label = listen.findChild<QLabel*>(QString::fromLatin1(row.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(label->y(), row.top);
        if (row.left >= 0) {
            EXPECT_EQ(label->x(), row.left);
        }
        if (row.right > 0) {
            // Left plus width gives the edge as the table counts it; QRect::right() would be one
            // less.
            EXPECT_EQ(label->x() + label->width(), row.right);
            EXPECT_TRUE(label->alignment() & Qt::AlignRight);
        }
        // The size hint is the room the text needs in the font in use, so a label narrower than
        // that would cut it.
        EXPECT_GE(label->width(), label->sizeHint().width()) << "text cut";
    }
    for (const BoxRow& row : ListenBoxes) {
        SCOPED_TRACE(row.name);
        auto* control = listen.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.geometry);
        // The cast gives null for frames and lists, which leaves them with the check of their
        // geometry.
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
            EXPECT_LE(CaptionWidth(button), CaptionRoom(button)) << "text cut";
            EXPECT_FALSE(button->isDefault());
            EXPECT_TRUE(button->autoDefault()) << "Enter presses the focused button";
        }
    }
    // The status line's font is the heavy substitute of "Arial Black".
    EXPECT_EQ(listen.Controls().StatusLabel->font().pixelSize(), 13);
    // QFontInfo describes the font that was really found, whereas QFont only repeats what was
    // asked for. So this also notices a substitute that is too light.
    EXPECT_GE(QFontInfo(listen.Controls().StatusLabel->font()).weight(), int(QFont::Bold));
    EXPECT_EQ(listen.Controls().Label17->text(), QStringLiteral("Dateien gelöscht"));
}

TEST_F(ListenWindowTest, TabVisitsTheControlsInTheirOrder) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    listen.show();
    listen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&listen));
    auto& c = listen.Controls();
    // A fixed starting point, so that the order does not depend on which control got the focus
    // when the window opened.
    c.FVerz1->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // There are ten controls in the ring; the eleventh round shows that Tab leads from the last
    // one back to the first. The name is noted before the key is pressed.
    for (int i = 0; i < 11; ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              (QStringList{"FVerz1", "FDateien1", "ZDateien1", "MFVerz1", "MFDateien1",
                           "MzDateien1", "MAlles", "Einlesen", "BitBtn5", "BitBtn4", "FVerz1"}));
}

TEST_F(ListenWindowTest, EinlesenShowsTheWindowAndFillsTheLists) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    TListenForm& listen = *windows.ListenForm;
    main.show();
    // The click runs the whole reading before it returns, so the lists can be checked at once.
    main.Controls().StartBtn->click();
    auto& c = listen.Controls();
    EXPECT_TRUE(listen.isVisible());
    EXPECT_TRUE(listen.windowState() & Qt::WindowMaximized) << "maximised the first time";
    // Briefe is absent from this list because the target has it already.
    EXPECT_EQ(Entries(c.FVerz1), (QStringList{"Briefe/Alt", "Rechnungen 2021"}));
    EXPECT_EQ(Entries(c.FDateien1), ExpectedFiles);
    EXPECT_EQ(Entries(c.ZDateien1), ExpectedFiles);
    EXPECT_EQ(c.Label6->text().toStdString(), Path("Quelle"));
    EXPECT_EQ(c.Label8->text().toStdString(), Path("Ziel"));
    EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Warte auf Benutzereingabe"));
    EXPECT_EQ(c.Label9->text(), QStringLiteral("2"));
    EXPECT_EQ(c.Label10->text(), QStringLiteral("3"));
    EXPECT_EQ(c.Label11->text(), QStringLiteral("3"));
    for (QLabel* counter : {c.Label19, c.Label20, c.Label21, c.Label22})
        EXPECT_EQ(counter->text(), QStringLiteral("0"));
    EXPECT_TRUE(dialogs_.failures.empty());
}

TEST_F(ListenWindowTest, ASecondEinlesenReadsWithTheChangedMask) {
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    auto& c = windows.ListenForm->Controls();
    main.show();
    main.Controls().StartBtn->click();
    ASSERT_EQ(Entries(c.FDateien1).size(), 3);
    // Closing only hides; the lists stay until the next reading.
    c.BitBtn4->click();
    EXPECT_FALSE(windows.ListenForm->isVisible());
    EXPECT_EQ(Entries(c.FDateien1).size(), 3);
    // The mask is only text in the main window until a reading starts; the click that follows
    // takes it over and replaces the lists.
    main.Controls().Edit1->setText(QStringLiteral("*.pdf"));
    main.Controls().StartBtn->click();
    EXPECT_TRUE(windows.ListenForm->isVisible());
    EXPECT_EQ(Entries(c.FDateien1), QStringList{"Rechnungen 2021/R-0815.pdf"});
    // "&Neu Einlesen" reads the main window's current settings too.
    main.Controls().Edit1->setText(QStringLiteral("*.doc"));
    // This button sits in the lists window but must fetch the mask from the main window, so the
    // .doc file replaces the .pdf file.
    c.Einlesen->click();
    EXPECT_EQ(Entries(c.FDateien1), QStringList{"Briefe/Brief an Müller.doc"});
}

/// The two ways to drop an entry: a double-click on it, and Entf (the
/// Delete key) on the selected one.
struct DropWay {
    const char* name;
    // The row has to exist and be visible, since the click aims at the middle of its rectangle.
    void (*onRow)(ListBox* list, int row);
    /// With nothing selected.
    void (*onNothing)(ListBox* list);
};

const DropWay DropWays[] = {
    {"double-click",
     [](ListBox* list, int row) {
         // visualRect counts from the viewport's corner, so the mouse events go to the viewport
         // and not to the list widget itself.
         const QRect rect = list->visualRect(list->model()->index(row, 0));
         // A real double-click begins with a single click, which also selects the entry; the test
         // sends both.
         QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
         QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
     },
     [](ListBox* list) {
         // Below the last entry.
         const QPoint empty(20, list->viewport()->height() - 5);
         QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, empty);
     }},
    {"Entf",
     [](ListBox* list, int row) {
         // The click selects the row, and the key then acts on that selection.
         list->setFocus();
         const QRect rect = list->visualRect(list->model()->index(row, 0));
         QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
         QTest::keyClick(list, Qt::Key_Delete);
     },
     [](ListBox* list) {
         list->setFocus();
         // Works as intended only on a list where nothing has been selected yet, as after a fresh
         // reading.
         QTest::keyClick(list, Qt::Key_Delete);
     }},
};

TEST_F(ListenWindowTest, ADoubleClickOrEntfDropsExactlyThatEntry) {
    for (const DropWay& way : DropWays) {
        SCOPED_TRACE(way.name);
        // New windows for each way, so the second way starts with full lists again. Dropping an
        // entry leaves the files alone, so the directory tree can be used twice.
        Windows windows = Create();
        windows.MainForm->show();
        windows.MainForm->Controls().StartBtn->click();
        auto& c = windows.ListenForm->Controls();
        // The list must be laid out before the rectangle of a row can be used as the target of a
        // click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.ListenForm.get()));
        // Row 1 is "Briefe/Brief an Müller.doc". It leaves the copy list, whose counter goes from
        // 3 to 2, while the delete list keeps its 3 entries.
        way.onRow(c.FDateien1, 1);
        EXPECT_EQ(Entries(c.FDateien1),
                  (QStringList{"Briefe/Alt/Angebot.txt", "Rechnungen 2021/R-0815.pdf"}));
        EXPECT_EQ(Entries(c.ZDateien1), ExpectedFiles) << "the other list keeps the file";
        EXPECT_EQ(c.Label10->text(), QStringLiteral("2"));
        EXPECT_EQ(c.Label11->text(), QStringLiteral("3"));
        // These four count work done; taking an entry off a list is not work, so they stay at 0.
        for (QLabel* counter : {c.Label19, c.Label20, c.Label21, c.Label22})
            EXPECT_EQ(counter->text(), QStringLiteral("0"));

        // Row 0 is "Briefe/Alt/Angebot.txt", this time in the delete list. The copy list stays at
        // the 2 entries left from the first drop.
        way.onRow(c.ZDateien1, 0);
        EXPECT_EQ(Entries(c.ZDateien1),
                  (QStringList{"Briefe/Brief an Müller.doc", "Rechnungen 2021/R-0815.pdf"}));
        EXPECT_EQ(Entries(c.FDateien1).size(), 2);
        EXPECT_EQ(c.Label11->text(), QStringLiteral("2"));
    }
}

TEST_F(ListenWindowTest, NoSelectionOrTheMissingDirectoriesDropNothing) {
    for (const DropWay& way : DropWays) {
        SCOPED_TRACE(way.name);
        Windows windows = Create();
        windows.MainForm->show();
        windows.MainForm->Controls().StartBtn->click();
        auto& c = windows.ListenForm->Controls();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.ListenForm.get()));
        way.onNothing(c.FDateien1);
        EXPECT_EQ(Entries(c.FDateien1), ExpectedFiles);
        EXPECT_EQ(c.Label10->text(), QStringLiteral("3"));
        // The missing directories react to neither way, even with an entry hit or selected, so
        // both entries remain.
        way.onRow(c.FVerz1, 0);
        EXPECT_EQ(Entries(c.FVerz1).size(), 2);
    }
}

TEST_F(ListenWindowTest, CopyingWhileDirectoriesAreMissingShowsTheGuardMessage) {
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    auto& c = windows.ListenForm->Controls();
    // Briefe/Alt and Rechnungen 2021 are still missing in the target, so the action has to stop
    // with the message before it copies even the file whose directory exists.
    c.MFDateien1->click();
    EXPECT_EQ(dialogs_.informations,
              std::vector<std::string>{"Sie müssen erst die Verzeichnisse erzeugen"});
    EXPECT_EQ(Entries(c.FDateien1), ExpectedFiles);
    EXPECT_FALSE(Exists("Ziel/Briefe/Brief an Müller.doc"));
    EXPECT_EQ(c.Label20->text(), QStringLiteral("0"));
}

TEST_F(ListenWindowTest, DeletingAsksFirstAndNoKeepsEverything) {
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    auto& c = windows.ListenForm->Controls();
    // The scripted dialogs answer the next question with this value; false stands for No.
    dialogs_.answers = {false};
    c.MzDateien1->click();
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0].first, "Achtung!");
    EXPECT_EQ(dialogs_.questions[0].second, "Wollen Sie die Dateien wirklich löschen?");
    EXPECT_TRUE(Exists("Quelle/Briefe/Brief an Müller.doc"));
    EXPECT_EQ(Entries(c.ZDateien1), ExpectedFiles);

    dialogs_.answers = {true};
    c.MzDateien1->click();
    // The list of questions goes on growing, so 2 means that the second click asked exactly once
    // more.
    EXPECT_EQ(dialogs_.questions.size(), 2u);
    EXPECT_FALSE(Exists("Quelle/Briefe/Brief an Müller.doc"));
    EXPECT_FALSE(Exists("Quelle/Briefe/Alt/Angebot.txt"));
    // Too young for the window of ages and so never listed; deleting must work from the list and
    // not from the directory.
    EXPECT_TRUE(Exists("Quelle/Briefe/neu.txt"));
    EXPECT_EQ(c.Label21->text(), QStringLiteral("3"));
}

TEST_F(ListenWindowTest, AllesErledigenCreatesCopiesAndDeletes) {
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    auto& c = windows.ListenForm->Controls();
    // One answer is enough, as only the deleting asks.
    dialogs_.answers = {true};
    c.MAlles->click();
    EXPECT_TRUE(dialogs_.failures.empty());
    // The file is in the target and gone from the source, which is possible only if the copying
    // came before the deleting.
    EXPECT_TRUE(Exists("Ziel/Briefe/Alt/Angebot.txt"));
    EXPECT_TRUE(Exists("Ziel/Rechnungen 2021/R-0815.pdf"));
    EXPECT_FALSE(Exists("Quelle/Briefe/Alt/Angebot.txt"));
    EXPECT_EQ(c.Label19->text(), QStringLiteral("2"));
    EXPECT_EQ(c.Label20->text(), QStringLiteral("3"));
    EXPECT_EQ(c.Label21->text(), QStringLiteral("3"));
    EXPECT_EQ(c.Label22->text(), QStringLiteral("0"));
    // What has been done leaves its list, so after a full run without errors all three are empty.
    EXPECT_TRUE(Entries(c.FVerz1).isEmpty());
    EXPECT_TRUE(Entries(c.FDateien1).isEmpty());
    EXPECT_TRUE(Entries(c.ZDateien1).isEmpty());
}

TEST_F(ListenWindowTest, EnterPressesAFocusedButtonAndNothingElse) {
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    TListenForm& listen = *windows.ListenForm;
    listen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&listen));
    auto& c = listen.Controls();
    c.FDateien1->setFocus();
    // With the focus on a list, Return must not reach a button, and Escape must not close the
    // window as it would close an ordinary dialog.
    QTest::keyClick(c.FDateien1, Qt::Key_Return);
    QTest::keyClick(c.FDateien1, Qt::Key_Escape);
    EXPECT_TRUE(listen.isVisible());
    EXPECT_TRUE(dialogs_.informations.empty());
    EXPECT_EQ(Entries(c.FDateien1), ExpectedFiles);
    c.MFDateien1->setFocus();
    QTest::keyClick(c.MFDateien1, Qt::Key_Return);
    // The directories are still missing, so pressing the copy button gives the guard message; that
    // message is the proof of the press.
    EXPECT_EQ(dialogs_.informations.size(), 1u) << "the copy button was pressed";
}

TEST_F(ListenWindowTest, HelpButtonAndF1AskForContextThree) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    listen.show();
    listen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&listen));
    listen.Controls().BitBtn5->click();
    QTest::keyClick(listen.Controls().FDateien1, Qt::Key_F1);
    QTest::keyClick(listen.Controls().MAlles, Qt::Key_F1);
    EXPECT_EQ(dialogs_.helpContexts, (std::vector<int>{3, 3, 3}));
}

TEST_F(ListenWindowTest, RepaintNowPaintsTheChangedCaptionsWithoutTakingInput) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    listen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&listen));
    // Deals with the paints that showing the window has left in the queue, so that the recorders
    // installed below count only later ones.
    QApplication::processEvents();

    // Counts the paints and the posted user events of one label. It returns false, so the label
    // still handles each event and really paints itself.
    struct Recorder : QObject {
        int paints = 0;
        int posted = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++paints;
            if (event->type() == QEvent::User)
                ++posted;
            return false;
        }
    } status, number, unchanged;
    auto& c = listen.Controls();
    c.StatusLabel->installEventFilter(&status);
    c.Label20->installEventFilter(&number);
    c.Label6->installEventFilter(&unchanged);
    // An event waiting in the queue stands for the user's input.
    QCoreApplication::postEvent(c.StatusLabel, new QEvent(QEvent::User));

    listen.ShowStatusLine("Kopiere Dateien");
    // The second number appears in Label10 and the fifth in Label20. Label20 changes from 0 to 1
    // and must be painted, while Label6 is not touched and must not be.
    listen.ShowCounts(Counts{0, 12345, 0, 0, 1, 0, 0});
    listen.RepaintNow();

    EXPECT_GE(status.paints, 1);
    EXPECT_GE(number.paints, 1);
    EXPECT_EQ(unchanged.paints, 0) << "only what changed is painted";
    // Processing events inside RepaintNow would show the captions too, but it would also deliver
    // clicks and keys in the middle of an action.
    EXPECT_EQ(status.posted, 0) << "RepaintNow must not handle waiting events";
    EXPECT_EQ(c.Label10->text(), QStringLiteral("12345"));
    // The right edge stays at 294, so the five digits of 12345 have to extend to the left.
    EXPECT_EQ(c.Label10->x() + c.Label10->width(), 294) << "numbers keep their right edge";
    // Now the posted event arrives, which shows that it was still waiting and had not been lost.
    QApplication::processEvents();
    EXPECT_EQ(status.posted, 1);
}

/// Records the text a label had each time it was painted.
struct PaintedTexts : QObject {
    // The filter runs just before the label paints, so each entry is the text about to be drawn. A
    // text that was set and replaced between two paints does not appear here.
    QStringList texts;
    bool eventFilter(QObject* object, QEvent* event) override {
        // The cast is unchecked, so this may be installed on labels only.
        if (event->type() == QEvent::Paint)
            texts << static_cast<QLabel*>(object)->text();
        return false;
    }
};

TEST_F(ListenWindowTest, TheReadingPaintsItsStatusWhileItRuns) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    PaintedTexts status;
    // Installed before the click, since the reading has finished by the time the click returns.
    listen.Controls().StatusLabel->installEventFilter(&status);
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    // Painted inside the handler, before any return to the event loop.
    EXPECT_TRUE(status.texts.contains(QString::fromStdString("Lese " + Path("Quelle") + " ein")));
    EXPECT_TRUE(status.texts.contains(QString::fromStdString("Lese " + Path("Ziel") + " ein")));
    // last() may not be called on an empty list, so this check has to come first and end the test.
    ASSERT_FALSE(status.texts.isEmpty());
    EXPECT_EQ(status.texts.last(), QStringLiteral("Warte auf Benutzereingabe"));
}

TEST_F(ListenWindowTest, TheLastStateOfAnActionIsOnTheScreenWhenItEnds) {
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    TListenForm& listen = *windows.ListenForm;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&listen));
    // Finishes earlier paints before the filters are installed, so that the texts recorded below
    // come from the action alone.
    QApplication::processEvents();
    auto& c = listen.Controls();
    PaintedTexts made, copied, status;
    c.Label19->installEventFilter(&made);
    c.Label20->installEventFilter(&copied);
    c.StatusLabel->installEventFilter(&status);
    c.MAlles->click();
    // No event loop has run since the click: what is painted now was
    // painted by the handler itself.
    ASSERT_FALSE(made.texts.isEmpty());
    ASSERT_FALSE(copied.texts.isEmpty());
    // Two directories made and three files copied: the final counts must have been painted, and
    // not just set.
    EXPECT_EQ(made.texts.last(), QStringLiteral("2"));
    EXPECT_EQ(copied.texts.last(), QStringLiteral("3"));
    EXPECT_TRUE(status.texts.contains(QStringLiteral("Kopiere Dateien")));
}

TEST_F(ListenWindowTest, TheBusyCursorCoversTheProgramWhileOn) {
    Windows windows = Create();
    windows.ListenForm->SetBusyCursor(true);
    // The override cursor applies to the whole program and is null while none is set.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    windows.ListenForm->SetBusyCursor(false);
    // Qt keeps override cursors on a stack, so null here shows that one off takes back exactly one
    // on.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ListenWindowTest, AReadingFailureShowsTheFailureBox) {
    // Refusing one directory inside the source makes the reading fail part of the way through.
    fs_.refused.insert(Path("Quelle/Briefe"));
    Windows windows = Create();
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    ASSERT_EQ(dialogs_.failures.size(), 1u);
    EXPECT_EQ(dialogs_.failures[0], "Dateizugriff verweigert");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is off again";
    EXPECT_TRUE(windows.ListenForm->isVisible()) << "the window stays open";
}

// Two programs with windows on one pair: the lists one shows keep the pair
// for it, and the other's reading shows the refusal in the failure box.
TEST_F(ListenWindowTest, AnotherProgramHoldingThePairRefusesTheReading) {
    ScriptedDialogs otherDialogs;
    // Kept on the heap so that the test can end this program halfway through. It has its own
    // dialogs, so the failures of the two programs stay apart.
    auto other =
        std::make_unique<Windows>(CreateWindows({Path("Quelle"), Path("Ziel")}, otherDialogs, fs_));
    other->MainForm->show();
    other->MainForm->Controls().StartBtn->click();
    ASSERT_EQ(Entries(other->ListenForm->Controls().FDateien1), ExpectedFiles);

    Windows windows = Create();
    // With no time to wait, the reading is refused at once instead of holding up the test until
    // the other side lets go.
    windows.ListenForm->Engine().LockWait = std::chrono::milliseconds(0);
    windows.MainForm->show();
    windows.MainForm->Controls().StartBtn->click();
    ASSERT_EQ(dialogs_.failures.size(), 1u);
    // Both programs live in the test process, so the holder's number is the test's own process id.
    EXPECT_EQ(dialogs_.failures[0], "Ein anderer Lauf (PID " + std::to_string(::getpid()) +
                                        ") arbeitet an diesen Verzeichnissen");
    EXPECT_TRUE(Entries(windows.ListenForm->Controls().FDateien1).isEmpty());
    EXPECT_TRUE(windows.ListenForm->isVisible()) << "the window stays open";

    // Once the other program has ended, the pair is free.
    other.reset();
    // The same windows try again. The count staying at 1 means that no new failure came, and the
    // lists now fill.
    windows.MainForm->Controls().StartBtn->click();
    EXPECT_EQ(dialogs_.failures.size(), 1u) << dialogs_.failures.back();
    EXPECT_EQ(Entries(windows.ListenForm->Controls().FDateien1), ExpectedFiles);
    EXPECT_TRUE(otherDialogs.failures.empty());
}

TEST_F(ListenWindowTest, TheRealFailureBoxHasCaptionStopIconOkAndFullStop) {
    fs_.refused.insert(Path("Quelle/Briefe"));
    // The real message boxes take the place of the scripted ones. Declared before the windows that
    // use them, they outlive those windows.
    MessageBoxDialogs boxes;
    Windows windows = CreateWindows({Path("Quelle"), Path("Ziel")}, boxes, fs_);
    windows.MainForm->show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the number of buttons is used afterwards; the pointers belong to the box, which is
    // closed by then.
    QList<QAbstractButton*> buttons;
    bool seen = false;
    // The click on StartBtn does not return while the box is open, so the box has to be examined
    // from inside its own event loop. The timer looks for it every 20 ms.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Null means that no message box is open yet, and the next tick tries again. Once one has
        // been seen, later ticks must not overwrite what was noted.
        if (!box || seen)
            return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        // Everything is copied out before this click, because it closes the box and lets the
        // reading return.
        box->button(QMessageBox::Ok)->click();
    });
    probe.start(20);
    windows.MainForm->Controls().StartBtn->click();
    probe.stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Warolin"));
    // The scripted dialogs receive this text without a full stop; the real box adds it.
    EXPECT_EQ(text, QStringLiteral("Dateizugriff verweigert."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons.size(), 1);
}

TEST_F(ListenWindowTest, TheRealQuestionHasItsCaptionAndYesAsDefault) {
    MessageBoxDialogs boxes;
    QString title, text;
    bool yesIsDefault = false;
    int buttonCount = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        buttonCount = box->buttons().size();
        // Yes is the default, yet the probe presses No, so the false answer must come from the
        // button pressed and not from the default.
        yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
        box->button(QMessageBox::No)->click();
    });
    // Started before the question, which returns only after the box has been closed.
    probe.start(20);
    const bool answer = boxes.Question("Achtung!", "Wollen Sie die Dateien wirklich löschen?");
    probe.stop();
    EXPECT_FALSE(answer);
    EXPECT_EQ(title, QStringLiteral("Achtung!"));
    EXPECT_EQ(text, QStringLiteral("Wollen Sie die Dateien wirklich löschen?"));
    EXPECT_EQ(buttonCount, 2);
    EXPECT_TRUE(yesIsDefault);
}

TEST_F(ListenWindowTest, ThePlaceholderCaptionsAreNeverPainted) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    auto& c = listen.Controls();
    PaintedTexts status, source, target;
    // Installed before the window is first shown, since the first paint is the one that could show
    // a placeholder.
    c.StatusLabel->installEventFilter(&status);
    c.Label6->installEventFilter(&source);
    c.Label8->installEventFilter(&target);
    listen.ShowForReading();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&listen));
    QApplication::processEvents();
    // Called directly here, it does the reading and puts the real texts in place of the
    // placeholders.
    listen.FormActivate();
    QApplication::processEvents();
    EXPECT_FALSE(status.texts.contains(QStringLiteral("StatusLabel")));
    EXPECT_FALSE(source.texts.contains(QStringLiteral("Label6")));
    EXPECT_FALSE(target.texts.contains(QStringLiteral("Label8")));
    // Without this check the test would also pass if the status label had never been painted at
    // all.
    ASSERT_FALSE(status.texts.isEmpty()) << "the reading's texts were painted";
    EXPECT_TRUE(c.StatusLabel->isVisible());
    EXPECT_EQ(c.Label6->text().toStdString(), Path("Quelle"));
}

TEST_F(ListenWindowTest, ALongTextElidesInTheMiddleAndShowsWholeAsTooltip) {
    Windows windows = Create();
    TListenForm& listen = *windows.ListenForm;
    auto& c = listen.Controls();
    // 408 characters: the slash, 200 letters, the 7 of "/Mitte/" and 200 letters more. Different
    // letters at both ends show which parts survive the cut.
    const std::string longRoot = "/" + std::string(200, 'a') + "/Mitte/" + std::string(200, 'z');
    listen.ShowRoots(longRoot, "/kurz");
    listen.ShowStatusLine("Lese " + longRoot + " ein");
    listen.RepaintNow();
    for (QLabel* label : {c.Label6, c.StatusLabel}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // 0x2026 is the single ellipsis character, not three dots.
        EXPECT_TRUE(label->text().contains(QChar(0x2026))) << "elided in the middle";
        // Label6 holds the path alone and the status line has "Lese " before it and " ein" after
        // it, so each label meets one of the two forms.
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("/aaa")) ||
                    label->text().startsWith(QStringLiteral("Lese /aaa")));
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("zzz")) ||
                    label->text().endsWith(QStringLiteral("zzz ein")));
        // Measured in the label's own font against the space inside its frame, so the shortened
        // text must really fit.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
        EXPECT_FALSE(label->toolTip().isEmpty());
    }
    EXPECT_EQ(c.Label6->toolTip().toStdString(), longRoot);
    EXPECT_EQ(c.Label8->text(), QStringLiteral("/kurz"));
    // A text that fits is shown whole and needs no tooltip.
    EXPECT_TRUE(c.Label8->toolTip().isEmpty());
}

/// Opens the real box that `show` shows, and records its window flags,
/// width and title before closing it.
struct BoxProbe {
    // These hold the values of the box seen by Run. As seen is not reset, each box needs a new
    // probe.
    Qt::WindowFlags flags;
    int width = 0;
    QString title;
    bool seen = false;
    // The call to show blocks until the box has closed, so the local timer does the looking and
    // closing meanwhile. It ends with this function, and no tick can come later.
    void Run(const std::function<void()>& show) {
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen)
                return;
            seen = true;
            flags = box->windowFlags();
            width = box->width();
            title = box->windowTitle();
            // done() closes the box whatever buttons it has, so the same probe serves the notice,
            // the question and the failure.
            box->done(0);
        });
        probe.start(20);
        show();
    }
};

struct MessageRow {
    const char* name;
    std::function<void(MessageBoxDialogs&)> show;
};

const std::vector<MessageRow>& MessageRows() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<MessageRow> rows = {
        {"information", [](MessageBoxDialogs& d) { d.Information("Fertig"); }},
        {"question", [](MessageBoxDialogs& d) { d.Question("Achtung!", "Löschen?"); }},
        {"failure", [](MessageBoxDialogs& d) { d.FailureReport("Fehler"); }},
    };
    return rows;
}

TEST(MessageBoxTest, BoxesHaveOnlyACloseBoxAndRoomForTheirTitle) {
    MessageBoxDialogs dialogs;
    for (const MessageRow& row : MessageRows()) {
        SCOPED_TRACE(row.name);
        BoxProbe probe;
        probe.Run([&] { row.show(dialogs); });
        ASSERT_TRUE(probe.seen);
        // Qt takes the title bar buttons from the given hints only when this flag is set; without
        // it, the checks of the single hints would say little.
        EXPECT_TRUE(probe.flags & Qt::CustomizeWindowHint) << "the window system's own choice";
        EXPECT_TRUE(probe.flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(probe.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(probe.flags & Qt::WindowMaximizeButtonHint);
        // Compared with the width the title needs, because a short text like "Fertig" alone could
        // make the box too narrow for its title.
        EXPECT_GE(probe.width, TitleRoom(probe.title));
    }
}

TEST_F(ListenWindowTest, WhatTheTargetCannotKeepIsSaidOnceAfterTheAction) {
    // Set before the reading, so that both actions below meet a target that cannot keep extended
    // attributes.
    fs_.keepsNoAttributes = true;
    Windows windows = Create();
    TMainForm& main = *windows.MainForm;
    TListenForm& listen = *windows.ListenForm;
    main.show();
    main.Controls().StartBtn->click();

    // The directories come first; copying before that would bring up the guard message, which
    // would count as a second information.
    listen.Controls().MFVerz1->click();
    listen.Controls().MFDateien1->click();

    ASSERT_EQ(dialogs_.informations.size(), 1u) << "once per reading, not per action";
    EXPECT_EQ(dialogs_.informations[0],
              "Das Ziel kann nicht alles übernehmen:\nZiel speichert keine erweiterten Attribute: "
              "Attribute und ACLs werden nicht übernommen");
    // The limit is reported but is not an error: all three files are copied and no failure box
    // appears.
    EXPECT_EQ(listen.Controls().Label20->text(), QStringLiteral("3")) << "and the copies were made";
    EXPECT_TRUE(dialogs_.failures.empty());
}

} // namespace
} // namespace warolin::test
