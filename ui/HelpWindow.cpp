#include "HelpWindow.h"

#include <algorithm>
#include <optional>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "Look.h"

namespace warolin {

namespace {

constexpr int InitialWidth = 620;
constexpr int InitialHeight = 540;

/// The document that shows topic `context` of the help file text `file`
/// alone: the file's head (title, styles) and the topic's section. Empty
/// when the file has no such topic.
///
/// A topic is the element <section id="context-N"> up to the next
/// </section>; the comment at the top of the file describes this.
std::optional<QString> TopicDocument(const QString& file, int context) {
    static const QRegularExpression bodyStart(QStringLiteral("<body[^>]*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch body = bodyStart.match(file);
    // Without a body tag the whole file is the body, and nothing is taken
    // over as head.
    const qsizetype bodyFrom = body.hasMatch() ? body.capturedEnd() : 0;
    const QString head =
        body.hasMatch() ? file.left(bodyFrom) : QStringLiteral("<html><head></head><body>");

    const QRegularExpression sectionStart(
        QStringLiteral("<section\\s+id\\s*=\\s*\"context-%1\"\\s*>").arg(context),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch section = sectionStart.match(file, bodyFrom);
    if (!section.hasMatch())
        return std::nullopt;
    qsizetype end =
        file.indexOf(QStringLiteral("</section>"), section.capturedEnd(), Qt::CaseInsensitive);
    if (end < 0)
        end = file.size();
    return head + file.mid(section.capturedEnd(), end - section.capturedEnd()) +
           QStringLiteral("</body></html>");
}

/// The context number a link names ("#context-N"), or 0.
int LinkedContext(const QUrl& url) {
    static const QRegularExpression topicLink(QStringLiteral("^context-([1-9][0-9]{0,8})$"));
    if (!url.scheme().isEmpty() || !url.path().isEmpty())
        return 0;
    const QRegularExpressionMatch match = topicLink.match(url.fragment());
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("Warolin – Hilfe"));
    setWindowIcon(ProgramIcon());
    browser_ = new QTextBrowser(this);
    browser_->setOpenLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(InitialWidth, InitialHeight);
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::FollowLink);
    // The keys that close a viewer window elsewhere on the desktop.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ControlModifier | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

HelpWindow::~HelpWindow() {
    if (InstalledHelpViewer() == this)
        SetHelpViewer(nullptr);
}

void HelpWindow::ShowTopic(const QString& helpFile, int context) {
    helpFile_ = helpFile;
    topic_ = 0;
    QFile file(helpFile);
    if (!file.exists()) {
        ShowNotice(QStringLiteral("Die Hilfedatei „%1“ wurde nicht gefunden.").arg(helpFile));
    } else if (!file.open(QIODevice::ReadOnly)) {
        ShowNotice(QStringLiteral("Die Hilfedatei „%1“ kann nicht gelesen werden.").arg(helpFile));
    } else if (const auto document = TopicDocument(QString::fromUtf8(file.readAll()), context)) {
        ShowDocument(*document);
        topic_ = context;
    } else {
        // One arg() for both, so that a "%2" in the path stays as it is.
        ShowNotice(QStringLiteral("Die Hilfedatei „%1“ enthält kein Thema Nummer %2.")
                       .arg(helpFile, QString::number(context)));
    }
    BringToFront();
}

void HelpWindow::Quit() {
    close();
}

void HelpWindow::ShowNotice(const QString& text) {
    ShowDocument(QStringLiteral("<html><body><p>%1</p></body></html>").arg(text.toHtmlEscaped()));
}

void HelpWindow::ShowDocument(const QString& html) {
    document_ = html;
    // Table headings stand out by a shade of the text colour over the
    // background, so that they read well on a light and on a dark desktop.
    const QPalette& colours = browser_->palette();
    const QColor base = colours.color(QPalette::Base);
    const QColor text = colours.color(QPalette::Text);
    const auto mix = [](int from, int to) { return from + (to - from) * 12 / 100; };
    const QColor heading(mix(base.red(), text.red()), mix(base.green(), text.green()),
                         mix(base.blue(), text.blue()));
    browser_->document()->setDefaultStyleSheet(
        QStringLiteral("th { background-color: %1; }").arg(heading.name()));
    browser_->setHtml(html);
}

void HelpWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || document_.isEmpty())
        return;
    const int scrolled = browser_->verticalScrollBar()->value();
    ShowDocument(document_);
    browser_->verticalScrollBar()->setValue(scrolled);
}

void HelpWindow::FollowLink(const QUrl& url) {
    if (const int context = LinkedContext(url)) {
        ShowTopic(helpFile_, context);
    } else if (url.scheme().isEmpty() && url.path().isEmpty()) {
        browser_->scrollToAnchor(url.fragment());
    } else {
        QDesktopServices::openUrl(url);
    }
}

void HelpWindow::PlaceOnOwnersScreen() {
    // Fully on the screen that shows the owner: no larger than its free
    // area, over the owner's middle as far as the screen allows.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* display = owner && owner->screen() ? owner->screen() : screen();
    if (!display)
        return;
    const QRect free = display->availableGeometry();
    // The frame the window system adds; a guess until the window has one.
    const QMargins frame = windowHandle() && !windowHandle()->frameMargins().isNull()
                               ? windowHandle()->frameMargins()
                               : QMargins(4, 28, 4, 4);
    const QSize room = free.size().shrunkBy(frame);
    resize(size().boundedTo(room));
    const QPoint middle = owner ? owner->frameGeometry().center() : free.center();
    QRect outer(QPoint(), size().grownBy(frame));
    outer.moveCenter(middle);
    outer.moveLeft(std::clamp(outer.left(), free.left(), free.right() + 1 - outer.width()));
    outer.moveTop(std::clamp(outer.top(), free.top(), free.bottom() + 1 - outer.height()));
    move(outer.topLeft());
}

void HelpWindow::BringToFront() {
    if (!isVisible())
        PlaceOnOwnersScreen();
    if (isMinimized())
        showNormal();
    else
        show();
    // A modal window (the About box) blocks every window that is not its
    // own; the help belongs beside it, so while one is open the help window
    // becomes one of its windows, and otherwise one of its owner's again.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* over = modal && modal != this ? modal
                    : parentWidget()       ? parentWidget()->window()
                                           : nullptr;
    if (over && over->windowHandle() && windowHandle())
        windowHandle()->setTransientParent(over->windowHandle());
    raise();
    activateWindow();
}

} // namespace warolin
