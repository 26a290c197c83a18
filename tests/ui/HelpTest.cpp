// The help: the context a request finds along the chain of parents, the
// help window with the topic of each window, the notices for a missing file
// or topic, and the help end at program end.
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "Help.h"
#include "HelpWindow.h"
#include "UiTestSupport.h"
#include "Windows.h"
#include "ui_info.h"
#include "ui_listen.h"
#include "ui_main.h"

namespace warolin::test {
namespace {

/// The scripted dialogs, except that help requests also go to the installed
/// viewer, as the real dialogs send them.
class ViewerDialogs : public ScriptedDialogs {
  public:
    // The base class notes the context in helpContexts, which the tests compare, and ShowHelp then
    // hands the same context to whichever viewer is installed. Without the second call the
    // requests would be recorded but the help window would stay closed.
    void Help(QWidget* owner, int context) override {
        ScriptedDialogs::Help(owner, context);
        ShowHelp(context);
    }
};

/// A viewer that records what it is asked.
class RecordingViewer : public HelpViewer {
  public:
    // One entry per ShowTopic call, in call order, so an empty list proves that no topic was asked
    // for.
    std::vector<std::pair<QString, int>> topics;
    int quits = 0;
    void ShowTopic(const QString& helpFile, int context) override {
        topics.emplace_back(helpFile, context);
    }
    void Quit() override { ++quits; }
};

/// The texts of the headings of `level` in what `browser` shows.
QStringList Headings(const QTextBrowser* browser, int level) {
    QStringList headings;
    // Walks the text blocks in document order until next() gives an invalid one. An ordinary
    // paragraph has heading level 0, so level 1 collects the h1 texts alone, and two topics shown
    // at once would give two entries.
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().headingLevel() == level)
            headings << block.text().trimmed();
    return headings;
}

QString Shown(const HelpWindow& viewer) {
    return viewer.Browser()->toPlainText().trimmed();
}

/// Whether `widget`'s window is blocked by a modal window, as the last
/// WindowBlocked or WindowUnblocked event it received says.
class BlockWatch : public QObject {
  public:
    // The watch has to be installed before the modal window opens, or it misses the blocking
    // event. Qt drops the filter when the watch is destroyed, so the watch may die before the
    // widget.
    explicit BlockWatch(QWidget* widget) { widget->installEventFilter(this); }
    // Starts false, so a window that received neither event counts as not blocked.
    bool blocked = false;
    int events = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
            blocked = event->type() == QEvent::WindowBlocked;
            ++events;
        }
        // False lets the event travel on to the widget; the watch only listens.
        return false;
    }
};

// ASSERT_TRUE returns from the function it stands in, which is why this helper has to return void.
void Activate(QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

/// Presses F1 in the window of `control` with `control` holding the focus.
void F1In(QWidget* control) {
    // The window is activated first because a widget gets the focus only while its window is the
    // active one.
    Activate(control->window());
    control->setFocus();
    QTest::keyClick(control, Qt::Key_F1);
}

/// The program's windows with the real help file copied into a directory
/// whose name has blanks and umlauts.
class HelpTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The directory has to exist before the copy: QFile::copy creates no directories and would
        // return false.
        MakeDir("Hilfe für Änderungen");
        helpFile_ = QString::fromStdString(Path("Hilfe für Änderungen/Warolin.hlp"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(WAROLIN_HELP_SOURCE), helpFile_));
        // The windows go on using dialogs_ after this call; that is how the tests can read the
        // recorded contexts and messages from the fixture.
        windows_ = CreateWindows({}, dialogs_);
        // FormCreate pointed the help at the test program's own directory.
        SetHelpFile(helpFile_);
    }
    void TearDown() override {
        // The help path and the installed viewer are shared by the whole program, so they are
        // reset for the next test. The viewer is taken out only if it is recorder_, which dies
        // with the fixture; a main window's own viewer leaves together with that window.
        SetHelpFile(QString());
        if (InstalledHelpViewer() == &recorder_)
            SetHelpViewer(nullptr);
        TempDirTest::TearDown();
    }

    // The viewer belongs to the main window, so this may not be called once windows_ has been
    // emptied.
    HelpWindow& Viewer() { return windows_.MainForm->Help(); }
    /// Opens the About box from the main window's "&Info" and runs `whileOpen`
    /// inside it; the box is closed with OK afterwards.
    void WithAboutOpen(const std::function<void()>& whileOpen) {
        Activate(windows_.MainForm.get());
        // Both timers are set before the click, because the click returns only when the modal box
        // has closed. The box's own event loop fires this one after 100 ms, runs whileOpen and
        // then presses OK.
        QTimer::singleShot(100, windows_.About.get(), [this, whileOpen] {
            whileOpen();
            windows_.About->Controls().BitBtn1->click();
        });
        // The way out if OK does not close the box: after 5 seconds it is rejected, so the test
        // ends instead of hanging. About is the timer's context object, so a timer still pending
        // is dropped when the box is destroyed.
        QTimer::singleShot(5000, windows_.About.get(), [this] { windows_.About->reject(); });
        windows_.MainForm->Controls().InfoBtn->click();
    }

    // Members are destroyed in reverse order: recorder_ goes first, then windows_, then dialogs_.
    // The dialogs therefore outlive the windows that use them, while the recorder does not, which
    // is why TearDown uninstalls it.
    ViewerDialogs dialogs_;
    QString helpFile_;
    Windows windows_;
    RecordingViewer recorder_;
};

