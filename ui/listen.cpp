#include "listen.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <QWindow>

#include "Accessible.h"
#include "Errors.h"
#include "Growth.h"
#include "Help.h"
#include "Input.h"
#include "ListBox.h"
#include "Look.h"
#include "Settings.h"
#include "WindowDialogs.h"
#include "ui_listen.h"

namespace warolin {

namespace {

constexpr int HelpContext = 3;
/// The window's place when it is not maximised (frame included: 648 × 488)
/// and the size of its client area then.
const QRect RestoredBounds(-4, -4, 648, 488);
const QSize RestoredClient(640, 461);
/// How long a first showing waits for the window system to put the window
/// on the screen, so that the reading that follows can paint its progress.
constexpr int ExposeWaitMs = 500;
/// While the engine works, the numbers and lists are painted at most this
/// often: ten times a second is all a reader can follow, and each painting
/// and turn of the window system's events costs about as much as copying a
/// small file.
constexpr qint64 PaintIntervalNs = 100'000'000;
/// When the engine publishes nothing for this long (one large file, the
/// deletion), the windows still take the window system's events, so that
/// they repaint what was covered and notice Esc.
constexpr qint64 PumpIntervalNs = 200'000'000;

} // namespace

TListenForm::TListenForm(const SettingsHolder& settings, WindowDialogs& dialogs, FileSystem& fs,
                         QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TListenForm>()), settings_(settings),
      dialogs_(dialogs) {
    ui_->setupUi(this);
    UseLayoutFonts(this);
    for (QWidget* frame : {ui_->Bevel1, ui_->Bevel2, ui_->Bevel4, ui_->Bevel5}) {
        frame->lower();
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Roots, entries and status texts are shown as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // The layout's placeholder captions are never seen: these labels appear
    // with the first text a reading gives them.
    for (QLabel* label : {ui_->StatusLabel, ui_->Label6, ui_->Label8})
        label->hide();
    // A screen reader tells each number with what it counts.
    const std::pair<QLabel*, QLabel*> numbers[] = {
        {ui_->Label9, ui_->Label1},   {ui_->Label10, ui_->Label3},  {ui_->Label11, ui_->Label4},
        {ui_->Label19, ui_->Label15}, {ui_->Label20, ui_->Label16}, {ui_->Label21, ui_->Label17},
        {ui_->Label22, ui_->Label18}};
    for (const auto& [number, caption] : numbers)
        NameNumberBy(number, caption);

    engine_ = std::make_unique<ControlLists>(*this, dialogs_, fs);
    ui_->FVerz1->Attach(engine_->State().FVerz1);
    ui_->FDateien1->Attach(engine_->State().FDateien1);
    ui_->ZDateien1->Attach(engine_->State().ZDateien1);

    title_ = windowTitle();
    setWindowIcon(ProgramIcon());
    ui_->Einlesen->setIcon(Picture(QStringLiteral("neu-einlesen")));
    FitCaptions(this);
    for (QLabel* label : {ui_->Label2, ui_->Label5, ui_->Label7, ui_->Label1, ui_->Label3,
                          ui_->Label4, ui_->Label15, ui_->Label16, ui_->Label17, ui_->Label18})
        AutoSize(label);

    auto handle = [this](QPushButton* button, void (TListenForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded(dialogs_, [this, handler] { (this->*handler)(); }); });
    };
    handle(ui_->MFVerz1, &TListenForm::MFVerz1Click);
    handle(ui_->MFDateien1, &TListenForm::MFDateien1Click);
    handle(ui_->MzDateien1, &TListenForm::MzDateien1Click);
    handle(ui_->MAlles, &TListenForm::MAllesClick);
    handle(ui_->Einlesen, &TListenForm::EinlesenClick);
    SetHelpContext(this, HelpContext);
    connect(ui_->BitBtn5, &QPushButton::clicked, this,
            [this] { RequestHelp(dialogs_, ui_->BitBtn5); });
    connect(ui_->BitBtn4, &QPushButton::clicked, this, &QWidget::close);
    // Entf drops an entry as a double-click does, for those who use the keys.
    for (auto signal : {&ListBox::dblClick, &ListBox::deleteKey}) {
        connect(ui_->FDateien1, signal, this,
                [this] { Guarded(dialogs_, [this] { FDateien1DblClick(); }); });
        connect(ui_->ZDateien1, signal, this,
                [this] { Guarded(dialogs_, [this] { ZDateien1DblClick(); }); });
    }
    AddHelpKey(this, dialogs_);
    LayOutGrowth();
}

void TListenForm::LayOutGrowth() {
    // Above the design size the lists take the room: they widen up to the
    // command column, which keeps its distance to the right edge, and share
    // the extra height as their drawn heights do (73 : 113 : 113); headings,
    // numbers and buttons go with them, the counters panel keeps its
    // distance to the bottom right corner.
    auto& c = *ui_;
    // The roots end inside their frame and the status inside its own, so
    // that a long text elides before it runs under the buttons.
    for (QLabel* root : {c.Label6, c.Label8})
        root->resize(c.Bevel2->geometry().right() - 4 - root->x(), root->height());
    c.StatusLabel->resize(c.Bevel4->geometry().right() - 4 - c.StatusLabel->x(),
                          c.StatusLabel->height());
    const int h1 = c.FVerz1->height();
    const int h2 = c.FDateien1->height();
    const int h3 = c.ZDateien1->height();
    // Rounded along the running sum, so that the shares differ by at most
    // one pixel from their ratio and add up to the extra height.
    auto share = [=](int extra, int height) { return extra * height / (h1 + h2 + h3); };
    using Change = std::function<QRect(int, int)>;
    const Change widen = [](int dx, int) { return QRect(0, 0, dx, 0); };
    const Change right = [](int dx, int) { return QRect(dx, 0, 0, 0); };
    const Change corner = [](int dx, int dy) { return QRect(dx, dy, 0, 0); };
    const Change second = [=](int, int dy) { return QRect(0, share(dy, h1), 0, 0); };
    const Change third = [=](int, int dy) { return QRect(0, share(dy, h1 + h2), 0, 0); };
    std::vector<std::pair<QWidget*, Change>> rules = {
        {c.Bevel4, widen},
        {c.StatusLabel, widen},
        {c.Label6, widen},
        {c.Label8, widen},
        {c.Bevel2, [](int dx, int dy) { return QRect(0, 0, dx, dy); }},
        {c.Label9, right},
        {c.FVerz1, [=](int dx, int dy) { return QRect(0, 0, dx, share(dy, h1)); }},
        {c.MFVerz1, right},
        {c.Label3, second},
        {c.Label10, [=](int dx, int dy) { return second(dx, dy).translated(dx, 0); }},
        {c.FDateien1,
         [=](int dx, int dy) {
             return QRect(0, share(dy, h1), dx, share(dy, h1 + h2) - share(dy, h1));
         }},
        {c.MFDateien1, [=](int dx, int dy) { return second(dx, dy).translated(dx, 0); }},
        {c.Label4, third},
        {c.Label11, [=](int dx, int dy) { return third(dx, dy).translated(dx, 0); }},
        {c.ZDateien1,
         [=](int dx, int dy) {
             const int top = share(dy, h1 + h2);
             return QRect(0, top, dx, dy - top);
         }},
        {c.MzDateien1, [=](int dx, int dy) { return third(dx, dy).translated(dx, 0); }},
        {c.MAlles, corner},
        {c.Bevel5, right},
        {c.Einlesen, right},
        {c.BitBtn5, right},
        {c.BitBtn4, right},
    };
    for (QWidget* counter : {static_cast<QWidget*>(c.Bevel1), static_cast<QWidget*>(c.Label19),
                             static_cast<QWidget*>(c.Label15), static_cast<QWidget*>(c.Label20),
                             static_cast<QWidget*>(c.Label16), static_cast<QWidget*>(c.Label21),
                             static_cast<QWidget*>(c.Label17), static_cast<QWidget*>(c.Label22),
                             static_cast<QWidget*>(c.Label18)})
        rules.emplace_back(counter, corner);
    std::vector<Growth> growths;
    for (auto& [control, change] : rules)
        growths.push_back({control, control->geometry(), change});
    auto* layout = new GrowingLayout(c.ScrollBox, c.ClientArea, RestoredClient, std::move(growths));
    layout->afterArrange = [this] {
        for (QLabel* label : {ui_->StatusLabel, ui_->Label6, ui_->Label8})
            ReElide(label);
    };
}

TListenForm::~TListenForm() {
    // The views let go of the lists before the engine that owns them goes.
    ui_->FVerz1->Detach();
    ui_->FDateien1->Detach();
    ui_->ZDateien1->Detach();
}

void TListenForm::ShowForReading() {
    if (!shownBefore_) {
        shownBefore_ = true;
        resize(RestoredClient);
        move(RestoredBounds.topLeft());
        showMaximized();
    } else if (isMaximized()) {
        // Closed while maximised: hidden, the window lost its restored
        // place, and the window system would restore it to the maximised
        // size. It gets its drawn place and size again before it is
        // maximised. The place is given as that of the client area: a
        // frame's place would be reckoned with the frame of the maximised
        // window, which is narrower.
        setWindowState(windowState() & ~Qt::WindowMaximized);
        const QMargins frame = normalFrame_.isNull() ? FrameMargins() : normalFrame_;
        setGeometry(
            QRect(RestoredBounds.topLeft() + QPoint(frame.left(), frame.top()), RestoredClient));
        showMaximized();
    } else {
        show();
    }
    raise();
    activateWindow();
    // Let the window system map and expose the window, without taking any
    // input, so that RepaintNow can paint while the reading runs. The wait
    // sleeps until the window system answers: spinning would take the
    // processor from the display server that is to answer. The timer ends
    // the sleep when no answer comes.
    QElapsedTimer waited;
    waited.start();
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.start(ExposeWaitMs);
    while (!isMinimized() && windowHandle() && !windowHandle()->isExposed() &&
           waited.elapsed() < ExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
}

void TListenForm::Run(const std::function<void()>& work, bool blockInput) {
    // Input is dropped while the work runs, so nothing can start a second
    // run inside the first; a call that still comes (a queued one) is
    // refused.
    if (block_)
        return;
    struct Block {
        TListenForm& form;
        bool on;
        Block(TListenForm& f, bool b) : form(f), on(b) {
            if (on)
                form.block_ = std::make_unique<InputBlock>();
        }
        ~Block() {
            if (!on)
                return;
            form.percentShown_ = -1;
            // A stopped reading or action says so until the next one.
            form.setWindowTitle(form.engine_->Stopped()
                                    ? QStringLiteral("Abgebrochen \u2013 %1").arg(form.title_)
                                    : form.title_);
            form.block_.reset();
        }
    } block(*this, blockInput);
    struct Batch {
        explicit Batch(Ui::TListenForm& ui) : lists{ui.FVerz1, ui.FDateien1, ui.ZDateien1} {
            for (ListBox* list : lists)
                list->BeginBatch();
        }
        ~Batch() {
            for (ListBox* list : lists)
                list->EndBatch();
        }
        ListBox* lists[3];
    } batch(*ui_);
    // However the work ends, the screen shows its last state.
    struct LastState {
        TListenForm& form;
        ~LastState() { form.PaintCaptions(); }
    } lastState{*this};
    work();
}

bool TListenForm::FormActivate() {
    bool read = true;
    Run([this, &read] {
        try {
            engine_->FormActivate(settings_);
        } catch (const ECancelled&) {
            read = false; // the status line says it; nothing else to report
        }
    });
    return read;
}

void TListenForm::EinlesenClick() {
    FormActivate();
}

void TListenForm::TargetNoteLog::Record(const ActionRecord& record) {
    if (record.kind != ActionRecord::Kind::Note ||
        record.source != engine_->State().Taken.TargetDir)
        return;
    const std::lock_guard lock(mutex_);
    lines_.push_back(record.message);
}

std::vector<std::string> TListenForm::TargetNoteLog::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

void TListenForm::ShowTargetNotes() {
    const std::vector<std::string> lines = targetNotes_.Take();
    if (lines.empty() || unattended_)
        return;
    std::string text = "Das Ziel kann nicht alles übernehmen:";
    for (const std::string& line : lines)
        text += "\n" + line;
    dialogs_.Information(text);
}

void TListenForm::MFVerz1Click() {
    Run([this] { engine_->MFVerz1Click(); });
    ShowTargetNotes();
}

void TListenForm::MFDateien1Click() {
    Run([this] { engine_->MFDateien1Click(); });
    ShowTargetNotes();
}

void TListenForm::MzDateien1Click() {
    Run([this] { engine_->MzDateien1Click(); });
}

void TListenForm::MAllesClick() {
    Run([this] { engine_->MAllesClick(); });
    ShowTargetNotes();
}

void TListenForm::FDateien1DblClick() {
    DelItem(*ui_->FDateien1);
}

void TListenForm::ZDateien1DblClick() {
    DelItem(*ui_->ZDateien1);
}

void TListenForm::DelItem(ListBox& list) {
    if (VisibleList* entries = list.List())
        Run([this, entries] { engine_->DelItem(*entries); }, false);
}

void TListenForm::SetCaption(QLabel* label, const std::string& text) {
    const QString caption = QString::fromUtf8(text);
    const bool elided = label == ui_->StatusLabel || label == ui_->Label6 || label == ui_->Label8;
    if ((elided ? ElidedFullText(label) : label->text()) == caption && !label->isHidden())
        return;
    label->show();
    if (elided)
        SetElidedText(label, caption);
    else
        label->setText(caption);
    if (std::find(unpainted_.begin(), unpainted_.end(), label) == unpainted_.end())
        unpainted_.push_back(label);
}

void TListenForm::ShowRoots(const std::string& source, const std::string& target) {
    SetCaption(ui_->Label6, source);
    SetCaption(ui_->Label8, target);
}

void TListenForm::ShowStatusLine(const std::string& text) {
    SetCaption(ui_->StatusLabel, text);
}

void TListenForm::ShowCounts(const Counts& counts) {
    pendingCounts_ = counts;
    countsPending_ = true;
}

void TListenForm::RepaintNow() {
    if (unpainted_.empty() && !countsPending_)
        return;
    // A new status text or new roots start a new step and are shown at once.
    // The numbers, which an action changes after every entry, are painted at
    // most ten times a second: painting them 20,000 times would cost as much
    // as copying 20,000 small files. What is skipped here is painted by a
    // later call or at the end of the handler (Run).
    const bool newStep = std::any_of(unpainted_.begin(), unpainted_.end(), [this](QLabel* label) {
        return label == ui_->StatusLabel || label == ui_->Label6 || label == ui_->Label8;
    });
    Frame(newStep, true);
}

void TListenForm::Frame(bool now, bool published) {
    // The numbers and the lists go to the screen together, and only after
    // the engine published them, when they agree with each other. The polls
    // between entries keep the windows answering when nothing was published
    // for a while; numbers published meanwhile but not yet painted (the
    // small files done beside a large one) go out with the next poll, which
    // the engine makes between entries too.
    published = published || countsPending_;
    const qint64 due = published ? PaintIntervalNs : PumpIntervalNs;
    if (!now && lastFrame_.isValid() && lastFrame_.nsecsElapsed() < due)
        return;
    lastFrame_.start();
    if (published) {
        PaintCaptions();
        for (ListBox* list : {ui_->FVerz1, ui_->FDateien1, ui_->ZDateien1})
            list->Sync();
    }
    // During an action the windows paint what changed (the lists, the
    // title), follow exposure and resizing, and note Esc.
    if (block_)
        InputBlock::Pump();
}

void TListenForm::ShowProgress(const Progress& progress) {
    if (!block_)
        return;
    // The share of bytes when there are bytes to do: one large file takes
    // as long as thousands of small ones, and a count of files would stand
    // still meanwhile.
    const double share = progress.bytesTotal   ? double(progress.bytesDone) / progress.bytesTotal
                         : progress.filesTotal ? double(progress.filesDone) / progress.filesTotal
                                               : 0.0;
    const int percent = std::clamp(static_cast<int>(share * 100), 0, 100);
    if (percent != percentShown_) {
        percentShown_ = percent;
        setWindowTitle(QStringLiteral("%1\u00a0% \u2013 %2").arg(percent).arg(title_));
    }
    Frame(false, false);
}

void TListenForm::ShowEntriesSeen(std::uint64_t seen) {
    if (!block_)
        return;
    // A reading cannot know its end in advance: the title counts what it saw.
    setWindowTitle(QStringLiteral("%1 Eintr\u00e4ge \u2013 %2")
                       .arg(QLocale(QLocale::German).toString(static_cast<qulonglong>(seen)))
                       .arg(title_));
    Frame(false, false);
}

bool TListenForm::CancelRequested() {
    if (!block_)
        return false;
    Frame(false, false);
    return block_ && block_->CancelRequested();
}

void TListenForm::PaintCaptions() {
    if (countsPending_) {
        QLabel* const labels[] = {ui_->Label9,  ui_->Label10, ui_->Label11, ui_->Label19,
                                  ui_->Label20, ui_->Label21, ui_->Label22};
        const auto texts = pendingCounts_.Texts();
        for (std::size_t i = 0; i < texts.size(); ++i)
            SetCaption(labels[i], texts[i]);
        countsPending_ = false;
    }
    if (unpainted_.empty())
        return;
    // One synchronous paint of every changed caption, without a return to
    // the event loop and so without taking input.
    QRegion region;
    for (QLabel* label : unpainted_)
        region += label->geometry();
    unpainted_.clear();
    ui_->ClientArea->repaint(region);
}

void TListenForm::SetBusyCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

QMargins TListenForm::FrameMargins() const {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

void TListenForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible() && windowState() == Qt::WindowNoState && !FrameMargins().isNull())
        normalFrame_ = FrameMargins();
}

void TListenForm::closeEvent(QCloseEvent* event) {
    event->accept();
    hide();
    emit closed();
}

} // namespace warolin
