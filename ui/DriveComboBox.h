// The drive box of the main window. Linux has no drive letters: the "drives"
// are the mounted file systems, each shown by its mount point and its name.
#pragma once

#include <QComboBox>
#include <string>

namespace warolin {

class DirectoryListBox;
class FileSystem;

/// Choosing a file system makes the linked directory list take the directory
/// last used on it, or else its mount point.
class DriveComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    void SetDirList(DirectoryListBox* list);
    /// Shows the mounted file system that holds `path`.
    void ShowDriveOf(const std::string& path);
    /// The mount point shown, e.g. "/" or "/media/usb".
    QString Drive() const;

    /// Remembers `path` as the directory last used on its file system; every
    /// directory list calls this when its directory changes.
    static void RememberDirectory(const std::string& path);
    /// The directory last used on the file system mounted at `root`, or
    /// `root` itself when none was used or it is gone.
    static std::string LastDirectoryOn(const QString& root, FileSystem& fs);

    void showPopup() override;

  protected:
    void focusInEvent(QFocusEvent* event) override;

  signals:
    /// The chosen file system could not be entered.
    void failed(const QString& message);

  private:
    void Choose(int index);
    void Refresh();
    int IndexOf(const QString& root);

    DirectoryListBox* list_ = nullptr;
};

/// The mount point of the file system that holds `path`.
QString MountPointOf(const std::string& path);

} // namespace warolin
