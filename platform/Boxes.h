#pragma once
// The seam for everything modal: the plain message box, the confirmation box, the
// application error box, the save-file dialog and showing a window modally. The program calls Boxes(); tests
// install a scripted implementation with SetBoxes().
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

enum class TModalResult { None, Ok, Cancel, Yes, No };
enum class TConfirmButtons { YesNo, OkCancel };

class TBoxes {
public:
    virtual ~TBoxes() = default;
    // Plain box: text (CR LF starts a new line), no icon, one OK button, application title.
    virtual void ShowMessage(const QString &text) = 0;
    // The same box with details behind a "Show Details..." button (none when empty).
    virtual void ShowMessage(const QString &text, const QString &details) { ShowMessage(text); (void)details; }
    // The plain box with one more button beside OK; true when the player pressed that button
    // (Enter, Escape and the close box answer OK).
    virtual bool ShowMessageWithButton(const QString &text, const QString &button) = 0;
    // "Confirm" box with the question icon. Yes/No: Enter answers Yes, Escape and the close
    // box No. OK/Cancel: Enter answers OK, Escape and the close box Cancel. The moment the
    // answer is decided, the box calls InputEvents().NoteAnswer(), so that the caller can time
    // the answer by the input event that gave it.
    virtual TModalResult Confirm(const QString &text, TConfirmButtons buttons) = 0;
    // Application error box: application title, error icon, one OK button.
    virtual void ShowError(const QString &text) = 0;
    virtual void ShowError(const QString &text, const QString &details) { ShowError(text); (void)details; }
    // Shows a window modally and returns its result (Cancel when closed with the close box).
    virtual TModalResult ShowModal(QDialog &window) = 0;
    // The save-file dialog: the file chosen, empty when cancelled. `filters` like "JSON (*.json)";
    // a name typed without an extension gets the chosen filter's, and replacing a file is
    // confirmed. Unless overridden, Qt's own dialog.
    virtual QString ChooseSaveFile(QWidget *parent, const QString &caption, const QString &suggested,
                                   const QStringList &filters);
};

TBoxes &Boxes();
// Installs a replacement (not owned); nullptr puts the real Qt boxes back.
void SetBoxes(TBoxes *boxes);

// For the end of a run on a signal, which waits for nobody: from now on every box answers at
// once, as Escape would (OK, No, Cancel; no window shown, no file chosen), and its text goes
// to the standard error output instead. For the rest of the run.
void AnswerBoxesAtOnce();
bool BoxesAnswerAtOnce();

// A box shows at most this much of a text it did not write itself (a server's reply, say):
// the first lines, cut to a length. Empty when the whole text fits.
constexpr int BoxTextMaxLines = 5;
constexpr int BoxTextMaxChars = 500;
QString BoxTextHead(const QString &text);

// The application title, used as caption of the message boxes.
QString ApplicationTitle();
void SetApplicationTitle(const QString &title);

// Maps a QDialog result code to a modal result; Tazmo's windows keep theirs in this form.
TModalResult ModalResultOf(const QDialog &window);
