// The About box.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TAbout;
}

namespace warolin {

class WindowDialogs;

/// Shows fixed texts and a picture; OK closes it, Esc does not. The first
/// showing is centred on the screen, later ones keep the place where the
/// box was last.
class TAbout : public QDialog {
    Q_OBJECT

  public:
    explicit TAbout(WindowDialogs& dialogs, QWidget* parent = nullptr);
    ~TAbout() override;

    Ui::TAbout& Controls() { return *ui_; }

    void setVisible(bool visible) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::unique_ptr<Ui::TAbout> ui_;
    WindowDialogs& dialogs_;
    bool shownBefore_ = false;
};

} // namespace warolin
