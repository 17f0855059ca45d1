#pragma once
// The record of one finished game that the score mail carries as "tazmo-game.json", and what
// a reader needs to trust it: the install's public key inside, and a detached Ed25519
// signature over the exact bytes ("tazmo-game.sig", base64). Format 1.
#include "ClickLog.h"
#include "FileResult.h"
#include "History.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

struct TGameReport {
    static constexpr int Format = 1;
    // Bounds a reader holds a record to, far above any game played by hand.
    static constexpr qsizetype MaxBytes = 1024 * 1024;
    static constexpr int MaxClicks = 20000;
    static constexpr int MaxTextLength = 256;  // program name and version, in characters (a nickname: MaxNicknameLength)

    QString ProgramName;     // "Zelvix Tazmo"
    QString ProgramVersion;  // "1.0"
    QUuid Game;              // made when the game ends
    TGameRecord Played;      // finished, levels, total and stage times, as in "Tazmo.his"
    std::vector<TClick> Clicks;  // every click of the game, as in "Tazmo.clk"
    QString Nickname;        // as the mail's first line names the player
    uint32_t Random = 0;     // the square generator's state when Start was pressed
    QByteArray PublicKey;    // the install's Ed25519 public key, 32 raw bytes

    // One JSON object, UTF-8. These bytes are what is signed and sent.
    QByteArray ToJson() const;
    // The record in `json`, or why the bytes are not a record of this format (the message; no
    // file named: the bytes come from a mail or a file the caller names).
    static TFileValue<TGameReport> FromJson(const QByteArray &json);

    bool operator==(const TGameReport &) const = default;
};
