/*
 * Lists a directory as indented lines, parents above and subdirectories below, and moves to
 * another one on the user's wish. Enter, double-click, paste, drop and the path dialog all end in
 * SetDirectory(), which enters the directory, remembers it for the drive box and calls Fill() to
 * rebuild the lines, the label and the drive shown. Each line carries its path as bytes beside its
 * displayed text, and is opened from those bytes. A failure to enter leaves the old state and
 * reaches the outside as the signal failed(). While the list is hidden, scrolling and tooltips are
 * put off until showEvent().
 */
#include "DirectoryListBox.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QUrl>

#include "Collation.h"
#include "DriveComboBox.h"
#include "Errors.h"
#include "Look.h"
#include "Platform.h"

namespace warolin {

namespace {

constexpr int LineHeight = 16;
constexpr int IndentPerLevel = 8;
// Kept apart from the text, because Display() cannot carry bytes that are not valid UTF-8 back to
// the same path.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;

/// Draws a line indented by its level and gives every line the same height.
class IndentDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so a line of level 3 starts 24 pixels in and its text is
        // elided within the narrower rest.
        shifted.rect.setLeft(option.rect.left() + index.data(LevelRole).toInt() * IndentPerLevel);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return {hint.width() + index.data(LevelRole).toInt() * IndentPerLevel, LineHeight};
    }
};

QString Display(const std::string& bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace

QString ShortenedPath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QString dots = QStringLiteral("...");
    // The longest tail that fits after the dots, found by bisection.
    qsizetype low = 0;
    qsizetype high = path.size();
    while (low < high) {
        // Rounding up keeps the loop moving: with low 3 and high 4, rounding down could try 3 for
        // ever. For 20 characters of 10 pixels each and a width of 100, the tails tried are 10, 5,
        // 7 and 8, and 7 are kept. If not even the dots fit, they are returned alone.
        const qsizetype keep = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(dots + path.right(keep)) <= width)
            low = keep;
        else
            high = keep - 1;
    }
    return dots + path.right(low);
}

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent), fs_(&DefaultFileSystem()) {
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    setIconSize(QSize(16, 16));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A name too long for the list loses its middle and shows whole as the
    // line's tooltip.
    setTextElideMode(Qt::ElideMiddle);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double-click opens a line; Enter does so in keyPressEvent. The
    // style's own idea of activation (perhaps a single click) is not used.
    connect(this, &QListWidget::doubleClicked, this, &DirectoryListBox::OpenLine);
    // A folder dropped from a file manager opens here.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
    TakeCurrentDirectory();
}

void DirectoryListBox::SetFileSystem(FileSystem& fs) {
    // Only the address is kept, so `fs` must outlive its use by this list.
    fs_ = &fs;
    TakeCurrentDirectory();
}

void DirectoryListBox::TakeCurrentDirectory() {
    static const std::string root(1, '/');
    std::string current;
    // When the working directory has vanished, the list shows the root.
    directory_ = fs_->CurrentDirectory(current) ? root : current;
    DriveComboBox::RememberDirectory(directory_);
    Fill();
}

void DirectoryListBox::SetDirLabel(QLabel* label) {
    label_ = label;
    UpdateLabel();
}

void DirectoryListBox::SetDriveCombo(DriveComboBox* drives) {
    drives_ = drives;
    if (drives_)
        drives_->ShowDriveOf(directory_);
}

void DirectoryListBox::SetDirectory(const std::string& path) {
    if (path == directory_)
        return;
    // EnterDirectory throws before the assignment, so a failure leaves directory_ and the lines as
    // they were. directory_ takes the path it returns, not the text given.
    directory_ = EnterDirectory(*fs_, path);
    DriveComboBox::RememberDirectory(directory_);
    Fill();
}

void DirectoryListBox::Refresh() {
    const QListWidgetItem* selected = currentItem();
    // Copied before Fill(), which deletes the items. With no line selected it is empty and matches
    // no line; if the selected directory is gone, Fill()'s choice, the list's own directory, stays
    // current.
    const QByteArray selectedPath =
        selected ? selected->data(PathRole).toByteArray() : QByteArray();
    const int scrolled = verticalScrollBar()->value();
    Fill();
    for (int row = 0; row < count(); ++row) {
        if (item(row)->data(PathRole).toByteArray() == selectedPath) {
            setCurrentRow(row);
            break;
        }
    }
    // Last, because both Fill() and setCurrentRow() may scroll.
    verticalScrollBar()->setValue(scrolled);
}

