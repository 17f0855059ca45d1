#pragma once
// The set-up that the league's tests through the real program share: a league database of the
// kind the test is run for (SQLite, or PostgreSQL when a server is named; skipped without one,
// failed when one is required), a Maildir and a folder of players' keys in a folder of its own.
#include "LeagueMails.h"
#include "Publish.h"
#include "TempDir.h"
#include "TestDatabase.h"

#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class LeagueFixture : public ::testing::TestWithParam<TTestDatabase::TKind> {
protected:
    // A fixture that adds to it calls this first and stops when IsSkipped() or HasFatalFailure().
    void SetUp() override;

    // A player's key, made in the keys folder under `name`.
    TGameKey Key(const QString &name) const;
    // Puts a mail into Maildir/new/ under the next name ("1765790000.M1P1.test", then one
    // second later, so that ingest takes them in this order); that name as "new/NAME".
    QString Deliver(const QByteArray &mail);

    TempDir dir;
    std::unique_ptr<TTestDatabase> db;

private:
    int delivered = 0;
};

// The bytes of the site's file `name`; empty when the site has none.
inline QByteArray SiteFileBytes(const std::vector<TSiteFile> &files, const QString &name)
{
    for (const TSiteFile &f : files)
        if (f.Name == name)
            return f.Bytes;
    return {};
}
