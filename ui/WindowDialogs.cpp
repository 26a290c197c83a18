#include "WindowDialogs.h"

#include <algorithm>
#include <new>

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "Errors.h"
#include "Help.h"

namespace warolin {

namespace {

/// A box owned by the application rather than by one window: it blocks every
/// window of the program and stands in the middle of the screen.
int ShowBox(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // A title bar with the close box alone: a message has nothing to
    // minimise or maximise.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    // Wide enough that the window system need not cut the caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleRoom(box.windowTitle()), 0, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box.exec();
}

} // namespace

int TitleRoom(const QString& title) {
    // The caption in the title font, which is the window font's bold at
    // most a few pixels larger, and beside it the window's icon, the close
    // box and the title bar's margins.
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPixelSize(std::max(font.pixelSize(), 14));
    return QFontMetrics(font).horizontalAdvance(title) + 3 * 32;
}

void MessageBoxDialogs::Information(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle),
                    QString::fromUtf8(text), QMessageBox::Ok);
    ShowBox(box);
}

bool MessageBoxDialogs::Question(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption), QString::fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return ShowBox(box) == QMessageBox::Yes;
}

void MessageBoxDialogs::FailureReport(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle),
                    QString::fromUtf8(ReportText(message)), QMessageBox::Ok);
    ShowBox(box);
}

void MessageBoxDialogs::Help(QWidget*, int context) {
    // The viewer belongs to the main window, whichever window asks.
    ShowHelp(context);
}

void RequestHelp(WindowDialogs& dialogs, QWidget* start) {
    if (const int context = FindHelpContext(start))
        dialogs.Help(start->window(), context);
}

void AddHelpKey(QWidget* window, WindowDialogs& dialogs) {
    auto* key = new QShortcut(QKeySequence::HelpContents, window);
    QObject::connect(key, &QShortcut::activated, window, [window, &dialogs] {
        QWidget* focus = window->focusWidget();
        RequestHelp(dialogs, focus ? focus : window);
    });
}

void Guarded(WindowDialogs& dialogs, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Failure& failure) {
        dialogs.FailureReport(failure.what());
    } catch (const std::bad_alloc&) {
        dialogs.FailureReport("Zu wenig Arbeitsspeicher");
    } catch (const std::exception& failure) {
        // Nothing may leave an event handler; whatever else went wrong is
        // reported like the engine's failures.
        dialogs.FailureReport(failure.what());
    }
}

} // namespace warolin