void DirectoryListBox::OpenLine(const QModelIndex& index) {
    if (!index.isValid())
        return;
    // A copy, since the filling removes the line that `index` points to.
    const QByteArray path = index.data(PathRole).toByteArray();
    // Failures become a signal here, because Qt does not support exceptions leaving a slot.
    try {
        SetDirectory(path.toStdString());
    } catch (const Failure& failure) {
        emit failed(QString::fromUtf8(failure.what()));
    }
}

void DirectoryListBox::Fill() {
    clear();
    const QIcon open = StandardIcon(this, QStyle::SP_DirOpenIcon);
    const QIcon closed = StandardIcon(this, QStyle::SP_DirClosedIcon);

    auto addLine = [this](const QIcon& icon, const QString& text, const std::string& path,
                          int level) {
        auto* item = new QListWidgetItem(icon, text, this);
        item->setData(PathRole, QByteArray::fromStdString(path));
        item->setData(LevelRole, level);
        return item;
    };

    // The way down: "/" and every component up to the directory itself.
    int level = 0;
    QListWidgetItem* currentLine = addLine(open, QStringLiteral("/"), "/", level);
    std::size_t start = 1;
    // For "/usr/share" this adds "usr" with path "/usr" at level 1 and "share" with "/usr/share"
    // at level 2; the subdirectories then get level 3. For "/" the loop adds nothing and the root
    // line stays the current one.
    while (start < directory_.size()) {
        std::size_t end = directory_.find('/', start);
        if (end == std::string::npos)
            end = directory_.size();
        // An empty component, as from a doubled slash, gets no line.
        if (end > start)
            currentLine = addLine(open, Display(directory_.substr(start, end - start)),
                                  directory_.substr(0, end), ++level);
        start = end + 1;
    }

    // The subdirectories, in the user's alphabetical order with case ignored.
    struct Subdirectory {
        std::string name;
        std::string full;
    };
    std::vector<Subdirectory> subdirectories;
    UniqueFd dir;
    // A true result means failure; the list then shows the way down alone.
    if (!fs_->OpenDirectory(directory_, dir)) {
        std::vector<DirEntry> entries;
        fs_->ReadDirectory(dir.Get(), entries); // an unreadable rest lists what was read
        const std::string prefix = directory_ == "/" ? directory_ : directory_ + '/';
        for (const auto& entry : entries) {
            if (entry.name.empty() || entry.name.front() == '.')
                continue;
            const std::string full = prefix + entry.name;
            // An entry known to be a directory is taken at once; only links and entries of unknown
            // kind cost a further question to the file system.
            const bool isDir =
                entry.kind == EntryKind::Directory ||
                ((entry.kind == EntryKind::Symlink || entry.kind == EntryKind::Unknown) &&
                 fs_->IsDirectory(full));
            if (isDir)
                subdirectories.push_back({entry.name, full});
        }
    }
    // The engine's list comparison: the user's locale, case ignored.
    static const ListCollator collator;
    // These views point into `subdirectories`, which must not change until the order is computed.
    // The order comes back as positions, so each name stays with its path.
    std::vector<std::string_view> names;
    names.reserve(subdirectories.size());
    for (const auto& subdirectory : subdirectories)
        names.emplace_back(subdirectory.name);
    for (const std::uint32_t position : collator.SortOrder(names)) {
        const auto& subdirectory = subdirectories[position];
        addLine(closed, Display(subdirectory.name), subdirectory.full, level + 1);
    }

    setCurrentItem(currentLine);
    // Scrolling lays the list out; a hidden list is laid out when it is
    // shown, and scrolled then.
    scrollOnShow_ = !isVisible();
    // The directory's own line goes to the top, so that its subdirectories get the room below; the
    // parents are reached by scrolling up.
    if (!scrollOnShow_)
        scrollToItem(currentLine, QAbstractItemView::PositionAtTop);
    UpdateToolTips();
    UpdateLabel();
    if (drives_)
        drives_->ShowDriveOf(directory_);
}