// One way to ask for help, the context it must request and the heading that must then be shown.
// The name becomes part of the test name, so it may hold only letters, digits and underscores and
// must be unique.
struct RequestRow {
    const char* name;
    std::function<void(Windows&)> trigger;
    int context;
    const char* heading;
};

// Buttons and F1 must lead to the same topic, from a control as well as from the window itself.
// The About box is tested apart, because its modal loop would keep the trigger from returning.
const RequestRow Requests[] = {
    {"main_window_help_button", [](Windows& w) { w.MainForm->Controls().BitBtn1->click(); }, 1,
     "Warolin – Hauptfenster"},
    {"main_window_F1_in_the_mask", [](Windows& w) { F1In(w.MainForm->Controls().Edit1); }, 1,
     "Warolin – Hauptfenster"},
    {"main_window_F1_in_the_target_tree",
     [](Windows& w) { F1In(w.MainForm->Controls().DirectoryListBox2); }, 1,
     "Warolin – Hauptfenster"},
    {"main_window_F1_on_the_window", [](Windows& w) { F1In(w.MainForm.get()); }, 1,
     "Warolin – Hauptfenster"},
    {"control_lists_help_button", [](Windows& w) { w.ListenForm->Controls().BitBtn5->click(); }, 3,
     "Kontrollisten"},
    {"control_lists_F1_in_a_list", [](Windows& w) { F1In(w.ListenForm->Controls().ZDateien1); }, 3,
     "Kontrollisten"},
    {"control_lists_F1_on_a_button", [](Windows& w) { F1In(w.ListenForm->Controls().MAlles); }, 3,
     "Kontrollisten"},
};

class HelpRequestTest : public HelpTest, public ::testing::WithParamInterface<RequestRow> {};

