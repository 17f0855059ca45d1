#include "Recheck.h"

#include "Ingest.h"
#include "LeagueDb.h"
#include "Maildir.h"

#include <QDir>
#include <QFile>

namespace {
// Where a filed mail is now: it was filed as "new/NAME" or "cur/NAME[:2,FLAGS]" and moved to
// cur/ with the seen flag, or its flags changed since by a mail reader.
QString mailPath(const QString &maildir, const QString &filed)
{
    QString name = filed.section(u'/', -1);
    name = name.section(QStringLiteral(":2,"), 0, 0);
    for (const QString &candidate : {QStringLiteral("cur/") + QFile::decodeName(Maildir::SeenName(QFile::encodeName(name))), QStringLiteral("cur/") + name,
                                     QStringLiteral("new/") + name})
        if (QFileInfo::exists(maildir + u'/' + candidate))
            return maildir + u'/' + candidate;
    const QStringList flagged = QDir(maildir + QStringLiteral("/cur")).entryList({name + QStringLiteral(":2,*")}, QDir::Files);
    return flagged.isEmpty() ? QString() : maildir + QStringLiteral("/cur/") + flagged.first();
}

void say(FILE *out, const QString &text)
{
    std::fputs(text.toUtf8().constData(), out);
}
}

QString TRecheckCounts::Summary() const
{
    return QStringLiteral("%1 games rechecked: %2 passed, %3 withdrawn, %4 without their mail")
        .arg(Games)
        .arg(Passed)
        .arg(Withdrawn)
        .arg(Missing);
}

int Recheck(TLeagueDb &db, const QString &maildir, const TLeagueSettings &settings, FILE *out, TRecheckCounts &counts)
{
    std::vector<TCountedMail> mails;
    if (const TFileResult listed = db.CountedMails(mails); !listed.Ok()) {
        say(stderr, QStringLiteral("tazmo-league: cannot list the counted games: %1\n").arg(listed.Message()));
        return 1;
    }
    std::vector<TCountedMail> withdrawn;
    for (TCountedMail &mail : mails) {
        ++counts.Games;
        const QString path = mailPath(maildir, mail.File);
        TFiling filing;
        filing.File = mail.File;
        const TFileResult read = path.isEmpty() ? TFileResult(TFileProblem{}) : ReadMailFile(path, filing, settings);
        if (!read.Ok()) {
            ++counts.Missing;
            const QString why = read.Message();
            say(out, QStringLiteral("kept %1: its mail cannot be read%2\n").arg(mail.File, why.isEmpty() ? QString() : ": " + why));
            continue;
        }
        const QString reason = !filing.Refusal.isEmpty() ? filing.Refusal : filing.LaterRefusal;
        if (reason.isEmpty()) {
            ++counts.Passed;
            continue;
        }
        mail.Reason = QStringLiteral("no longer passes the checks: ") + reason;
        withdrawn.push_back(mail);
        say(out, QStringLiteral("withdrawn %1: %2\n").arg(mail.File, reason));
    }
    if (const TFileResult done = withdrawn.empty() ? TFileResult() : db.Withdraw(withdrawn); !done.Ok()) {
        say(stderr, QStringLiteral("tazmo-league: cannot withdraw the games: %1\n").arg(done.Message()));
        return 1;
    }
    counts.Withdrawn = int(withdrawn.size());
    say(out, counts.Summary() + u'\n');
    return counts.Missing == 0 ? 0 : 1;
}
