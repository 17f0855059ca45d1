#pragma once
// Brings the game's copies of the league's files up to date in the background, over HTTPS with
// the certificate checked (the system's authorities and the extra one of the mail settings),
// with conditional requests. The network is loaded only when a refresh is first asked for:
// never at start-up, and the game calls it only between games (after one ends, when the
// progress window opens). A refresh never blocks: it returns at once and the answers come
// through the event loop. A bad answer (an error, a TLS failure, a redirect to another host, a
// file too large, not JSON, damaged) is one line in the log ("tazmo.league") and the last good
// copy stays.
#include "Settings.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace LeagueFetch {
// Fetches standings.json and the status files of the games `uuids` from settings.LeagueUrl into
// the copies in `folder`. A refresh asked for while one runs follows it.
void Refresh(const TSettings &settings, const QString &folder, const QStringList &uuids = {});
// Whether a refresh is running or waiting.
bool Busy();
// Drops every refresh, running or waiting; the copies stay as they are.
void Stop();
// Called after each refresh ends (tests and the progress window wait for it); replaces the last.
void OnDone(std::function<void()> done);
}
