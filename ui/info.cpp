#include "info.h"

#include <algorithm>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "Growth.h"
#include "Help.h"
#include "Look.h"
#include "WindowDialogs.h"
#include "ui_info.h"

namespace warolin {

namespace {

constexpr int HelpContext = 2;
/// The box's outer size in the layout, frame included.
constexpr int OuterWidth = 298;
constexpr int OuterHeight = 226;

} // namespace

TAbout::TAbout(WindowDialogs& dialogs, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TAbout>()), dialogs_(dialogs) {
    ui_->setupUi(this);
    // An ordinary sizeable frame with system menu, minimise and maximise box.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    UseLayoutFonts(this);
    ui_->Bevel1->lower();
    FitCaptions(this);
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3})
        AutoSize(label);
    setWindowIcon(ProgramIcon());
    ui_->Image1->setPixmap(AboutPicture());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    SetHelpContext(this, HelpContext);
    AddHelpKey(this, dialogs_);
    // Nothing grows; the layout only keeps the box free of scroll bars when
    // a fractional screen scale rounds a pixel of it away.
    new GrowingLayout(ui_->ScrollBox, ui_->ClientArea, ui_->ClientArea->size(), {});
}

TAbout::~TAbout() = default;

void TAbout::setVisible(bool visible) {
    if (visible && !shownBefore_) {
        shownBefore_ = true;
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        move(screen.x() + std::max(0, (screen.width() - OuterWidth) / 2),
             screen.y() + std::max(0, (screen.height() - OuterHeight) / 2));
    }
    QDialog::setVisible(visible);
}

void TAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // the box has no cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace warolin
