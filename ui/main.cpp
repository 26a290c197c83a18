#include "main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Growth.h"
#include "Help.h"
#include "HelpFile.h"
#include "HelpWindow.h"
#include "Input.h"
#include "Look.h"
#include "WindowDialogs.h"
#include "info.h"
#include "listen.h"
#include "ui_main.h"

namespace warolin {

namespace {

/// The window's outer size in the layout, frame included.
constexpr int OuterWidth = 491;
constexpr int OuterHeight = 451;
constexpr int HelpContext = 1;

} // namespace

TMainForm::TMainForm(WindowDialogs& dialogs, FileSystem& fs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TMainForm>()), dialogs_(dialogs), fs_(fs) {
    ui_->setupUi(this);
    UseLayoutFonts(this);
    for (QWidget* frame : {ui_->Bevel1, ui_->Bevel2, ui_->Bevel3, ui_->Bevel4, ui_->Bevel5}) {
        frame->lower();
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Paths are shown as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        if (label->buddy())
            FocusOnlyBuddy(label);
    }

    ui_->DirectoryListBox1->SetFileSystem(fs_);
    ui_->DirectoryListBox2->SetFileSystem(fs_);
    ui_->DirectoryListBox1->SetDirLabel(ui_->Dir1);
    ui_->DirectoryListBox2->SetDirLabel(ui_->Dir2);
    ui_->DirectoryListBox1->SetDriveCombo(ui_->DriveComboBox1);
    ui_->DirectoryListBox2->SetDriveCombo(ui_->DriveComboBox2);
    ui_->DriveComboBox1->SetDirList(ui_->DirectoryListBox1);
    ui_->DriveComboBox2->SetDirList(ui_->DirectoryListBox2);
    for (auto* list : {ui_->DirectoryListBox1, ui_->DirectoryListBox2})
        connect(list, &DirectoryListBox::failed, this, &TMainForm::ReportFailure);
    for (auto* drives : {ui_->DriveComboBox1, ui_->DriveComboBox2})
        connect(drives, &DriveComboBox::failed, this, &TMainForm::ReportFailure);

    setWindowIcon(ProgramIcon());
    ui_->StartBtn->setIcon(Picture(QStringLiteral("einlesen")));
    ui_->InfoBtn->setIcon(Picture(QStringLiteral("info")));
    ui_->Beenden->setIcon(Picture(QStringLiteral("beenden")));
    FitCaptions(this);
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Optionen,
                          ui_->Label5, ui_->textlabel1, ui_->Label7, ui_->Label8})
        AutoSize(label);
    // The words around the two numbers of days stand where they were drawn,
    // as high as the fields and centred in them as the fields' texts are, so
    // that the row reads as one line.
    for (QLabel* label : {ui_->textlabel1, ui_->Label7, ui_->Label8}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->resize(label->width(), ui_->SpinEdit1->height());
    }

    connect(ui_->StartBtn, &QPushButton::clicked, this,
            [this] { Guarded(dialogs_, [this] { StartBtnClick(); }); });
    connect(ui_->Beenden, &QPushButton::clicked, this, &TMainForm::BeendenClick);
    connect(ui_->InfoBtn, &QPushButton::clicked, this, &TMainForm::InfoBtnClick);
    SetHelpContext(this, HelpContext);
    connect(ui_->BitBtn1, &QPushButton::clicked, this,
            [this] { RequestHelp(dialogs_, ui_->BitBtn1); });
    AddHelpKey(this, dialogs_);
    // The help viewer is the main window's; the help requests of all windows
    // go to it.
    helpWindow_ = new HelpWindow(this);
    SetHelpViewer(helpWindow_);

    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TMainForm::FocusWindowChanged);
    LayOutGrowth();
}