void DirectoryListBox::UpdateToolTips() {
    // Measuring every line costs more than the rest of a filling; a hidden
    // list measures when it is shown.
    tipsOnShow_ = !isVisible();
    if (tipsOnShow_)
        return;
    // What the line needs beside its text: the indent, the picture and the
    // margins that the style puts around both.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int room = viewport()->width();
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* line = item(row);
        // At level 2 with a margin of 3 the line needs 16 + 16 + 12 = 44 pixels beside its text,
        // so in a view 200 wide a text of more than 156 gets a tooltip.
        const int needed = line->data(LevelRole).toInt() * IndentPerLevel + iconSize().width() +
                           4 * margin + fontMetrics().horizontalAdvance(line->text());
        line->setToolTip(needed > room ? line->text() : QString());
    }
}

void DirectoryListBox::UpdateLabel() {
    if (!label_)
        return;
    const QString full = Display(directory_);
    // The list's width is the limit, not the label's own, which adjustSize() below fits to the
    // text each time.
    const QString shown = ShortenedPath(full, label_->fontMetrics(), width());
    // Keeps a directory name that looks like markup from being rendered as such.
    label_->setTextFormat(Qt::PlainText);
    label_->setText(shown);
    label_->setToolTip(shown == full ? QString() : full);
    label_->setAccessibleName(full);
    label_->adjustSize();
}

namespace {

/// The local directory that a dropped or pasted text names, or nothing.
std::optional<std::string> NamedDirectory(const QString& text, FileSystem& fs) {
    QString path = text.trimmed();
    if (const int line = path.indexOf(QLatin1Char('\n')); line >= 0)
        path = path.left(line).trimmed(); // a list of URLs: the first
    if (path.startsWith(QStringLiteral("file:"))) {
        const QUrl url(path);
        if (!url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile();
    }
    if (path.isEmpty())
        return std::nullopt;
    const std::string bytes = path.toStdString();
    if (fs.TestDirectory(bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::string> DroppedDirectory(const QMimeData* data, FileSystem& fs) {
    if (!data)
        return std::nullopt;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            // The first local URL decides alone: if it names a plain file, a folder further on is
            // not tried.
            if (url.isLocalFile())
                return NamedDirectory(url.toLocalFile(), fs);
        }
        return std::nullopt;
    }
    return data->hasText() ? NamedDirectory(data->text(), fs) : std::nullopt;
}

} // namespace

void DirectoryListBox::OpenPath(const QString& text) {
    const auto path = NamedDirectory(text, *fs_);
    if (!path)
        return;
    try {
        SetDirectory(*path);
    } catch (const Failure& failure) {
        emit failed(QString::fromUtf8(failure.what()));
    }
}

void DirectoryListBox::AskForPath() {
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Warolin"));
    dialog.setLabelText(QStringLiteral("Verzeichnis öffnen:"));
    dialog.setTextValue(Display(directory_));
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    if (dialog.exec() == QDialog::Accepted)
        OpenPath(dialog.textValue());
}

void DirectoryListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedDirectory(event->mimeData(), *fs_))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Without this the base class would judge the drag by its item data and refuse the folder.
void DirectoryListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedDirectory(event->mimeData(), *fs_))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DirectoryListBox::dropEvent(QDropEvent* event) {
    const auto path = DroppedDirectory(event->mimeData(), *fs_);
    if (!path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    OpenPath(QString::fromStdString(*path));
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenLine(currentIndex());
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // Copied files may arrive as URLs; the first is passed on as text and turned into a path
        // by NamedDirectory(). value(0) gives an empty URL for an empty list, and an empty text
        // opens nothing.
        if (const QClipboard* clipboard = QGuiApplication::clipboard())
            OpenPath(clipboard->mimeData() && clipboard->mimeData()->hasUrls()
                         ? clipboard->mimeData()->urls().value(0).toString()
                         : clipboard->text());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_L && event->modifiers() == Qt::ControlModifier) {
        AskForPath();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryListBox::showEvent(QShowEvent* event) {
    QListWidget::showEvent(event);
    if (tipsOnShow_)
        UpdateToolTips();
    if (!scrollOnShow_)
        return;
    // Cleared so that a later showing keeps the place the user scrolled to, unless the list was
    // filled again while hidden.
    scrollOnShow_ = false;
    if (QListWidgetItem* line = currentItem())
        scrollToItem(line, QAbstractItemView::PositionAtTop);
}

void DirectoryListBox::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    // A new width changes both which texts fit and how much of the path the label can show.
    UpdateToolTips();
    UpdateLabel();
}

} // namespace warolin
