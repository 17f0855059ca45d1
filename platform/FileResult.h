#pragma once
// What went wrong with a data file, in one shape for every data class: the file, the text the
// player reads (it names the file), and why, where more is known than that text says. The
// windows show it with ShowFileProblem() (Guard.h), once; nothing throws it about.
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

private:
    std::optional<TFileProblem> problem;
};
