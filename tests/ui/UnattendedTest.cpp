// Unattended runs with windows: the run starts once the main window is
// shown, never inside itself, ends the program when it completes, and
// starts again on returning to the main window after a failure. A run
// refused for its parameters says why and ends the program with status 2.
#include <QTest>

#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_info.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

// Runs the program's windows through whole unattended runs on a real temporary tree and judges
// them by the files left behind, the recorded dialogs, the windows still visible and the exit
// status. The fixture builds a source with two old files and one recent one beside an empty
// target. A test creates the windows, shows the main one and turns the event loop until the
// program quits or a guard timer stops it. Faults come from the refusing file system, and user
// actions come from timers or from the hook called after a recorded failure. Answers, faults and
// hooks are set before the main window is shown, because the run begins inside the loop.
class UnattendedTest : public TempDirTest {
  protected:
    void SetUp() override {
        // Must come first: MakeDir and MakeFile resolve their names against root_, which the base
        // class sets here.
        TempDirTest::SetUp();
        MakeDir("Quelle/Briefe");
        MakeDir("Ziel");
        // The ages decide the outcome. The tests expect files of 400 and 500 days to be moved or
        // deleted and the one of 3 days to stay. The blank and the umlaut in this name go through
        // the whole run as well.
        MakeFile("Quelle/Briefe/Brief an Müller.doc", 400, "Inhalt 1");
        MakeFile("Quelle/alt.txt", 500, "Inhalt 2");
        MakeFile("Quelle/neu.txt", 3, "Inhalt 3");
    }

    /// Creates the windows as the program does, shows the main window and
    /// runs the event loop until the program ends (true) or 30 s have passed.
    bool Run(std::vector<std::string> extra) {
        // Source and target come first, then the options under test.
        std::vector<std::string> parameters = {Path("Quelle"), Path("Ziel")};
        parameters.insert(parameters.end(), extra.begin(), extra.end());
        // Tests read the records in dialogs_ and repair fs_ after this call, so the windows have
        // to work on these very objects and not on copies.
        windows_ = CreateWindows(parameters, dialogs_, fs_);
        windows_.MainForm->ShowCentred();
        return RunUntilQuit();
    }

    // Declared before windows_, and so destroyed after it: members go in reverse order, and the
    // windows use both the dialogs and the file system.
    ScriptedDialogs dialogs_;
    RefusingFileSystem fs_;
    Windows windows_;
};

TEST_F(UnattendedTest, TheWholeRunMovesTheFilesAndEndsTheProgram) {
    ASSERT_TRUE(Run({"-A"})) << "the program did not end by itself";
    EXPECT_TRUE(dialogs_.questions.empty());
    EXPECT_TRUE(dialogs_.informations.empty());
    EXPECT_TRUE(dialogs_.failures.empty());
    EXPECT_TRUE(Exists("Ziel/Briefe/Brief an Müller.doc"));
    EXPECT_TRUE(Exists("Ziel/alt.txt"));
    EXPECT_FALSE(Exists("Quelle/Briefe/Brief an Müller.doc"));
    EXPECT_FALSE(Exists("Quelle/alt.txt"));
    EXPECT_TRUE(Exists("Quelle/neu.txt"));
    EXPECT_FALSE(Exists("Ziel/neu.txt"));
    EXPECT_FALSE(windows_.MainForm->isVisible());
    EXPECT_FALSE(windows_.ListenForm->isVisible());
    // Two files were old enough, the letter and alt.txt; the recent neu.txt is not in the count.
    EXPECT_EQ(windows_.ListenForm->Controls().Label20->text(), QStringLiteral("2"));
}

