#pragma once
// What went wrong with a data file, a mail or the league's database, in one shape for every
// reader and writer: the file, the text the player (or the league's maker) reads, and why,
// where more is known than that text says. The windows show it with ShowFileProblem()
// (Guard.h), once; the league prints it; nothing throws it about.
#include <QString>
#include <optional>
#include <utility>

struct TFileProblem {
    QString File;
    QString Message;
    QString Reason;
};

class [[nodiscard]] TFileResult {
public:
    TFileResult() = default;
    TFileResult(TFileProblem problem) : problem(std::move(problem)) {}

    bool Ok() const { return !problem.has_value(); }
    // Empty when all went well.
    QString File() const { return problem ? problem->File : QString(); }
    QString Message() const { return problem ? problem->Message : QString(); }
    QString Reason() const { return problem ? problem->Reason : QString(); }

    // The same failure told as part of a larger step: "what: message". Success stays success.
    TFileResult Within(const QString &what) const
    {
        if (!problem)
            return {};
        return TFileProblem{problem->File, what + QStringLiteral(": ") + problem->Message, problem->Reason};
    }

private:
    std::optional<TFileProblem> problem;
};