TEST_P(HelpRequestTest, ShowsTheTopicOfTheWindow) {
    const RequestRow& row = GetParam();
    ASSERT_FALSE(Viewer().isVisible()) << "the help window waits for the first request";
    row.trigger(windows_);
    // Comparing the whole vector also catches a request made twice, for example once by the
    // control and again by its window.
    EXPECT_EQ(dialogs_.helpContexts, std::vector<int>{row.context});
    EXPECT_TRUE(Viewer().isVisible());
    EXPECT_EQ(Viewer().Topic(), row.context);
    // The topic alone: its own heading and none of the other topics'.
    EXPECT_EQ(Headings(Viewer().Browser(), 1), QStringList{QString::fromUtf8(row.heading)});
    EXPECT_EQ(Viewer().windowTitle(), QStringLiteral("Warolin – Hilfe"));
    EXPECT_TRUE(dialogs_.failures.empty());
    EXPECT_TRUE(dialogs_.informations.empty());
    EXPECT_TRUE(dialogs_.questions.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, HelpRequestTest, ::testing::ValuesIn(Requests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpTest, F1InTheAboutBoxShowsItsTopicBesideTheModalBox) {
    BlockWatch watch(&Viewer());
    // Noted while the box is open, since it is closed once WithAboutOpen returns. The flag also
    // stays false if the lambda never ran, so the later check covers that case too.
    bool wasModal = false;
    WithAboutOpen([&] {
        wasModal = QApplication::activeModalWidget() == windows_.About.get();
        QTest::keyClick(windows_.About->Controls().BitBtn1, Qt::Key_F1);
        EXPECT_TRUE(Viewer().isVisible());
        EXPECT_FALSE(watch.blocked) << "the help window takes input while the box is open";
    });
    EXPECT_TRUE(wasModal) << "\"&Info\" shows the box modally";
    EXPECT_EQ(dialogs_.helpContexts, std::vector<int>{2});
    EXPECT_EQ(Viewer().Topic(), 2);
    EXPECT_EQ(Headings(Viewer().Browser(), 1), QStringList{QStringLiteral("Info über Warolin")});
    EXPECT_TRUE(Viewer().isVisible()) << "closing the box leaves the help open";
}

TEST_F(HelpTest, OnlyTheThreeWindowsCarryAContext) {
    const std::pair<QWidget*, int> windows[] = {
        {windows_.MainForm.get(), 1}, {windows_.About.get(), 2}, {windows_.ListenForm.get(), 3}};
    // HelpContextOf gives the widget's own context without looking at its parents. With 0 on each
    // control, a request from a control finds its number at the window.
    for (const auto& [window, context] : windows) {
        EXPECT_EQ(HelpContextOf(window), context) << window->objectName().toStdString();
        // findChildren searches all depths and includes child windows, so the help window, a child
        // of the main window, must carry no context either.
        for (const QWidget* control : window->findChildren<QWidget*>())
            EXPECT_EQ(HelpContextOf(control), 0) << control->objectName().toStdString();
    }
}

TEST_F(HelpTest, ALinkToAnotherTopicShowsThatTopic) {
    windows_.MainForm->Controls().BitBtn1->click();
    ASSERT_EQ(Viewer().Topic(), 1);
    // The signal is emitted directly, which spares the test from finding the link's place in the
    // text. This anchor names no context number, so the topic stays 1; the next one, context-3,
    // switches to topic 3.
    emit Viewer().Browser()->anchorClicked(QUrl(QStringLiteral("#befehlszeile")));
    EXPECT_EQ(Viewer().Topic(), 1) << "a link within the topic stays in it";
    emit Viewer().Browser()->anchorClicked(QUrl(QStringLiteral("#context-3")));
    EXPECT_EQ(Viewer().Topic(), 3);
    EXPECT_EQ(Headings(Viewer().Browser(), 1), QStringList{QStringLiteral("Kontrollisten")});
}

TEST_F(HelpTest, AMissingFileGivesANoticeAndTheProgramGoesOn) {
    // The directory is never created, so neither it nor the file exists.
    const QString missing = QString::fromStdString(Path("fehlt/Warolin.hlp"));
    SetHelpFile(missing);
    F1In(windows_.MainForm->Controls().Edit1);
    EXPECT_TRUE(Viewer().isVisible());
    // Topic 0 means that a notice is shown in place of a topic.
    EXPECT_EQ(Viewer().Topic(), 0);
    EXPECT_EQ(Shown(Viewer()),
              QStringLiteral("Die Hilfedatei „%1“ wurde nicht gefunden.").arg(missing));
    EXPECT_TRUE(dialogs_.failures.empty());
    // The windows go on working, and the help with them once the file is
    // there.
    windows_.MainForm->Controls().StartBtn->click();
    EXPECT_TRUE(windows_.ListenForm->isVisible()) << "the reading still starts";
    EXPECT_TRUE(dialogs_.failures.empty());
    // The same help window must look at the new path on the next request; an earlier failure must
    // not stick. The contexts 1 and 3 below show that the request was made for the missing file as
    // well.
    SetHelpFile(helpFile_);
    windows_.ListenForm->Controls().BitBtn5->click();
    EXPECT_EQ(Viewer().Topic(), 3);
    EXPECT_EQ(dialogs_.helpContexts, (std::vector<int>{1, 3}));
}

TEST_F(HelpTest, AMissingTopicGivesANotice) {
    // A "%2" in the path must not take the number.
    MakeFile("kurz %2/Warolin.hlp", 0,
             "<html><body><section id=\"context-1\"><h1>Nur eins</h1></section></body></html>");
    const QString file = QString::fromStdString(Path("kurz %2/Warolin.hlp"));
    SetHelpFile(file);
    windows_.ListenForm->Controls().BitBtn5->click();
    EXPECT_TRUE(Viewer().isVisible());
    EXPECT_EQ(Viewer().Topic(), 0);
    // Only the path is put in through arg, and the 3 is written out. A second arg call for the
    // number would find the %2 inside the path and turn "kurz %2" into "kurz 3".
    EXPECT_EQ(Shown(Viewer()),
              QStringLiteral("Die Hilfedatei „%1“ enthält kein Thema Nummer 3.").arg(file));
    // The same file still serves the topic it does have, after the notice.
    windows_.MainForm->Controls().BitBtn1->click();
    EXPECT_EQ(Viewer().Topic(), 1);
    EXPECT_EQ(Headings(Viewer().Browser(), 1), QStringList{QStringLiteral("Nur eins")});
}

TEST_F(HelpTest, AnEmptyHelpPathShowsAndEndsNothing) {
    SetHelpFile(QString());
    // The recorder takes the place of the main window's viewer. With an empty path it must receive
    // neither a topic nor the quit at program end, although both requests reach the dialogs.
    SetHelpViewer(&recorder_);
    windows_.MainForm->Controls().BitBtn1->click();
    F1In(windows_.ListenForm->Controls().FDateien1);
    EXPECT_EQ(dialogs_.helpContexts, (std::vector<int>{1, 3})) << "the requests are made";
    // RunWindows returns only when the program ends, so the click that ends it has to be scheduled
    // beforehand.
    QTimer::singleShot(100, windows_.MainForm.get(),
                       [this] { windows_.MainForm->Controls().Beenden->click(); });
    EXPECT_EQ(RunWindows(windows_), 0);
    EXPECT_TRUE(recorder_.topics.empty());
    EXPECT_EQ(recorder_.quits, 0);
}

TEST_F(HelpTest, TheHelpEndClosesTheHelpWindow) {
    F1In(windows_.MainForm->Controls().Edit1);
    ASSERT_TRUE(Viewer().isVisible());
    EndHelp();
    EXPECT_FALSE(Viewer().isVisible());
    EXPECT_TRUE(windows_.MainForm->isVisible()) << "only the help is closed";
    EndHelp(); // a closed help window stays closed
    EXPECT_FALSE(Viewer().isVisible());
}

TEST_F(HelpTest, ProgramEndTellsTheViewerOnceAlsoWithoutHelp) {
    SetHelpViewer(&recorder_);
    QTimer::singleShot(100, windows_.MainForm.get(),
                       [this] { windows_.MainForm->Controls().Beenden->click(); });
    // SetUp left a help path set, so the quit arrives exactly once even though no topic was ever
    // shown. With an empty path the count stays 0.
    EXPECT_EQ(RunWindows(windows_), 0);
    EXPECT_TRUE(recorder_.topics.empty());
    EXPECT_EQ(recorder_.quits, 1);
}

TEST_F(HelpTest, TheMainWindowOwnsTheViewer) {
    EXPECT_EQ(InstalledHelpViewer(), &Viewer());
    EXPECT_EQ(Viewer().parentWidget(), windows_.MainForm.get());
    // A widget may have a parent and still be a window of its own: the parent owns it, but it is
    // not embedded.
    EXPECT_TRUE(Viewer().isWindow());
    // Assigning empty windows destroys the main window and its viewer with it. From here on
    // Viewer() has no main window to ask, so only the free functions are used.
    windows_ = Windows();
    EXPECT_EQ(InstalledHelpViewer(), nullptr) << "the viewer left with its window";
    ShowHelp(1); // nothing to show it; must not crash
    EndHelp();
}

TEST_F(HelpTest, TheHelpWindowOpensWhollyOnTheScreenOfItsOwner) {
    TMainForm& main = *windows_.MainForm;
    main.show();
    // The available geometry leaves out areas such as task bars. The main window is moved to the
    // corner minus half its size: a 600 by 400 window would start 300 left of and 200 above the
    // corner, with three quarters of it off the screen.
    const QRect free = main.screen()->availableGeometry();
    // The owner in the bottom right corner, and a viewer left larger than
    // the screen by an earlier session.
    main.move(free.bottomRight() - QPoint(main.width(), main.height()) / 2);
    // 300 pixels larger than the free area in both directions, so moving the viewer is not enough;
    // it has to shrink as well.
    Viewer().resize(free.size() + QSize(300, 300));
    ShowHelp(1);
    ASSERT_TRUE(Viewer().isVisible());
    // frameGeometry includes the title bar and borders, which must fit too.
    EXPECT_TRUE(free.contains(Viewer().frameGeometry())) << "the viewer reaches beyond the screen";
}

struct CloseKeyRow {
    const char* name;
    QKeyCombination key;
};

class HelpCloseKeyTest : public HelpTest, public ::testing::WithParamInterface<CloseKeyRow> {};

TEST_P(HelpCloseKeyTest, TheKeyClosesTheHelpWindow) {
    ShowHelp(1);
    ASSERT_TRUE(Viewer().isVisible());
    Viewer().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Viewer()));
    // The key goes to the browser inside the window, so closing has to work although a child
    // widget receives the key first.
    QTest::keyClick(Viewer().Browser(), GetParam().key.key(), GetParam().key.keyboardModifiers());
    EXPECT_FALSE(Viewer().isVisible());
}

