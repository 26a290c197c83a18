#include "DriveComboBox.h"

#include <map>

#include <QFileInfo>
#include <QStorageInfo>

#include "DirectoryListBox.h"
#include "Errors.h"
#include "Look.h"
#include "Platform.h"

namespace warolin {

namespace {

constexpr int RootRole = Qt::UserRole;

/// The directory last used on each file system, for the whole program, as
/// the system keeps one current directory per drive.
std::map<QString, std::string>& LastDirectories() {
    static std::map<QString, std::string> last;
    return last;
}

QStyle::StandardPixmap PictureOf(const QStorageInfo& volume) {
    const QByteArray type = volume.fileSystemType();
    if (type.startsWith("nfs") || type == "cifs" || type == "smb3" || type.startsWith("fuse.sshfs"))
        return QStyle::SP_DriveNetIcon;
    if (type == "iso9660" || type == "udf")
        return QStyle::SP_DriveCDIcon;
    return QStyle::SP_DriveHDIcon;
}

QString Caption(const QStorageInfo& volume) {
    QString name = volume.name();
    if (name.isEmpty())
        name = QFileInfo(QString::fromLocal8Bit(volume.device())).fileName();
    return name.isEmpty() ? volume.rootPath()
                          : volume.rootPath() + QStringLiteral("  [") + name + u']';
}

} // namespace

QString MountPointOf(const std::string& path) {
    const QStorageInfo volume(QString::fromUtf8(path));
    return volume.isValid() ? volume.rootPath() : QStringLiteral("/");
}

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setIconSize(QSize(16, 16));
    // The mounted file systems are listed when the user reaches the list (it
    // takes the focus or opens): asking for each of them costs a few
    // milliseconds at every start, and until then the list shows only the
    // file system of its directory list.
    connect(this, &QComboBox::activated, this, &DriveComboBox::Choose);
}

void DriveComboBox::SetDirList(DirectoryListBox* list) {
    list_ = list;
    if (list_)
        ShowDriveOf(list_->Directory());
}

void DriveComboBox::Refresh() {
    const QString shown = Drive();
    const QSignalBlocker blocker(this);
    clear();
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        addItem(StandardIcon(this, PictureOf(volume)), Caption(volume), volume.rootPath());
    }
    if (!shown.isEmpty())
        setCurrentIndex(IndexOf(shown));
}

int DriveComboBox::IndexOf(const QString& root) {
    int index = findData(root, RootRole);
    if (index < 0) {
        // A file system that the list of mounts leaves out still gets its line.
        const QStorageInfo volume(root);
        addItem(StandardIcon(this, PictureOf(volume)), volume.isValid() ? Caption(volume) : root,
                root);
        index = count() - 1;
    }
    return index;
}

void DriveComboBox::ShowDriveOf(const std::string& path) {
    const QSignalBlocker blocker(this);
    setCurrentIndex(IndexOf(MountPointOf(path)));
}

QString DriveComboBox::Drive() const {
    return currentData(RootRole).toString();
}

void DriveComboBox::focusInEvent(QFocusEvent* event) {
    Refresh();
    QComboBox::focusInEvent(event);
}

void DriveComboBox::showPopup() {
    Refresh();
    QComboBox::showPopup();
}

void DriveComboBox::RememberDirectory(const std::string& path) {
    LastDirectories()[MountPointOf(path)] = path;
}

std::string DriveComboBox::LastDirectoryOn(const QString& root, FileSystem& fs) {
    const auto found = LastDirectories().find(root);
    if (found != LastDirectories().end() && fs.IsDirectory(found->second))
        return found->second;
    return root.toStdString();
}

void DriveComboBox::Choose(int index) {
    if (!list_ || index < 0)
        return;
    const QString root = itemData(index, RootRole).toString();
    try {
        list_->SetDirectory(LastDirectoryOn(root, list_->Files()));
    } catch (const Failure& failure) {
        ShowDriveOf(list_->Directory());
        emit failed(QString::fromUtf8(failure.what()));
    }
}

} // namespace warolin