TEST_F(UnattendedTest, TheDeletionRunAsksOnceAndNoDeletesNothing) {
    // An empty queue would answer No too, so it is the number of recorded questions that shows the
    // run really asked.
    dialogs_.answers = {false};
    ASSERT_TRUE(Run({"-L"}));
    // Stops the test here on a mismatch, because the next line reads the first question.
    ASSERT_EQ(dialogs_.questions.size(), 1u) << "the run must not run inside itself";
    EXPECT_EQ(dialogs_.questions[0].first, "Achtung!");
    EXPECT_TRUE(Exists("Quelle/alt.txt"));
    EXPECT_FALSE(Exists("Ziel/alt.txt"));
}

TEST_F(UnattendedTest, TheDeletionRunWithYesDeletesWithoutCopying) {
    dialogs_.answers = {true};
    ASSERT_TRUE(Run({"-L"}));
    EXPECT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_FALSE(Exists("Quelle/alt.txt"));
    // Absent from both places: the file was deleted, not moved.
    EXPECT_FALSE(Exists("Ziel/alt.txt"));
    EXPECT_TRUE(Exists("Quelle/neu.txt"));
}

TEST_F(UnattendedTest, BothFlagsDeleteWithoutAskingAndCopyNothing) {
    // With -L alone the run asks first; adding -A takes the question away but not the deletion.
    // The target does not even get the subdirectory.
    ASSERT_TRUE(Run({"-A", "-L"}));
    EXPECT_TRUE(dialogs_.questions.empty());
    EXPECT_FALSE(Exists("Quelle/alt.txt"));
    EXPECT_FALSE(Exists("Ziel/alt.txt"));
    EXPECT_FALSE(Exists("Ziel/Briefe"));
}

TEST_F(UnattendedTest, AFailedRunLeavesBothWindowsOpenAndReturningStartsItAgain) {
    // The first run tells a directory it cannot list, then fails on the next.
    MakeDir("Quelle/Akten");
    // An unlistable directory refuses OpenSubdirectory but can still be entered, while a refused
    // one fails both. Just one failure is expected below, so the unlistable directory must not
    // raise a report of its own.
    fs_.unlistable.insert(Path("Quelle/Akten"));
    fs_.refused.insert(Path("Quelle/Briefe"));
    // Created here and not through Run, because the hook needs both windows before the loop
    // starts.
    windows_ = CreateWindows({Path("Quelle"), Path("Ziel"), "-A"}, dialogs_, fs_);
    TMainForm& main = *windows_.MainForm;
    TListenForm& listen = *windows_.ListenForm;
    // After the first failure the user closes the control-lists window; the
    // fault is gone by then.
    dialogs_.afterFailure = [&] {
        // The hook is called from within FailureReport, while the failed run is still on the
        // stack. The timer lets that call return first, so that the click comes from the event
        // loop as a user's would.
        QTimer::singleShot(200, &listen, [&] {
            EXPECT_TRUE(main.isVisible());
            EXPECT_TRUE(listen.isVisible());
            // The status line still names the step at which the reading failed.
            EXPECT_EQ(listen.Controls().StatusLabel->text().toStdString(),
                      "Lese " + Path("Quelle") + " ein");
            // Both faults have to be gone before the click. The click leads to the next run, and a
            // second failure would break the expectation of a single report.
            fs_.refused.clear();
            fs_.unlistable.clear();
            listen.Controls().BitBtn4->click();
        });
    };
    main.ShowCentred();
    ASSERT_TRUE(RunUntilQuit());
    EXPECT_EQ(dialogs_.failures, std::vector<std::string>{"Dateizugriff verweigert"});
    EXPECT_TRUE(Exists("Ziel/alt.txt"));
    EXPECT_FALSE(Exists("Quelle/alt.txt"));
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(main.ExitStatus(), 0) << "the run that completed counts, not the one that failed";
}

