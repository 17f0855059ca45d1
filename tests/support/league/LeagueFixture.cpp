#include "LeagueFixture.h"

#include <QDir>

void LeagueFixture::SetUp()
{
    QString why;
    db = TTestDatabase::Make(GetParam(), dir.Path().chopped(1), why);
    if (!db) {
        if (TTestDatabase::ServerRequired())
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    for (const char *sub : {"Maildir/new", "Maildir/cur", "Maildir/tmp", "keys"})
        QDir().mkpath(dir.Path() + QLatin1String(sub));
}

TGameKey LeagueFixture::Key(const QString &name) const
{
    return MakeKey(dir.Path() + "keys", name);
}

QString LeagueFixture::Deliver(const QByteArray &mail)
{
    const QString name = QStringLiteral("new/%1.M1P1.test").arg(1765790000 + delivered++);
    dir.Write("Maildir/" + name, mail);
    return name;
}