void TMainForm::LayOutGrowth() {
    // Above the design size the two directory lists share the extra width
    // and take the extra height; what stands below them moves down, and the
    // options stay under the target list.
    auto& c = *ui_;
    using Change = std::function<QRect(int, int)>;
    auto left = [](int dx) { return dx / 2; };
    auto rightShare = [](int dx) { return dx - dx / 2; };
    const Change leftFrame = [=](int dx, int dy) { return QRect(0, 0, left(dx), dy); };
    const Change leftRule = [=](int dx, int) { return QRect(0, 0, left(dx), 0); };
    const Change leftBelow = [=](int dx, int dy) { return QRect(0, dy, left(dx), 0); };
    const Change rightFrame = [=](int dx, int dy) {
        return QRect(left(dx), 0, rightShare(dx), dy);
    };
    const Change rightRule = [=](int dx, int) { return QRect(left(dx), 0, rightShare(dx), 0); };
    const Change rightMove = [=](int dx, int) { return QRect(left(dx), 0, 0, 0); };
    const Change rightBelow = [=](int dx, int dy) {
        return QRect(left(dx), dy, rightShare(dx), 0);
    };
    const Change rightDown = [=](int dx, int dy) { return QRect(left(dx), dy, 0, 0); };
    const Change down = [](int, int dy) { return QRect(0, dy, 0, 0); };
    const Change fixed = [](int, int) { return QRect(); };
    const std::vector<std::pair<QWidget*, Change>> rules = {
        {c.Bevel1, leftFrame},
        {c.Label3, fixed},
        {c.Bevel4, leftRule},
        {c.Dir1, fixed},
        {c.DirectoryListBox1, leftFrame},
        {c.Label1, down},
        {c.DriveComboBox1, leftBelow},
        {c.Bevel2, rightFrame},
        {c.Label4, rightMove},
        {c.Bevel5, rightRule},
        {c.Dir2, rightMove},
        {c.DirectoryListBox2, rightFrame},
        {c.Label2, rightDown},
        {c.DriveComboBox2, rightBelow},
        {c.Bevel3, [=](int dx, int dy) { return QRect(left(dx), dy, rightShare(dx), 0); }},
        {c.Optionen, rightDown},
        {c.CheckBox1, rightDown},
        {c.CheckBox2, rightDown},
        {c.CheckBox3, rightDown},
        {c.CheckBox4, rightDown},
        {c.Label5, rightDown},
        {c.Edit1, rightDown},
        {c.StartBtn, down},
        {c.BitBtn1, down},
        {c.InfoBtn, down},
        {c.Beenden, down},
        {c.textlabel1, down},
        {c.SpinEdit1, down},
        {c.Label7, down},
        {c.SpinEdit2, down},
        {c.Label8, down},
    };
    std::vector<Growth> growths;
    for (const auto& [control, change] : rules)
        growths.push_back({control, control->geometry(), change});
    new GrowingLayout(c.ScrollBox, c.ClientArea, c.ClientArea->size(), std::move(growths));
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(const std::vector<std::string>& parameters) {
    // Beside the executable that /proc/self/exe names, so that a program
    // started through a link finds the file beside the program itself.
    SetHelpFile(QString::fromStdString(ProgramHelpFile(fs_)));
    Guarded(dialogs_, [&] {
        for (const auto& parameter : parameters)
            commandLine_.DoParam(*this, parameter);
    });
}

void TMainForm::Attach(TListenForm& listen, TAbout& about) {
    listen_ = &listen;
    about_ = &about;
    listen_->Engine().AutoAll = commandLine_.AutoAll;
    listen_->Engine().OneFileSystem = commandLine_.OneFileSystem;
    listen_->Engine().KeepGoing = commandLine_.KeepGoing;
    listen_->Engine().Omitted = commandLine_.Omitted;
    logs_.Add(&failures_);
    logs_.Add(&listen_->TargetNotes());
    listen_->SetUnattended(commandLine_.AutoAll || commandLine_.AutoDelete);
    listen_->Engine().SetActionLog(&logs_);
    connect(listen_, &TListenForm::closed, this, &TMainForm::ReturnFromOwnWindow);
}

void TMainForm::ShowCentred() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(screen.x() + std::max(0, (screen.width() - OuterWidth) / 2),
         screen.y() + std::max(0, (screen.height() - OuterHeight) / 2));
    show();
    activateWindow();
}

void TMainForm::StartBtnClick() {
    Read();
}

bool TMainForm::Read() {
    if (!listen_)
        return false; // the control-lists window does not exist yet
    listen_->ShowForReading();
    return listen_->FormActivate();
}

void TMainForm::BeendenClick() {
    close();
}

void TMainForm::InfoBtnClick() {
    if (!about_)
        return;
    about_->exec();
    ReturnFromOwnWindow();
}

void TMainForm::FormActivate() {
    if (running_ || refused_ || !listen_)
        return;
    running_ = true;
    if (commandLine_.AutoAll || commandLine_.AutoDelete) {
        // A run with a parameter that did nothing, without both directories
        // or with the source as its own target would not do what its caller
        // meant: it does not start, says why in the failure report, and the
        // program ends with status 2 once the report is closed, having read
        // and touched nothing, as warolin-cli does.
        const auto reasons = commandLine_.UnattendedRefusal(CurrentSettings(), fs_);
        if (!reasons.empty()) {
            refused_ = true;
            std::string text;
            for (const auto& reason : reasons)
                text += (text.empty() ? "" : "\n") + reason;
            dialogs_.FailureReport(text);
            runStatus_ = 2;
            running_ = false;
            if (listen_)
                listen_->close();
            close();
            return;
        }
    }
    // What an attempt that ended in a failure had told does not count for
    // the next one.
    failures_.Reset();
    Guarded(dialogs_, [this] {
        // A reading the user stopped ends the run before any action; the
        // windows stay open and the run does not start again by itself.
        if (commandLine_.AutoAll && !commandLine_.AutoDelete) {
            if (!Read()) {
                refused_ = true;
                return;
            }
            listen_->MAllesClick();
            runStatus_ = CompletedRunStatus();
            listen_->close();
            close();
        }
        if (commandLine_.AutoDelete) {
            if (!Read()) {
                refused_ = true;
                return;
            }
            listen_->MzDateien1Click();
            runStatus_ = CompletedRunStatus();
            listen_->close();
            close();
        }
    });
    running_ = false;
    // The windows the run showed and the boxes it raised moved the focus
    // around; what counts from now on is where the focus is now.
    QWindow* focus = QGuiApplication::focusWindow();
    lastOwnWindow_ = IsOwnWindow(focus) ? focus : windowHandle();
}

