#pragma once
// What the score mail carries besides its text: the record of the game being sent
// ("tazmo-game.json") and its detached signature ("tazmo-game.sig", base64), made with the
// install's key in the data folder ("Tazmo.key", made on the first signed send). Without a
// record, or without a usable key, the mail is its text alone, as it always was.
#include "GameKey.h"
#include "GameReport.h"
#include "NMSMTP.h"

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class TScoreRecord {
public:
    static constexpr const char *RecordName = "tazmo-game.json";
    static constexpr const char *SignatureName = "tazmo-game.sig";

    // The record of a game that has just ended, under a new game UUID: its history row, every
    // click, and the square generator's state when Start was pressed. The nickname and the
    // key are the mail's business.
    static TGameReport GameOf(const TGameRecord &played, std::vector<TClick> clicks, uint32_t random,
                              const QString &programName, const QString &programVersion);

    // The game the next showing sends, set together with its score; none sends the text alone.
    void SetGame(std::optional<TGameReport> game) { this->game = std::move(game); }
    const std::optional<TGameReport> &Game() const { return game; }

    // The attachments of a mail about `score` by `nickname` (as its first line names the
    // player): the game's record, with the install's public key, and its signature. None
    // without a game of that very score, for a record its readers would refuse, or without a
    // key; `problem` then says why the key cannot be had, the first time this run.
    QList<TAttachment> Attachments(const QString &appPath, int32_t score, const QString &nickname, QString &problem);

    // The record, with key's public half as its key, and its signature over the record's exact bytes.
    static QList<TAttachment> Signed(TGameReport report, const TGameKey &key);

private:
    std::optional<TGameReport> game;
    std::optional<TGameKey> key;
    QString keyFile;           // the file `key` was read from or made as
    QSet<QString> reported;    // key files already reported this run
};
