// The main window: the two trees, the mask, the options and the window of
// ages; it starts the reading and the unattended runs.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ActionProtocol.h"
#include "CommandLine.h"
#include "Errors.h"
#include "Platform.h"
#include "Settings.h"

namespace Ui {
class TMainForm;
}
class QWindow;

namespace warolin {

class HelpWindow;
class TAbout;
class TListenForm;
class WindowDialogs;

/// The program's main window; closing it ends the program. Its controls are
/// the home of the nine settings, which it gives to the reading
/// (SettingsHolder) and which the command line writes (ParameterTarget).
class TMainForm : public QWidget, public SettingsHolder, public ParameterTarget {
    Q_OBJECT

  public:
    explicit TMainForm(WindowDialogs& dialogs, FileSystem& fs = DefaultFileSystem(),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    Ui::TMainForm& Controls() { return *ui_; }
    /// The help viewer, owned by this window.
    HelpWindow& Help() { return *helpWindow_; }

    /// The flags the command line sets: AutoAll, AutoDelete, FirstDir.
    const CommandLine& Flags() const { return commandLine_; }

    /// The creation handler: sets the help file to "Warolin.hlp" beside the
    /// executable, then applies every parameter in order. A parameter that
    /// fails stops the rest; the failure report shows its message.
    void FormCreate(const std::vector<std::string>& parameters);

    /// Makes the windows created after this one known to it; from then on
    /// the unattended runs can start.
    void Attach(TListenForm& listen, TAbout& about);

    /// Also tells `log` every record of the control-lists window's engine
    /// (the protocol of an unattended run).
    void AddActionLog(ActionLog* log) { logs_.Add(log); }

    /// The program's exit status: 0 without -A or -L. With them, that of the
    /// last unattended run: 0 when it did everything, 1 when an entry failed
    /// or files stayed listed for deletion, 2 when it was refused, stopped,
    /// ended by a failure, or never ran.
    int ExitStatus() const;

    /// Shows the window for the first time, centred on the screen.
    void ShowCentred();

    // Handlers. Those that can fail throw; the events that call them show
    // the failure report.
    void StartBtnClick();
    void BeendenClick();
    void InfoBtnClick();
    /// The unattended run the flags ask for, never inside itself; a failure
    /// ends it and is reported, and both windows stay open. A run refused
    /// (CommandLine::UnattendedRefusal) shows its reasons in the failure
    /// report and ends the program with status 2, nothing read.
    void FormActivate();

    // SettingsHolder
    Settings CurrentSettings() const override;

    // ParameterTarget
    void SetSourceDirectory(const std::string& path) override;
    void SetTargetDirectory(const std::string& path) override;
    void SetMask(const std::string& mask) override;
    void SetWithSubdirs(bool on) override;
    void SetWithHidden(bool on) override;
    void SetWithSystem(bool on) override;
    void SetWithReadOnly(bool on) override;
    void SetMinDays(std::int32_t days) override;
    void SetMaxDays(std::int32_t days) override;
    std::error_code TestDirectory(const std::string& path) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    /// Notes whether a record of the engine was a failure of the run; told
    /// from the workers' threads too.
    class FailureWatch : public ActionLog {
      public:
        void Record(const ActionRecord& record) override {
            if (record.Failed() && !LeftOutOnPurpose(record.error))
                failed_ = true;
        }
        void Reset() { failed_ = false; }
        bool Failed() const { return failed_; }

      private:
        std::atomic<bool> failed_{false};
    };

    /// Shows the control-lists window and reads; false when the user stopped it.
    bool Read();
    /// The status of an unattended run that has just completed its deletion.
    int CompletedRunStatus() const;
    void LayOutGrowth();
    bool IsOwnWindow(const QWindow* window) const;
    void FocusWindowChanged(QWindow* window);
    void ReturnFromOwnWindow();
    void RequestActivation();
    void ReportFailure(const QString& message);

    std::unique_ptr<Ui::TMainForm> ui_;
    WindowDialogs& dialogs_;
    FileSystem& fs_;
    CommandLine commandLine_;
    QPointer<TListenForm> listen_;
    QPointer<TAbout> about_;
    HelpWindow* helpWindow_ = nullptr;
    QWindow* lastOwnWindow_ = nullptr;
    bool running_ = false;
    bool activationPending_ = false;
    /// The unattended run was refused and its reasons shown, or a stopped
    /// reading ended it; it never starts again.
    bool refused_ = false;
    ActionLogs logs_;
    FailureWatch failures_;
    /// Of the last unattended run, once one has completed.
    std::optional<int> runStatus_;
};

} // namespace warolin
