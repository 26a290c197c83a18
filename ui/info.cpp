#include "info.h"

#include <QKeyEvent>
#include <QShortcut>

#include "Look.h"
#include "WindowDialogs.h"
#include "ui_info.h"

namespace warolin {

namespace {

constexpr int HelpContext = 2;

} // namespace

TAbout::TAbout(WindowDialogs& dialogs, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TAbout>()), dialogs_(dialogs) {
    ui_->setupUi(this);
    UseLayoutFonts(this);
    ui_->Bevel1->lower();
    FitCaptions(this);
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3})
        AutoSize(label);
    setWindowIcon(ProgramIcon());
    ui_->Image1->setPixmap(AboutPicture());
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { dialogs_.Help(this, HelpContext); });
}

TAbout::~TAbout() = default;

void TAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept(); // the box has no cancel button
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace warolin