TEST_F(UnattendedTest, ActivatingTheMainWindowFromTheListsWindowStartsItAgain) {
    fs_.refused.insert(Path("Quelle/Briefe"));
    windows_ = CreateWindows({Path("Quelle"), Path("Ziel"), "-A"}, dialogs_, fs_);
    TMainForm& main = *windows_.MainForm;
    TListenForm& listen = *windows_.ListenForm;
    // After the failure the user works in the control-lists window, then
    // clicks into the main window.
    dialogs_.afterFailure = [&] {
        // Two steps are needed, because Qt announces an activation only when the active window
        // changes. The lists window becomes active first, so that activating the main window
        // afterwards is a real change.
        QTimer::singleShot(100, &listen, [&] {
            listen.activateWindow();
            QTimer::singleShot(100, &main, [&] {
                fs_.refused.clear();
                main.activateWindow();
            });
        });
    };
    main.ShowCentred();
    // If the activation started nothing, no other step here would end the program, and the guard
    // would return false after 10 s.
    ASSERT_TRUE(RunUntilQuit(10000));
    EXPECT_EQ(dialogs_.failures.size(), 1u);
    EXPECT_TRUE(Exists("Ziel/alt.txt"));
}

TEST_F(UnattendedTest, AFailedRunDoesNotRestartByItself) {
    fs_.refused.insert(Path("Quelle/Briefe"));
    windows_ = CreateWindows({Path("Quelle"), Path("Ziel"), "-A"}, dialogs_, fs_);
    bool mainOpen = false;
    bool listenOpen = false;
    // Looks at the windows while the loop is still running, about half a second before the guard
    // stops it at 2000 ms.
    QTimer::singleShot(1500, windows_.MainForm.get(), [&] {
        mainOpen = windows_.MainForm->isVisible();
        listenOpen = windows_.ListenForm->isVisible();
    });
    windows_.MainForm->ShowCentred();
    // Here the timeout is the passing result: nothing may end the program after the failure.
    EXPECT_FALSE(RunUntilQuit(2000)) << "a failed run must leave the program open";
    EXPECT_EQ(dialogs_.failures.size(), 1u) << "the run started again by itself";
    EXPECT_TRUE(mainOpen);
    EXPECT_TRUE(listenOpen);
    // The missing restart is therefore not due to a cleared flag; coming back to the main window
    // can still start the run.
    EXPECT_TRUE(windows_.MainForm->Flags().AutoAll) << "the flag stays set";
}

TEST_F(UnattendedTest, WithoutFlagsNothingRunsAndTheAboutBoxStartsNothing) {
    windows_ = CreateWindows({Path("Quelle"), Path("Ziel")}, dialogs_, fs_);
    TMainForm& main = *windows_.MainForm;
    main.ShowCentred();
    QTimer::singleShot(100, &main, [&] {
        // Queued before the button is clicked: should the box run modally, the click returns only
        // once the box is closed, so its closing must already be waiting.
        QTimer::singleShot(100, windows_.About.get(),
                           [&] { windows_.About->Controls().BitBtn1->click(); });
        main.Controls().InfoBtn->click();
    });
    // Both start as true, so a timer that never fired would fail the expectations below instead of
    // passing them unnoticed.
    bool listenShown = true;
    bool aboutShown = true;
    QTimer::singleShot(1500, &main, [&] {
        listenShown = windows_.ListenForm->isVisible();
        aboutShown = windows_.About->isVisible();
    });
    EXPECT_FALSE(RunUntilQuit(2000));
    EXPECT_FALSE(listenShown);
    EXPECT_FALSE(aboutShown);
    EXPECT_TRUE(Exists("Quelle/alt.txt"));
}

