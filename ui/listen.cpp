#include "listen.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include "Help.h"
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

    engine_ = std::make_unique<ControlLists>(*this, dialogs_, fs);
    ui_->FVerz1->Attach(engine_->State().FVerz1);
    ui_->FDateien1->Attach(engine_->State().FDateien1);
    ui_->ZDateien1->Attach(engine_->State().ZDateien1);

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
    connect(ui_->FDateien1, &ListBox::dblClick, this,
            [this] { Guarded(dialogs_, [this] { FDateien1DblClick(); }); });
    connect(ui_->ZDateien1, &ListBox::dblClick, this,
            [this] { Guarded(dialogs_, [this] { ZDateien1DblClick(); }); });
    AddHelpKey(this, dialogs_);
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
    } else {
        show();
    }
    raise();
    activateWindow();
    // Let the window system map and expose the window, without taking any
    // input, so that RepaintNow can paint while the reading runs.
    QElapsedTimer waited;
    waited.start();
    while (!isMinimized() && windowHandle() && !windowHandle()->isExposed() &&
           waited.elapsed() < ExposeWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}

void TListenForm::Run(const std::function<void()>& work) {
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

void TListenForm::FormActivate() {
    Run([this] { engine_->FormActivate(settings_); });
}

void TListenForm::EinlesenClick() {
    FormActivate();
}

void TListenForm::MFVerz1Click() {
    Run([this] { engine_->MFVerz1Click(); });
}

void TListenForm::MFDateien1Click() {
    Run([this] { engine_->MFDateien1Click(); });
}

void TListenForm::MzDateien1Click() {
    Run([this] { engine_->MzDateien1Click(); });
}

void TListenForm::MAllesClick() {
    Run([this] { engine_->MAllesClick(); });
}

void TListenForm::FDateien1DblClick() {
    DelItem(*ui_->FDateien1);
}

void TListenForm::ZDateien1DblClick() {
    DelItem(*ui_->ZDateien1);
}

void TListenForm::DelItem(ListBox& list) {
    if (VisibleList* entries = list.List())
        Run([this, entries] { engine_->DelItem(*entries); });
}

void TListenForm::SetCaption(QLabel* label, const std::string& text) {
    const QString caption = QString::fromUtf8(text);
    if (label->text() == caption)
        return;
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
    pendingCounts_ = counts.Texts();
    countsPending_ = true;
}

void TListenForm::RepaintNow() {
    if (unpainted_.empty() && !countsPending_)
        return;
    // A new status text or new roots start a new step and are shown at once.
    // The numbers, which an action changes after every entry, are painted at
    // most once per frame of the screen: painting them 20,000 times would
    // cost as much as copying 20,000 small files. What is skipped here is
    // painted by a later call or at the end of the handler (Run).
    const bool newStep = std::any_of(unpainted_.begin(), unpainted_.end(), [this](QLabel* label) {
        return label == ui_->StatusLabel || label == ui_->Label6 || label == ui_->Label8;
    });
    if (!newStep && lastPaint_.isValid() && lastPaint_.nsecsElapsed() < FrameNs())
        return;
    PaintCaptions();
}

void TListenForm::PaintCaptions() {
    if (countsPending_) {
        QLabel* const labels[] = {ui_->Label9,  ui_->Label10, ui_->Label11, ui_->Label19,
                                  ui_->Label20, ui_->Label21, ui_->Label22};
        for (std::size_t i = 0; i < pendingCounts_.size(); ++i)
            SetCaption(labels[i], pendingCounts_[i]);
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
    lastPaint_.start();
}

qint64 TListenForm::FrameNs() const {
    const QScreen* display = screen();
    const qreal rate = display ? display->refreshRate() : 0;
    return static_cast<qint64>(1e9 / (rate >= 1 ? rate : 60));
}

void TListenForm::SetBusyCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TListenForm::closeEvent(QCloseEvent* event) {
    event->accept();
    hide();
    emit closed();
}

} // namespace warolin
