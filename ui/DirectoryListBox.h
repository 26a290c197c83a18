// The list of directories of the main window: the way down from "/" to the
// list's directory, then that directory's subdirectories.
#pragma once

#include <QListWidget>
#include <string>

class QLabel;

namespace warolin {

class DriveComboBox;
class FileSystem;

/// A double-click or Enter on a line makes that line's directory the list's
/// directory; moving the selection alone changes nothing. Every change makes
/// the directory the process's current directory, shows it in the linked
/// label and its file system in the linked drive box. Names beginning with
/// "." are not listed.
class DirectoryListBox : public QListWidget {
    Q_OBJECT

  public:
    /// Takes the process's current directory as its directory.
    explicit DirectoryListBox(QWidget* parent = nullptr);

    /// The file system the list reads and enters directories with; the list
    /// takes that file system's current directory again.
    void SetFileSystem(FileSystem& fs);
    FileSystem& Files() const { return *fs_; }
    void SetDirLabel(QLabel* label);
    void SetDriveCombo(DriveComboBox* drives);

    /// The absolute path of the list's directory, as getcwd gives it.
    const std::string& Directory() const { return directory_; }

    /// Makes `path` (absolute, or relative to the current directory) the
    /// list's directory and the current directory. The very text the list
    /// already holds changes nothing. Throws EInOutError when the directory
    /// cannot be entered; the list then keeps its former directory.
    void SetDirectory(const std::string& path);

    /// Makes the directory that `text` names (a path, or a file URL as file
    /// managers copy and drop them) the list's directory. A text that names
    /// no directory changes nothing; one that cannot be entered is reported
    /// through failed().
    void OpenPath(const QString& text);

    /// Reads the directory again, so that subdirectories created or removed
    /// meanwhile show; the selected line and the scroll position stay.
    void Refresh();

  signals:
    /// A directory the user opened could not be entered; `message` is the
    /// failure's message.
    void failed(const QString& message);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void OpenLine(const QModelIndex& index);
    void Fill();
    void UpdateLabel();
    void UpdateToolTips();
    /// Asks for a path to open, the current directory filled in.
    void AskForPath();
    void TakeCurrentDirectory();

    FileSystem* fs_;
    std::string directory_;
    QLabel* label_ = nullptr;
    DriveComboBox* drives_ = nullptr;
    /// Left for the list's showing: scrolling the current line to the top,
    /// and the tooltips of the lines too long for the list.
    bool scrollOnShow_ = false;
    bool tipsOnShow_ = false;
};

/// `path` shortened for a label `width` pixels wide: characters are dropped
/// from its front and "..." put there, until it fits.
QString ShortenedPath(const QString& path, const QFontMetrics& metrics, int width);

} // namespace warolin
