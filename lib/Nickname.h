#pragma once
// What a nickname may be: one rule for the game's player details dialog, so that a player
// learns it before sending, and for the league, which keeps one nickname per player's key.
// A nickname must not pass for another on a page: it is compared in Unicode's normal form
// (NFC), holds nothing invisible or direction-changing and no blank at either end, and a
// nickname that looks like one held by another key (the same confusable skeleton of Unicode's
// security mechanisms, UTS #39, by ICU's spoof checker) is not given out.
#include <QString>
#include <optional>

// The longest nickname, in characters (code points) of its normal form: the game record's
// schema (docs/game-record.schema.json) and the league hold the same limit.
constexpr int MaxNicknameLength = 256;

// The nickname as the league keeps and compares it: Unicode NFC.
QString NormalNickname(const QString &nickname);

// Why the nickname cannot be used, as a short phrase ("a blank at its start or end"), or
// nothing when it can. Empty nicknames are the dialog's own check and pass here.
std::optional<QString> NicknameProblem(const QString &nickname);

// What the nickname looks like: equal for two nicknames a reader cannot tell apart ("annp"
// and "аnnp" with a Cyrillic a, or "ａｎｎｐ" in full-width letters). Blanks are simplified,
// invisible characters dropped and compatibility forms (NFKC) read as letters first, so that a
// nickname kept before this rule still blocks its look-alikes.
QString NicknameSkeleton(const QString &nickname);
