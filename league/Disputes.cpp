#include "Disputes.h"

#include <QDateTime>
#include <QTimeZone>

namespace {
QString state(const TDispute &d)
{
    if (d.Standing == QLatin1String("disputed"))
        return QStringLiteral("undecided: counts for nobody");
    if (d.Standing == QLatin1String("dismissed"))
        return QStringLiteral("dismissed: counts for nobody");
    for (const TDisputeClaim &c : d.Claims)
        if (c.Holds)
            return QStringLiteral("awarded to %1 (%2)").arg(c.Key, c.Nickname);
    return d.Standing;
}
}

QString DisputeReport(const std::vector<TDispute> &disputes)
{
    int open = 0;
    for (const TDispute &d : disputes)
        open += d.Standing == QLatin1String("disputed") ? 1 : 0;
    QString text = QStringLiteral("%1 disputed game%2, %3 undecided\n")
                       .arg(disputes.size())
                       .arg(disputes.size() == 1 ? QString() : QStringLiteral("s"))
                       .arg(open);
    for (const TDispute &d : disputes) {
        text += QStringLiteral("\ngame %1, clicks %2\n  %3\n").arg(d.Uuid, d.Fingerprint, state(d));
        for (const TDisputeClaim &c : d.Claims) {
            const QString when = QDateTime::fromSecsSinceEpoch(c.Received, QTimeZone::utc())
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
            text += QStringLiteral("  - key %1, nickname \"%2\", game %3, received %4\n    mail %5, from %6, Message-ID %7\n")
                        .arg(c.Key, c.Nickname, c.Uuid, when, c.File, c.From.isEmpty() ? QStringLiteral("(none)") : c.From,
                             c.MessageId);
        }
        if (d.Standing == QLatin1String("disputed"))
            text += QStringLiteral("  decide: tazmo-league award %1 KEY, or tazmo-league dismiss %1\n").arg(d.Uuid);
    }
    return text;
}
