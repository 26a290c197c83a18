// The control-lists window: the three lists of a reading, the status line,
// the seven numbers, and the buttons of the actions.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControlListDisplay.h"
#include "ControlLists.h"
#include "Platform.h"

namespace Ui {
class TListenForm;
}
class QLabel;

namespace warolin {

class InputBlock;
class ListBox;
class SettingsHolder;
class WindowDialogs;

/// Owns the engine with its control lists and shows them; its list boxes are
/// views over the engine's visible lists. Closing the window only hides it.
class TListenForm : public QWidget, public ControlListDisplay {
    Q_OBJECT

  public:
    /// `settings` is the main window, whose controls every reading reads.
    TListenForm(const SettingsHolder& settings, WindowDialogs& dialogs,
                FileSystem& fs = DefaultFileSystem(), QWidget* parent = nullptr);
    ~TListenForm() override;

    Ui::TListenForm& Controls() { return *ui_; }
    ControlLists& Engine() { return *engine_; }

    /// Makes the window visible and brings it to the front; maximised the
    /// first time, later in the state the user left it in.
    void ShowForReading();

    // Handlers. They throw what the engine raises; the buttons that call
    // them show the failure report.
    /// The reading, with the main window's settings as they are now.
    /// False when the user stopped it (Esc): the lists are
    /// those of the reading before, and the status line says so.
    bool FormActivate();
    void EinlesenClick();
    void MFVerz1Click();
    void MFDateien1Click();
    void MzDateien1Click();
    void MAllesClick();
    void FDateien1DblClick();
    void ZDateien1DblClick();
    /// Drops the selected entry of `list` (none selected: nothing) and
    /// shows the numbers again.
    void DelItem(ListBox& list);

    // ControlListDisplay
    void ShowRoots(const std::string& source, const std::string& target) override;
    void ShowStatusLine(const std::string& text) override;
    void ShowCounts(const Counts& counts) override;
    /// Paints what changed; while an action runs it also lets the windows
    /// paint and react to the window system, at most ten times a second,
    /// dropping the user's input (InputBlock).
    void RepaintNow() override;
    void SetBusyCursor(bool on) override;
    /// Shows the share of the work done in the window title while an action
    /// runs: "42 % – Kontrollisten".
    void ShowProgress(const Progress& progress) override;
    void ShowEntriesSeen(std::uint64_t seen) override;
    /// Esc pressed in one of the program's windows since the action began.
    bool CancelRequested() override;

    /// True while a reading or an action runs from this window.
    bool Busy() const { return block_ != nullptr; }

    /// Takes the engine's notes about what the target cannot keep (the
    /// engine's action log must tell it); after the action that found them,
    /// they are shown once in an information box.
    ActionLog& TargetNotes() { return targetNotes_; }
    /// An unattended run shows no box: its notes go to the protocol.
    void SetUnattended(bool unattended) { unattended_ = unattended; }

  signals:
    /// The window was closed and is hidden now.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    /// The notes whose subject is the target directory; told from the
    /// engine's threads.
    class TargetNoteLog : public ActionLog {
      public:
        /// `engine` is made after this log, in the window's constructor.
        explicit TargetNoteLog(const std::unique_ptr<ControlLists>& engine) : engine_(engine) {}
        void Record(const ActionRecord& record) override;
        std::vector<std::string> Take();

      private:
        const std::unique_ptr<ControlLists>& engine_;
        std::mutex mutex_;
        std::vector<std::string> lines_;
    };

    /// Shows the notes told during the last action, once.
    void ShowTargetNotes();
    /// Runs engine work with the list boxes following the lists in one go at
    /// the end (see ListBox).
    /// `blockInput`: the work may take long, so the windows take no input
    /// meanwhile and keep painting (InputBlock); dropping one entry does not.
    void Run(const std::function<void()>& work, bool blockInput = true);
    void SetCaption(QLabel* label, const std::string& text);
    /// Paints every caption changed since the last paint, at once.
    void PaintCaptions();
    /// Lets the windows paint, at most ten times a second (`now`: at once);
    /// `published`: the engine has just published its numbers, which go to
    /// the screen with the lists.
    void Frame(bool now, bool published);
    /// Lets the lists take what the window has more than its design size.
    void LayOutGrowth();
    /// The window frame's widths as the window system gives them now.
    QMargins FrameMargins() const;

    std::unique_ptr<Ui::TListenForm> ui_;
    const SettingsHolder& settings_;
    WindowDialogs& dialogs_;
    std::unique_ptr<ControlLists> engine_;
    std::vector<QLabel*> unpainted_;
    /// The numbers of the last ShowCounts; they reach the labels only when
    /// painted, since setting seven captions after every entry costs more
    /// than the entry's copy. They stay numbers until then: text made after
    /// every entry would be thrown away for all but the few painted.
    Counts pendingCounts_;
    bool countsPending_ = false;
    /// The last time the windows painted or took the window system's events.
    QElapsedTimer lastFrame_;
    bool shownBefore_ = false;
    /// The frame's widths when last seen neither maximised nor minimised;
    /// null before.
    QMargins normalFrame_;
    std::unique_ptr<InputBlock> block_;
    int percentShown_ = -1;
    QString title_;
    TargetNoteLog targetNotes_{engine_};
    bool unattended_ = false;
};

} // namespace warolin