int TMainForm::CompletedRunStatus() const {
    // Every failure counted is also told as a record. Both runs end with the
    // deletion: a file still listed for it was not deleted, because it
    // failed, changed since the reading, or the question was not answered Yes.
    return failures_.Failed() || !listen_->Engine().State().ZDateien1.Empty() ? 1 : 0;
}

int TMainForm::ExitStatus() const {
    if (!commandLine_.AutoAll && !commandLine_.AutoDelete)
        return 0;
    return runStatus_.value_or(2);
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // An action may have created or removed directories since the lists
    // were read; they show the directories as they are now.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !running_) {
        ui_->DirectoryListBox1->Refresh();
        ui_->DirectoryListBox2->Refresh();
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        ui_->DirectoryListBox1->setFocus(Qt::ActiveWindowFocusReason);
        RequestActivation();
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    event->accept();
    // The main window ends the program, and the other windows go with it.
    if (listen_)
        listen_->hide();
    if (about_)
        about_->hide();
    QCoreApplication::quit();
}

bool TMainForm::IsOwnWindow(const QWindow* window) const {
    return window && (window == windowHandle() || (listen_ && window == listen_->windowHandle()) ||
                      (about_ && window == about_->windowHandle()));
}

void TMainForm::FocusWindowChanged(QWindow* window) {
    if (!window)
        return; // the program lost the focus to another program
    if (!IsOwnWindow(window))
        return; // message boxes come and go without changing whose turn it is
    QWindow* previous = lastOwnWindow_;
    lastOwnWindow_ = window;
    if (window == windowHandle() && previous && previous != window)
        RequestActivation();
}

void TMainForm::ReturnFromOwnWindow() {
    if (!isVisible())
        return;
    activateWindow();
    RequestActivation();
}

void TMainForm::RequestActivation() {
    if (!listen_ || !about_ || running_ || refused_ || activationPending_ || !isVisible())
        return;
    if (!commandLine_.AutoAll && !commandLine_.AutoDelete)
        return;
    // The run starts from the event loop, once the window is on the screen.
    activationPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            activationPending_ = false;
            if (isVisible())
                FormActivate();
        },
        Qt::QueuedConnection);
}

void TMainForm::ReportFailure(const QString& message) {
    dialogs_.FailureReport(message.toStdString());
}

Settings TMainForm::CurrentSettings() const {
    Settings settings;
    settings.SourceDir = ui_->DirectoryListBox1->Directory();
    settings.TargetDir = ui_->DirectoryListBox2->Directory();
    settings.Mask = ui_->Edit1->text().toStdString();
    settings.WithSubdirs = ui_->CheckBox1->isChecked();
    settings.WithHidden = ui_->CheckBox2->isChecked();
    settings.WithSystem = ui_->CheckBox3->isChecked();
    settings.WithReadOnly = ui_->CheckBox4->isChecked();
    settings.MinDays = ui_->SpinEdit1->Value();
    settings.MaxDays = ui_->SpinEdit2->Value();
    return settings;
}

void TMainForm::SetSourceDirectory(const std::string& path) {
    ui_->DirectoryListBox1->SetDirectory(path);
}

void TMainForm::SetTargetDirectory(const std::string& path) {
    ui_->DirectoryListBox2->SetDirectory(path);
}

void TMainForm::SetMask(const std::string& mask) {
    ui_->Edit1->setText(QString::fromUtf8(mask));
}

void TMainForm::SetWithSubdirs(bool on) {
    ui_->CheckBox1->setChecked(on);
}

void TMainForm::SetWithHidden(bool on) {
    ui_->CheckBox2->setChecked(on);
}

void TMainForm::SetWithSystem(bool on) {
    ui_->CheckBox3->setChecked(on);
}

void TMainForm::SetWithReadOnly(bool on) {
    ui_->CheckBox4->setChecked(on);
}

void TMainForm::SetMinDays(std::int32_t days) {
    ui_->SpinEdit1->SetValue(days);
}

void TMainForm::SetMaxDays(std::int32_t days) {
    ui_->SpinEdit2->SetValue(days);
}

std::error_code TMainForm::TestDirectory(const std::string& path) {
    return fs_.TestDirectory(path);
}

} // namespace warolin
