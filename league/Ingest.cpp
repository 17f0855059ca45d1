#include "Ingest.h"

#include "LeagueDb.h"
#include "Maildir.h"
#include "RegularFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace {
constexpr qint64 HeadBytes = 64 * 1024;  // what is read of a mail too large to read whole

enum class TRead { Read, Gone, Failed, Settling };

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

// A mail over the limit is refused unread: its head names it, or, without a Message-ID, its
// size and the hash of its first megabyte (hashing it all could take long).
void refuseTooLarge(QFile &file, qint64 size, TFiling &filing, const TLeagueSettings &settings)
{
    const TScoreMail head = TScoreMail::ReadHeaderOnly(file.read(HeadBytes));
    if (head.MessageId.isEmpty()) {
        file.seek(0);
        filing.MessageId = "size:" + QByteArray::number(size) + ":sha256:"
            + QCryptographicHash::hash(file.read(1024 * 1024), QCryptographicHash::Sha256).toHex();
    } else {
        filing.MessageId = head.MessageId;
    }
    filing.From = head.From;
    filing.Subject = head.Subject;
    filing.Kind = TScoreMail::TKind::Refused;
    filing.Refusal = QStringLiteral("mail too large: %1 MB, the limit is %2 MB").arg(megabytes(size), megabytes(settings.MaxMailBytes));
}

// A mail that cannot be opened: gone (taken by another ingest), refused when it is no regular
// file, unreadable otherwise.
TRead notOpened(const TRegularFile &opened, TFiling &filing, QString &error)
{
    error = opened.Reason;
    switch (opened.Refusal) {
    case TRegularFile::TRefusal::Missing:
        return TRead::Gone;
    case TRegularFile::TRefusal::Link:
    case TRegularFile::TRefusal::NotRegular:
        error.clear();
        filing.MessageId = "file:" + filing.Entry;
        filing.Kind = TScoreMail::TKind::Refused;
        filing.Refusal = QStringLiteral("not a regular file");
        return TRead::Read;
    default:
        return TRead::Failed;
    }
}

// Reads one mail and runs every check that needs no database.
TRead readMail(const QByteArray &path, TFiling &filing, const TLeagueSettings &settings, QString &error)
{
    // Read by the project's one rule for files (no link followed, no pipe waited on, whatever
    // it became between two looks): a mail swapped for something else cannot make ingest hang.
    QFile file;
    const TRegularFile opened = TRegularFile::OpenNative(path, file);
    if (!opened.Ok())
        return notOpened(opened, filing, error);
    const qint64 size = file.size();
    if (size > settings.MaxMailBytes) {
        refuseTooLarge(file, size, filing, settings);
        return TRead::Read;
    }
    // One buffer for each reading thread, kept from mail to mail: a large mail costs its reading,
    // not fresh memory each time.
    thread_local QByteArray buffer;
    buffer.resize(qsizetype(std::min(size, settings.MaxMailBytes)) + 1);
    const qint64 got = file.read(buffer.data(), buffer.size());
    if (got < 0 || file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return TRead::Failed;
    }
    CheckMail(filing, QByteArrayView(buffer).first(got), settings);
    // A writer that does not go through tmp/ may still be writing it: a mail refused for what
    // it holds that changed in the last moments waits for the next run.
    const qint64 age = filing.Received - opened.ModifiedNs / 1000000000;
    if (filing.Kind == TScoreMail::TKind::Refused && age < settings.SettleSecs && age > -settings.SettleSecs)
        return TRead::Settling;
    return TRead::Read;
}

void count(TIngestCounts &counts, TOutcome outcome)
{
    ++counts.Mails;
    switch (outcome) {
    case TOutcome::Counted:
        ++counts.Counted;
        break;
    case TOutcome::Duplicate:
        ++counts.Duplicate;
        break;
    case TOutcome::Unverified:
        ++counts.Unverified;
        break;
    case TOutcome::Refused:
        ++counts.Refused;
        break;
    case TOutcome::Disputed:
        ++counts.Disputed;
        break;
    }
}

void print(FILE *to, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}
}

QString TIngestCounts::Summary() const
{
    QString text = QStringLiteral("%1 mails: %2 counted, %3 duplicate, %4 unverified, %5 refused")
                       .arg(Mails)
                       .arg(Counted)
                       .arg(Duplicate)
                       .arg(Unverified)
                       .arg(Refused);
    if (Disputed > 0)
        text += QStringLiteral(", %1 disputed").arg(Disputed);
    if (Gone > 0)
        text += QStringLiteral(" (%1 taken by another ingest)").arg(Gone);
    if (Settling > 0)
        text += QStringLiteral(" (%1 left for the next run)").arg(Settling);
    return text;
}