// One run with its faults, its scripted answers and the expected end. A fault field left empty is
// skipped by the test.
struct StatusRow {
    const char* name;
    std::vector<std::string> extra; ///< after source and target
    std::string undeletable;        ///< a file whose deletion fails
    std::string refused;            ///< a source directory that cannot be entered
    std::string unlistable;         ///< a source directory that cannot be listed
    std::deque<bool> answers;
    bool endsByItself;
    int status;
    std::size_t reports; ///< failure reports shown
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusRow. A failing row is then shown by its name and not as raw bytes.
void PrintTo(const StatusRow& row, std::ostream* out) {
    *out << row.name;
}

// The statuses step up: 0 when nothing asked for was left undone, 1 when the run finished but left
// something, 2 when it was refused or broken off. An undeletable alt.txt, for example, gives 1
// without a failure report, whereas a refused Quelle/Briefe gives 2 with one report and leaves the
// program open.
const StatusRow StatusRows[] = {
    {"everything done", {"-A"}, "", "", "", {}, true, 0, 0},
    {"a deletion failed", {"-A"}, "alt.txt", "", "", {}, true, 1, 0},
    // Only its record tells: nothing of it was listed, nothing counted.
    {"a source directory could not be listed", {"-A"}, "", "", "Quelle/Briefe", {}, true, 1, 0},
    {"the deletion answered no", {"-L"}, "", "", "", {false}, true, 1, 0},
    {"the deletion done", {"-L"}, "", "", "", {true}, true, 0, 0},
    // Its reasons shown, the program ends by itself.
    {"refused parameters", {"-A", "-all"}, "", "", "", {}, true, 2, 1},
    {"a failure ended the reading", {"-A"}, "", "Quelle/Briefe", "", {}, false, 2, 1},
    {"no unattended run", {}, "", "", "", {}, false, 0, 0},
};

// The parameter comes in through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would add a second such base.
class UnattendedStatusTest : public UnattendedTest,
                             public ::testing::WithParamInterface<StatusRow> {};

TEST_P(UnattendedStatusTest, TheExitStatusSaysWhetherEverythingWasDone) {
    const StatusRow& row = GetParam();
    // Given as a bare file name, since DeleteFileAt compares just the name. The two directory
    // faults below are compared as absolute paths and therefore go through Path.
    if (!row.undeletable.empty())
        fs_.undeletable.insert(row.undeletable);
    if (!row.refused.empty())
        fs_.refused.insert(Path(row.refused));
    if (!row.unlistable.empty())
        fs_.unlistable.insert(Path(row.unlistable));
    // A copy, because the dialogs take answers off their queue while the table row is constant.
    dialogs_.answers = row.answers;
    std::vector<std::string> parameters = {Path("Quelle"), Path("Ziel")};
    parameters.insert(parameters.end(), row.extra.begin(), row.extra.end());
    windows_ = CreateWindows(parameters, dialogs_, fs_);
    TMainForm& main = *windows_.MainForm;
    // Where the program stays open, the user closes it: after the failure
    // report, or after a while.
    if (!row.endsByItself) {
        dialogs_.afterFailure = [&] { QTimer::singleShot(100, &main, [&] { main.close(); }); };
        // Closes the program in the row without an unattended run, where no failure comes to call
        // the hook.
        QTimer::singleShot(800, &main, [&] { main.close(); });
    }
    main.ShowCentred();
    ASSERT_TRUE(RunUntilQuit());
    EXPECT_EQ(dialogs_.failures.size(), row.reports);
    EXPECT_EQ(main.ExitStatus(), row.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnattendedStatusTest, ::testing::ValuesIn(StatusRows),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "a deletion failed" becomes "a_deletion_failed". The
                             // names within a table must differ.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(UnattendedTest, OneFileSystemLeavesAMountedDirectoryInTheSource) {
    MakeDir("Quelle/Platte");
    // Lives until the test body ends, which is before TearDown removes the tree.
    const TmpfsMount mount(Path("Quelle/Platte"));
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Reason();
    // Written after mounting, so that it lies in the mounted file system and not hidden beneath
    // it. At 500 days it is old enough to be moved; the option alone keeps it in place.
    MakeFile("Quelle/Platte/eingehängt.txt", 500);
    ASSERT_TRUE(Run({"-A", "--ein-dateisystem"}));
    EXPECT_TRUE(dialogs_.failures.empty());
    EXPECT_TRUE(Exists("Quelle/Platte/eingehängt.txt"));
    EXPECT_FALSE(Exists("Ziel/Platte"));
    EXPECT_TRUE(Exists("Ziel/alt.txt"));
    EXPECT_EQ(windows_.MainForm->ExitStatus(), 0) << "a directory left out as asked is no failure";
}

struct RefusalRow {
    const char* name;
    /// The parameters; "@" stands for the test directory.
    std::vector<std::string> parameters;
    const char* reason; // a part of the report
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
    *out << row.name;
}

// A wrong word refuses the run even where enough good ones remain: "@/Zeil" does not exist, and
// "@/Quelle" with "@/Ziel" would still make a pair. The row with two unusable words expects each
// of them named in order, followed by the missing directories.
const RefusalRow RefusalRows[] = {
    {"one directory only", {"@/Quelle", "-A"}, "Quelle und Ziel"},
    {"source as its own target", {"@/Quelle", "@/Quelle", "-A"}, "dasselbe Verzeichnis"},
    {"a directory that does not exist", {"@/Quelle", "@/Zeil", "@/Ziel", "-A"}, "@/Zeil"},
    {"deletion with one directory", {"@/Quelle", "-L"}, "Quelle und Ziel"},
    {"a word for an option", {"@/Quelle", "@/Ziel", "-all", "-L"}, "-all (unbekannte Option)"},
    // Two words that were meant as options but are no directories.
    {"parameters without effect",
     {"/q", "/zX", "-A"},
     "Parameter ohne Wirkung: /q (Verzeichnis nicht gefunden)\n"
     "Parameter ohne Wirkung: /zX (Verzeichnis nicht gefunden)\n"
     "Quelle und Ziel müssen als Verzeichnisse angegeben werden"},
    {"a third directory",
     {"@/Quelle", "@/Ziel", "@", "-A"},
     "Mehr als zwei Verzeichnisse angegeben: @/Ziel wird durch @ ersetzt"},
};

class UnattendedRefusalTest : public UnattendedTest,
                              public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(UnattendedRefusalTest, TheRunDoesNotStartSaysWhyOnceAndEndsWithStatusTwo) {
    const RefusalRow& row = GetParam();
    // Turns "@/Quelle" into the test directory followed by "/Quelle". The search begins again at
    // the front after each replacement, so it ends only if the directory's own path holds no "@".
    auto expand = [this](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, Path());
        return text;
    };
    std::vector<std::string> parameters;
    for (const auto& parameter : row.parameters)
        parameters.push_back(expand(parameter));
    windows_ = CreateWindows(parameters, dialogs_, fs_);
    TMainForm& main = *windows_.MainForm;
    TListenForm& listen = *windows_.ListenForm;
    bool mainShownWithReport = false;
    // Noted during the report, because the main window is hidden again by the time the loop
    // returns.
    dialogs_.afterFailure = [&] { mainShownWithReport = main.isVisible(); };
    main.ShowCentred();
    EXPECT_TRUE(RunUntilQuit(10000)) << "a refused run must end the program once it said why";
    ASSERT_EQ(dialogs_.failures.size(), 1u) << "the reasons are shown exactly once";
    // The expected text is expanded too, since the report names real paths.
    EXPECT_NE(dialogs_.failures[0].find(expand(row.reason)), std::string::npos)
        << dialogs_.failures[0];
    EXPECT_TRUE(mainShownWithReport);
    EXPECT_EQ(main.ExitStatus(), 2);
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(listen.isVisible());
    // Holds for the rows with -L as well: the refusal comes before the question about deleting.
    EXPECT_TRUE(dialogs_.questions.empty());
    EXPECT_TRUE(Exists("Quelle/alt.txt"));
    EXPECT_TRUE(Exists("Quelle/Briefe/Brief an Müller.doc"));
    EXPECT_FALSE(Exists("Ziel/alt.txt"));
    EXPECT_EQ(listen.Controls().FDateien1->model()->rowCount(), 0) << "nothing was read";
}

INSTANTIATE_TEST_SUITE_P(Rows, UnattendedRefusalTest, ::testing::ValuesIn(RefusalRows),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
} // namespace warolin::test
