#pragma once
// The parts of the program that the first screen does without, loaded when first used: the
// progress window with its charts (Ctrl+P, the Top 10 box, --export) and the mail (the send
// window, the SMTP client, the outbox, the install's key). Each is a module beside the program
// ("tazmo-progress", "tazmo-mail") that hands out one table of calls; the program itself then
// links neither Qt Charts nor Qt Network nor the signing library, and starts without mapping
// them. The tests and tools link both parts in instead (LinkedParts.cpp).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;
class THistory;
class TUserInfo;
struct TClick;
struct TGameRecord;
struct TSettings;

// The progress window as the main window drives it.
class TProgressWindow {
public:
    virtual ~TProgressWindow() = default;
    virtual QWidget *Window() = 0;
    // The main window it opens beside and the playfield it never covers.
    virtual void SetBeside(QWidget *mainWindow, QWidget *playfield) = 0;
    // Who the exported records name; asked at each export.
    virtual void SetNickname(std::function<QString()> nickname) = 0;
    virtual void Open(bool activate) = 0;
    virtual void Refresh() = 0;
};

struct TProgressPart {
    // The progress window on the history the main window appends to.
    TProgressWindow *(*MakeWindow)(THistory &history, const QString &appPath);
    // tazmo --export FILE (ExportCommand.h).
    int (*ExportFromCommandLine)(const QString &program, const QString &target);
};

// The game that just ended, as the send window needs it to sign its record.
struct TFinishedGame {
    int32_t Score = 0;
    const TGameRecord *Played = nullptr;
    const std::vector<TClick> *Clicks = nullptr;
    uint32_t Random = 0;
};

struct TMailPart {
    // Offers to send the game: the send window, made the first time, shows modally.
    void (*Offer)(const TSettings &settings, const TFinishedGame &game, TUserInfo &player, const QString &folder);
    // A new game began: the window, if made, looks for the companion files again.
    void (*RereadCompanionFiles)();
    // A send in progress stops (the window closes as Escape does).
    void (*Leave)();
    // The window goes.
    void (*CloseWindow)();
    // What changed about the install's key (KeyIdentityNotices() in GameKey.h).
    QStringList (*KeyIdentityNotices)(const QString &dataFolder);
    // Asks the league for fresh copies of its files in the background (LeagueFetch.h).
    void (*RefreshLeague)(const TSettings &settings, const QString &dataFolder);
};

// The part, loaded the first time; a part that cannot be loaded throws EPlatformError.
const TProgressPart &ProgressPart();
const TMailPart &MailPart();
// The mail part when it has been loaded, else null: nothing of it exists yet.
const TMailPart *MailPartIfLoaded();

// Whether the key notices could say anything: a key file or its remembered public half is in
// the data folder. Without either the mail part need not be loaded at start.
bool KeyNoticesPossible(const QString &dataFolder);

// The parts linked into this program, used instead of the modules (the tests, the tools).
void UseLinkedParts(const TProgressPart &progress, const TMailPart &mail);
