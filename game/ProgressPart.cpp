#include "ProgressPart.h"

#include "ExportCommand.h"
#include "Main.h"
#include "Progress.h"

#include <memory>

namespace {
class TLoadedProgress : public TProgressWindow {
public:
    TLoadedProgress(THistory &history, const QString &appPath) : window(std::make_unique<TfrmProgress>(history, appPath)) {}

    QWidget *Window() override { return window.get(); }
    void SetBeside(QWidget *mainWindow, QWidget *playfield) override { window->SetBeside(mainWindow, playfield); }
    void SetNickname(std::function<QString()> nickname) override { window->Nickname = std::move(nickname); }
    void Open(bool activate) override { window->Open(activate); }
    void Refresh() override { window->Refresh(); }

private:
    std::unique_ptr<TfrmProgress> window;
};

TProgressWindow *makeWindow(THistory &history, const QString &appPath)
{
    return new TLoadedProgress(history, appPath);
}

const TProgressPart part{makeWindow, ExportFromCommandLine};
}

const TProgressPart &LinkedProgressPart()
{
    return part;
}

// Defined with the progress part, not in the main window's file: the cast names the window's
// type, which the program itself (without the part linked in) must never need, not even for a
// sanitizer's type check. Only what links the part in (the tests, the tools) asks for it.
TfrmProgress *TfrmMain::Progress() const
{
    // The part's window is the one it made: no call into the part is needed to name it.
    return frmProgress ? static_cast<TfrmProgress *>(frmProgress->Window()) : nullptr;
}
