#pragma once
// Sets or removes environment variables for the lifetime of the object, then puts back what
// was there before.
#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

    void Set(const char *name, const QByteArray &value)
    {
        remember(name);
        qputenv(name, value);
    }
    void Unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        saved.emplace_back(QByteArray(name), std::move(old));
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
};
