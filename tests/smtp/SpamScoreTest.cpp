// Deliverability: a local SpamAssassin, with no network tests and no learning, scores the score
// mail with its record and signature no higher than the same mail as text alone. SpamAssassin
// and its rules are large, so this runs only when asked: scripts/spam-check.sh sets
// TAZMO_SPAM_CHECK=1 (and then a missing spamassassin fails the test).
#include "NMSMTP.h"
#include "QtPrinters.h"
#include "SmtpMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

using namespace SmtpMessage;

namespace {
// A record of a whole two-level game, shaped and sized as the score mail carries it.
QByteArray gameRecord()
{
    QJsonArray stages, clicks;
    int ms = 0;
    for (int stage = 0; stage < 24; ++stage) {
        stages.append(3400 + 37 * stage);
        for (int click = 0; click < 8; ++click) {
            ms += 420 + (click * 53 + stage * 17) % 190;
            // Each row holds level, stage, time, square, hit and two offsets. Stage index 13 gives
            // level 2, stage 2; even clicks take square 5, odd ones squares 1 to 4. The time runs
            // on across stages.
            clicks.append(QJsonArray{1 + stage / 12, 1 + stage % 12, ms, click % 2 ? 1 + (click + stage) % 4 : 5, true,
                                     (click * 7) % 11 - 5, (click * 5) % 9 - 4});
        }
    }
    // The game id is new on each run. The random value exceeds a 32-bit int, so it is given as a
    // double, which holds it exactly; the key's 32 filler bytes become 44 Base64 characters.
    const QJsonObject record{
        {"format", 1},
        {"program", QJsonObject{{"name", "Zelvix Tazmo"}, {"version", "1.0"}}},
        {"game", QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"finished", "2026-12-15T09:12:44+01:00"},
        {"levels", 2},
        {"total", 86503},
        {"stages", stages},
        {"clicks", clicks},
        {"nickname", "annp"},
        {"random", 2463534242.0},
        {"key", QByteArray(32, '\x42').toBase64().constData()},
    };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// The mail as the relay stores it: header and text, the transparency dots taken away.
QByteArray stored(const TComposedMail &mail)
{
    QByteArray text = mail.Text;
    // This finds a doubled dot only after a line end, so the first line of the text, which has
    // none before it, is handled apart below. A line sent as "..x" is stored as ".x".
    text.replace("\r\n..", "\r\n.");
    if (text.startsWith(".."))
        text.remove(0, 1);
    return mail.Header + text;
}

// The rules that hit, as SpamAssassin's status header names them.
QString rulesHit(const QString &output)
{
    // The list may be folded over several lines, so the pattern takes in continuation lines until
    // it meets autolearn, and simplified() joins them. Without a match the result is empty.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("X-Spam-Status:.*?tests=([^\\n]*(\\n\\s+[^\\n]*)*?)\\s+autolearn"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(output);
    return match.hasMatch() ? match.captured(1).simplified() : QString();
}

// Pipes the mail through one spamassassin process and reads the score from the header it adds.
// Gives nothing when the program does not start within 10 seconds or its output shows no score.
std::optional<double> spamScore(const QByteArray &mail, QString &output)
{
    QProcess spamassassin;
    // -L keeps to local tests and -t to test mode; the settings switch off Bayes and the automatic
    // whitelist, so that scoring one mail cannot shift the score of the next.
    spamassassin.start(QStringLiteral("spamassassin"),
                       {"-L", "-t", "-x", "--cf=use_bayes 0", "--cf=bayes_auto_learn 0", "--cf=use_auto_whitelist 0"});
    if (!spamassassin.waitForStarted(10000))
        return std::nullopt;
    spamassassin.write(mail);
    // The end of the input tells spamassassin that the mail is complete; otherwise it would wait
    // for more.
    spamassassin.closeWriteChannel();
    spamassassin.waitForFinished(180000);
    output = QString::fromUtf8(spamassassin.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("X-Spam-Status: \\w+, score=(-?[0-9.]+)")).match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}
}

TEST(SpamScore, TheMailWithItsRecordScoresNoHigherThanTheTextAlone)
{
    if (qgetenv("TAZMO_SPAM_CHECK") != "1")
        GTEST_SKIP() << "SpamAssassin runs through scripts/spam-check.sh";
    const struct {
        const char *name;
        QString fromName;
        QStringList body;
        bool eightBitMime;
    } cases[] = {
        {"plain ASCII", "Ann Example", {"86503 by : annp", " ", "E-Mail : ann@example.org,  Phone : -,  Address : -", " "}, true},
        {"UTF-8 in 8 bits", "Zoë Ünal", {"86503 by : Zoë", " ", "E-Mail : zoe@example.org,  Phone : -,  Address : Köln", " "}, true},
        {"UTF-8 in quoted-printable", "Zoë Ünal", {"-1200 by : Zoë", " "}, false},
    };
    const QByteArray record = gameRecord();
    const QByteArray signature = QByteArray(64, '\x5c').toBase64();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TPostMessage message{"ann@example.org", c.fromName, {"tazmo@zelvix.com"}, "Tazmo score", c.body};
        // The same message is composed twice, first without and then with the attachments, so that
        // sender, text and the 8-bit choice stay equal.
        const TComposedMail plain = Compose(Checked(message), c.eightBitMime, QDateTime::currentDateTime());
        message.Attachments = {{"tazmo-game.json", "application/json", record},
                               {"tazmo-game.sig", "application/octet-stream", signature}};
        const TComposedMail mixed = Compose(Checked(message), c.eightBitMime, QDateTime::currentDateTime());

        QString plainReport, mixedReport;
        const std::optional<double> plainScore = spamScore(stored(plain), plainReport);
        const std::optional<double> mixedScore = spamScore(stored(mixed), mixedReport);
        // This tests whether both scores are present, not their values: a score of 0.0 passes.
        ASSERT_TRUE(plainScore && mixedScore) << "spamassassin did not run or gave no score:\n"
                                              << plainReport.toStdString() << mixedReport.toStdString();
        // The limit is the score of the text alone, not a fixed number, so the weight of the text
        // itself cancels out.
        EXPECT_LE(*mixedScore, *plainScore) << mixedReport.toStdString();
        std::cout << c.name << ": text alone " << *plainScore << " (" << rulesHit(plainReport).toStdString()
                  << "), with the record " << *mixedScore << " (" << rulesHit(mixedReport).toStdString() << ")\n";
    }
}
