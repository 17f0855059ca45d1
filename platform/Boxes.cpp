#include "Boxes.h"

#include "InputEvents.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace {
QString displayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// The boxes' texts are plain, with no links to follow: without text interaction the label lays
// its text out directly, not through a text document again and again, which is where the
// instructions box at start-up spent most of its time. It looks the same.
void plainLabel(QMessageBox &box)
{
    box.setTextInteractionFlags(Qt::NoTextInteraction);
}

// A box's icons are the style's pictures, built-in PNG files. The first picture read is offered
// to every image format plug-in, which loads three of them (GIF, ICO, JPEG) just to hear that a
// PNG is none of theirs. The first box therefore makes its icons with the plug-ins out of
// sight, the pictures read as PNG all the same, and the plug-ins are back as soon as the box
// is made, for everything after it.
class TFirstIcons {
public:
    TFirstIcons()
    {
        if (made)
            return;
        paths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
    }
    ~TFirstIcons() { Made(); }
    TFirstIcons(const TFirstIcons &) = delete;
    TFirstIcons &operator=(const TFirstIcons &) = delete;
    void Made()
    {
        if (made)
            return;
        made = true;
        QCoreApplication::setLibraryPaths(paths);
    }

private:
    static inline bool made = false;
    QStringList paths;
};

void showBox(QMessageBox::Icon icon, const QString &text, const QString &details)
{
    TFirstIcons icons;
    QMessageBox box(icon, ApplicationTitle(), displayText(text), QMessageBox::Ok);
    icons.Made();
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    plainLabel(box);
    if (!details.isEmpty())
        box.setDetailedText(displayText(details));
    box.exec();
}

class QtBoxes final : public TBoxes {
public:
    void ShowMessage(const QString &text) override { ShowMessage(text, QString()); }
    void ShowMessage(const QString &text, const QString &details) override
    {
        showBox(QMessageBox::NoIcon, text, details);
    }

    bool ShowMessageWithButton(const QString &text, const QString &button) override
    {
        TFirstIcons icons;
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), displayText(text), QMessageBox::Ok);
        icons.Made();
        box.setTextFormat(Qt::PlainText);
        plainLabel(box);
        QPushButton *extra = box.addButton(button, QMessageBox::ActionRole);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
        return box.clickedButton() == extra;
    }

    TModalResult Confirm(const QString &text, TConfirmButtons buttons) override
    {
        const bool yesNo = buttons == TConfirmButtons::YesNo;
        TFirstIcons icons;
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), displayText(text));
        icons.Made();
        box.setTextFormat(Qt::PlainText);
        plainLabel(box);
        QPushButton *accept = box.addButton(yesNo ? QStringLiteral("&Yes") : QStringLiteral("OK"),
                                            QMessageBox::AcceptRole);
        QPushButton *reject = box.addButton(yesNo ? QStringLiteral("&No") : QStringLiteral("Cancel"),
                                            QMessageBox::RejectRole);
        box.setDefaultButton(accept);
        box.setEscapeButton(reject);
        // The click or key that answers is being delivered as the box hears of it.
        TInputEvents &input = InputEvents();
        QObject::connect(&box, &QMessageBox::buttonClicked, &box, [&input] { input.NoteAnswer(); });
        box.exec();
        if (box.clickedButton() == accept)
            return yesNo ? TModalResult::Yes : TModalResult::Ok;
        return yesNo ? TModalResult::No : TModalResult::Cancel;
    }

    void ShowError(const QString &text) override { ShowError(text, QString()); }
    void ShowError(const QString &text, const QString &details) override
    {
        showBox(QMessageBox::Critical, text, details);
    }

    TModalResult ShowModal(QDialog &window) override
    {
        window.exec();
        return ModalResultOf(window);
    }
};

// Nobody is there to answer: each text is written out, and the answer is Escape's.
class AtOnceBoxes final : public TBoxes {
public:
    void ShowMessage(const QString &text) override { ShowMessage(text, QString()); }
    void ShowMessage(const QString &text, const QString &details) override { told(text, details); }
    bool ShowMessageWithButton(const QString &text, const QString &) override
    {
        told(text, QString());
        return false;
    }
    TModalResult Confirm(const QString &text, TConfirmButtons buttons) override
    {
        told(text, QString());
        return buttons == TConfirmButtons::YesNo ? TModalResult::No : TModalResult::Cancel;
    }
    void ShowError(const QString &text) override { ShowError(text, QString()); }
    void ShowError(const QString &text, const QString &details) override { told(text, details); }
    TModalResult ShowModal(QDialog &) override { return TModalResult::Cancel; }
    QString ChooseSaveFile(QWidget *, const QString &, const QString &, const QStringList &) override { return {}; }

private:
    static void told(const QString &text, const QString &details)
    {
        qWarning().noquote() << displayText(text);
        if (!details.isEmpty())
            qWarning().noquote() << displayText(details);
    }
};

QtBoxes realBoxes;
AtOnceBoxes atOnceBoxes;
TBoxes *current = &realBoxes;
bool answerAtOnce = false;
QString title;
}

QString TBoxes::ChooseSaveFile(QWidget *parent, const QString &caption, const QString &suggested,
                               const QStringList &filters)
{
    QFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // The extension of the filter in use goes on a name typed without one.
    const auto useSuffixOf = [&dialog](const QString &filter) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
        dialog.setDefaultSuffix(m.hasMatch() ? m.captured(1) : QString());
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, useSuffixOf);
    useSuffixOf(filters.value(0));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

TBoxes &Boxes()
{
    return answerAtOnce ? atOnceBoxes : *current;
}

void AnswerBoxesAtOnce()
{
    answerAtOnce = true;
}

bool BoxesAnswerAtOnce()
{
    return answerAtOnce;
}

void SetBoxes(TBoxes *boxes)
{
    current = boxes ? boxes : &realBoxes;
}

QString BoxTextHead(const QString &text)
{
    const QString whole = displayText(text);
    QString head = whole;
    const QStringList lines = head.split(u'\n');
    if (lines.size() > BoxTextMaxLines)
        head = lines.mid(0, BoxTextMaxLines).join(u'\n');
    if (head.size() > BoxTextMaxChars)
        head.truncate(BoxTextMaxChars);
    if (head.size() == whole.size())
        return {};
    // "..." says there is more; the cut never leaves half a character behind.
    head.truncate(qMin(head.size(), qsizetype(BoxTextMaxChars - 3)));
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    return head + QStringLiteral("...");
}

QString ApplicationTitle()
{
    return title;
}

void SetApplicationTitle(const QString &newTitle)
{
    title = newTitle;
}

// QDialog keeps Rejected (0) and Accepted (1); the other results are stored above them.
TModalResult ModalResultOf(const QDialog &window)
{
    switch (window.result()) {
    case QDialog::Accepted: return TModalResult::Ok;
    case QDialog::Rejected: return TModalResult::Cancel;
    case 2: return TModalResult::Yes;
    case 3: return TModalResult::No;
    default: return TModalResult::None;
    }
}