namespace {
// A batch read and checked, ready to be filed.
struct TChecked {
    std::vector<TFiling> Batch;
    QStringList Unreadable;  // "entry: reason"
    int Gone = 0;
    QStringList Settling;  // entries left for the next run
};

// Reads and checks the mails of entries[start, end) on every core, one mail at a time per
// thread, so that a batch of large mails never sits in memory at once.
TChecked checkBatch(const QByteArrayList &entries, const QByteArray &root, qsizetype start, qsizetype end,
                    const TLeagueSettings &settings)
{
    std::vector<TRead> reads(size_t(end - start));
    std::vector<TFiling> read(size_t(end - start));
    std::vector<QString> errors(size_t(end - start));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::atomic<qsizetype> next{0};
    auto work = [&] {
        for (qsizetype i; (i = next++) < end - start;) {
            TFiling &filing = read[size_t(i)];
            filing.Entry = entries[start + i];
            filing.File = Maildir::Shown(filing.Entry);
            filing.Received = now;
            reads[size_t(i)] = readMail(root + '/' + filing.Entry, filing, settings, errors[size_t(i)]);
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < std::clamp(QThread::idealThreadCount(), 1, 8); ++t)
        workers.emplace_back(work);
    work();
    for (std::thread &worker : workers)
        worker.join();
    TChecked checked;
    checked.Batch.reserve(read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        if (reads[i] == TRead::Read)
            checked.Batch.push_back(std::move(read[i]));
        else if (reads[i] == TRead::Gone)
            ++checked.Gone;
        else if (reads[i] == TRead::Settling)
            checked.Settling += read[i].File;
        else
            checked.Unreadable += read[i].File + QStringLiteral(": ") + errors[i];
    }
    return checked;
}

// The mails of a batch that are not filed: gone, left for the next run, unreadable. False
// when one could not be read.
bool tellUnfiled(const TChecked &checked, FILE *out, TIngestCounts &counts)
{
    counts.Gone += checked.Gone;
    counts.Settling += int(checked.Settling.size());
    for (const QString &entry : checked.Settling)
        print(out, entry + QStringLiteral(": left for the next run, damaged and changed in the last minute\n"));
    for (const QString &unreadable : checked.Unreadable)
        print(stderr, QStringLiteral("tazmo-league: cannot read %1\n").arg(unreadable));
    return checked.Unreadable.isEmpty();
}

// Each filed mail moves to cur/ marked seen and gets its line. False when one could not move.
bool markFiled(const QString &maildir, const std::vector<TFiling> &batch, FILE *out, TIngestCounts &counts)
{
    bool all = true;
    for (const TFiling &filing : batch) {
        if (const TFileResult marked = Maildir::MarkSeen(maildir, filing.Entry); !marked.Ok()) {
            print(stderr, QStringLiteral("tazmo-league: %1\n").arg(marked.Message()));
            all = false;
        }
        print(out, filing.File + QStringLiteral(": ") + filing.Line() + u'\n');
        count(counts, filing.Outcome);
    }
    std::fflush(out);
    return all;
}

// "N of M mails" on a terminal, rewritten in place, and wiped before any other line.
class TProgressLine {
public:
    TProgressLine(FILE *to, bool wanted) : to(wanted && to && ::isatty(::fileno(to)) ? to : nullptr) {}
    void Clear() const
    {
        if (to)
            print(to, QStringLiteral("\r\033[K"));
    }
    void Show(qsizetype done, qsizetype all) const
    {
        if (!to)
            return;
        print(to, QStringLiteral("%1 of %2 mails").arg(done).arg(all));
        std::fflush(to);
    }

private:
    FILE *to;
};
}

// Read and check a batch (ahead, while the batch before it is filed), file it, mark its mails.
int Ingest(TLeagueDb &db, const QString &maildir, const TLeagueSettings &settings, FILE *out, FILE *progress,
           TIngestCounts &counts)
{
    if (const TFileResult checked = Maildir::Check(maildir); !checked.Ok()) {
        print(stderr, QStringLiteral("tazmo-league: %1\n").arg(checked.Message()));
        return 1;
    }
    const QByteArrayList entries = Maildir::Pending(maildir);
    const QByteArray root = QFile::encodeName(maildir);
    const TProgressLine line(progress, entries.size() > settings.BatchSize);
    auto checkFrom = [&](qsizetype start) {
        return std::async(std::launch::async, checkBatch, std::cref(entries), std::cref(root), start,
                          std::min<qsizetype>(start + settings.BatchSize, entries.size()), std::cref(settings));
    };
    int exitCode = 0;
    std::future<TChecked> ahead;
    if (!entries.isEmpty())
        ahead = checkFrom(0);
    for (qsizetype start = 0; start < entries.size(); start += settings.BatchSize) {
        const qsizetype end = std::min<qsizetype>(start + settings.BatchSize, entries.size());
        TChecked checked = ahead.get();
        if (end < entries.size())
            ahead = checkFrom(end);
        if (!tellUnfiled(checked, out, counts))
            exitCode = 1;
        const TFileResult filed = db.File(checked.Batch);
        line.Clear();
        if (!filed.Ok()) {
            print(stderr, QStringLiteral("tazmo-league: %1; %2 mails from %3 on were left where they are\n")
                              .arg(filed.Message())
                              .arg(entries.size() - start)
                              .arg(Maildir::Shown(entries[start])));
            print(out, counts.Summary() + u'\n');
            return 1;
        }
        if (!markFiled(maildir, checked.Batch, out, counts))
            exitCode = 1;
        line.Show(end, entries.size());
    }
    line.Clear();
    print(out, counts.Summary() + u'\n');
    return exitCode;
}

TFileResult ReadMailFile(const QString &path, TFiling &filing, const TLeagueSettings &settings)
{
    QString reason;
    if (readMail(QFile::encodeName(path), filing, settings, reason) == TRead::Read)
        return {};
    return TFileProblem{path, reason, reason};
}
