#pragma once
// What went wrong with a data file, a mail or the league's database, in one shape for every
// reader and writer: the file, the text the player (or the league's maker) reads, and why,
// where more is known than that text says. The windows show it with ShowFileProblem()
// (Guard.h), once; the league prints it; nothing throws it about. A reader that hands back
// what it read answers with a TFileValue: the value, or the same problem.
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

// What a reader read, or why it could not: a T or a TFileProblem, never both.
template <class T>
class [[nodiscard]] TFileValue {
public:
    TFileValue(T value) : value(std::move(value)) {}
    TFileValue(TFileProblem problem) : result(std::move(problem)) {}

    bool Ok() const { return value.has_value(); }
    // The value read; only when Ok().
    const T &Value() const & { return *value; }
    T &Value() & { return *value; }
    T &&Value() && { return std::move(*value); }
    const T &operator*() const { return *value; }
    const T *operator->() const { return &*value; }
    T *operator->() { return &*value; }

    // The outcome without the value: a success when Ok().
    const TFileResult &Result() const { return result; }
    QString File() const { return result.File(); }
    QString Message() const { return result.Message(); }
    QString Reason() const { return result.Reason(); }
    TFileResult Within(const QString &what) const { return result.Within(what); }

private:
    std::optional<T> value;
    TFileResult result;
};
