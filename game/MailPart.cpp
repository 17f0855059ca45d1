/*
 * Gathers the mail part's functions into one constant table, through which the game offers scores,
 * manages the submission window and refreshes league files.
 */
#include "MailPart.h"

#include "GameKey.h"
#include "LeagueFetch.h"
#include "ScoreRecord.h"
#include "SendScore.h"

namespace {
void offer(const TSettings &settings, const TFinishedGame &game, TUserInfo &player, const QString &folder)
{
    // Played and Clicks are dereferenced here, so the caller must set both.
    SendScoreWindow(settings).Offer(game.Score, player, folder,
                                    TScoreRecord::GameOf(*game.Played, *game.Clicks, game.Random,
                                                         QStringLiteral("Zelvix Tazmo"), QStringLiteral(TAZMO_VERSION)));
}

void rereadCompanionFiles()
{
    // A window not made yet reads the folder when it first shows.
    if (frmSendScore)
        frmSendScore->RereadCompanionFiles();
}

void leave()
{
    if (frmSendScore && frmSendScore->isVisible())
        frmSendScore->reject();
}

void closeWindow()
{
    delete frmSendScore;
    // Cleared so the null tests in rereadCompanionFiles and leave don't reach a deleted window.
    frmSendScore = nullptr;
}

void refreshLeague(const TSettings &settings, const QString &folder)
{
    LeagueFetch::Refresh(settings, folder);
}

// Entries are positional: rereadCompanionFiles, leave and closeWindow share a signature, so
// swapping them would still compile.
const TMailPart part{offer, rereadCompanionFiles, leave, closeWindow, KeyIdentityNotices, refreshLeague};
}

const TMailPart &LinkedMailPart()
{
    return part;
}