const CloseKeyRow CloseKeys[] = {
    {"Esc", QKeyCombination(Qt::Key_Escape)},
    {"CtrlW", QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
};

INSTANTIATE_TEST_SUITE_P(Rows, HelpCloseKeyTest, ::testing::ValuesIn(CloseKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The context chain ---------------------------------------------------------

/// window (no context) > frame (5) > panel > edit, and an owned window of
/// the frame's window.
struct ChainTree {
    // The members are built in this order, so each parent exists before its children. The window
    // owns the others and deletes them when it is destroyed.
    QWidget window;
    QWidget* frame = new QWidget(&window);
    QWidget* panel = new QWidget(frame);
    QWidget* edit = new QWidget(panel);
    // Qt::Window makes this a window of its own although it has a parent; the search for a context
    // must not cross that border.
    QWidget* owned = new QWidget(&window, Qt::Window);
    QWidget* ownedEdit = new QWidget(owned);
    ChainTree() { SetHelpContext(frame, 5); }
};

// A null prepare leaves the tree as built, with 5 on the frame alone. A context of 0 stands for
// none found.
struct ChainRow {
    const char* name;
    std::function<void(ChainTree&)> prepare;
    std::function<QWidget*(ChainTree&)> start;
    int context;
};

// From edit with 7 on the panel, the search meets 7 before the frame's 5. From ownedEdit it stops
// at the owned window, which has no context, so the 9 of the window above is not reached and the
// result is 0.
const ChainRow Chains[] = {
    {"own_context", nullptr, [](ChainTree& t) { return t.frame; }, 5},
    {"from_a_nested_control", nullptr, [](ChainTree& t) { return t.edit; }, 5},
    {"the_nearest_context_wins", [](ChainTree& t) { SetHelpContext(t.panel, 7); },
     [](ChainTree& t) { return t.edit; }, 7},
    {"the_window_itself", [](ChainTree& t) { SetHelpContext(&t.window, 9); },
     [](ChainTree& t) { return &t.window; }, 9},
    {"nothing_above_the_control", nullptr, [](ChainTree& t) { return &t.window; }, 0},
    {"an_owned_window_ends_the_chain", [](ChainTree& t) { SetHelpContext(&t.window, 9); },
     [](ChainTree& t) { return t.ownedEdit; }, 0},
    {"no_control", nullptr, [](ChainTree&) { return static_cast<QWidget*>(nullptr); }, 0},
};

class HelpChainTest : public ::testing::TestWithParam<ChainRow> {};

TEST_P(HelpChainTest, FindsTheContextAlongTheParents) {
    ChainTree tree;
    // An empty std::function throws when called, so rows without a preparation skip the call.
    if (GetParam().prepare)
        GetParam().prepare(tree);
    QWidget* start = GetParam().start(tree);
    EXPECT_EQ(FindHelpContext(start), GetParam().context);
    // A request makes the help request with that context, or none.
    ScriptedDialogs dialogs;
    RequestHelp(dialogs, start);
    EXPECT_EQ(dialogs.helpContexts,
              GetParam().context ? std::vector<int>{GetParam().context} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, HelpChainTest, ::testing::ValuesIn(Chains),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reading the topics from the file --------------------------------------------

struct TopicRow {
    const char* name;
    const char* content;
    const char* heading; // nullptr: the file has no topic 3
};

// A missing body or closing tag and upper-case tags must not hide a topic. The id context-30
// begins with context-3, so comparing only the beginning would find the wrong topic, and an id
// inside a comment in the head must not count.
const TopicRow Topics[] = {
    {"plain", "<html><body><section id=\"context-3\"><h1>Drei</h1></section></body></html>",
     "Drei"},
    {"upper_case_tags", "<HTML><BODY><SECTION ID=\"context-3\"><H1>Drei</H1></SECTION></BODY>",
     "Drei"},
    {"without_body_tag", "<section id=\"context-3\"><h1>Drei</h1></section>", "Drei"},
    {"without_closing_tag", "<body><section id=\"context-3\"><h1>Drei bis zum Ende</h1>",
     "Drei bis zum Ende"},
    {"the_next_topic_stays_out",
     "<body><section id=\"context-3\"><h1>Drei</h1></section>"
     "<section id=\"context-4\"><h1>Vier</h1></section></body>",
     "Drei"},
    {"only_a_longer_number", "<body><section id=\"context-30\"><h1>Dreißig</h1></section></body>",
     nullptr},
    {"named_only_in_the_head",
     "<html><head><!-- <section id=\"context-3\"> --></head>"
     "<body><section id=\"context-1\"><h1>Eins</h1></section></body></html>",
     nullptr},
    {"empty_file", "", nullptr},
};

class HelpTopicTest : public TempDirTest, public ::testing::WithParamInterface<TopicRow> {};

TEST_P(HelpTopicTest, ShowsTopicThreeOrTheNotice) {
    MakeFile(".hilfe/Warolin.hlp", 0, GetParam().content);
    const QString file = QString::fromStdString(Path(".hilfe/Warolin.hlp"));
    // Built without a parent and without the program's windows, so ShowTopic is tested by itself.
    HelpWindow viewer(nullptr);
    viewer.ShowTopic(file, 3);
    // The window opens in both cases, for the topic as well as for the notice.
    EXPECT_TRUE(viewer.isVisible());
    if (GetParam().heading) {
        EXPECT_EQ(viewer.Topic(), 3);
        EXPECT_EQ(Headings(viewer.Browser(), 1),
                  QStringList{QString::fromUtf8(GetParam().heading)});
    } else {
        EXPECT_EQ(viewer.Topic(), 0);
        EXPECT_EQ(Shown(viewer),
                  QStringLiteral("Die Hilfedatei „%1“ enthält kein Thema Nummer 3.").arg(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HelpTopicTest, ::testing::ValuesIn(Topics),
                         [](const auto& info) { return std::string(info.param.name); });

class HelpFileTest : public TempDirTest {};

TEST_F(HelpFileTest, AFileThatCannotBeReadGivesANotice) {
    // A directory in the file's place: it exists, but cannot be read as a file.
    MakeDir("Warolin.hlp");
    const QString file = QString::fromStdString(Path("Warolin.hlp"));
    HelpWindow viewer(nullptr);
    // The notice differs from the one for a missing file, so existence and readability have to be
    // told apart.
    viewer.ShowTopic(file, 1);
    EXPECT_EQ(viewer.Topic(), 0);
    EXPECT_EQ(Shown(viewer),
              QStringLiteral("Die Hilfedatei „%1“ kann nicht gelesen werden.").arg(file));
}

} // namespace
} // namespace warolin::test
