#include "Tazmo_Lib.h"

#include "Convert.h"
#include "Errors.h"

#include <QFileInfo>

namespace {
constexpr int MaxScores = 10;
const QString ScoreFileName = QStringLiteral("Tazmo.sco");
}

TScores::TScores(const QString &Path) : Path(Path)
{
    const QString fileName = Path + ScoreFileName;
    if (!QFileInfo(fileName).exists() || QFileInfo(fileName).isDir()) {
        // A folder in the file's place cannot be replaced either: say so and keep away from it.
        if (QFileInfo(fileName).isDir()) {
            loadError = QStringLiteral("Cannot open file %1").arg(fileName);
            saveDue = false;
        }
        return;
    }
    try {
        List.LoadFromFile(fileName);
    } catch (const EPlatformError &e) {
        loadError = e.Message();
        saveDue = false;
    }
}

TScores::~TScores()
{
    try {
        Save();
    } catch (...) {
    }
}

void TScores::Save()
{
    if (!saveDue)
        return;
    saveDue = false;
    List.SaveToFile(Path + ScoreFileName);
}

void TScores::AddScore(int32_t NewScore)
{
    for (int i = 0; i < List.Count(); ++i) {
        if (StrToInt(List.Get(i)) < NewScore) {
            List.Insert(i, IntToStr(NewScore));
            if (List.Count() > MaxScores)
                List.Delete(MaxScores);
            return;
        }
    }
    if (List.Count() < MaxScores)
        List.Add(IntToStr(NewScore));
}
