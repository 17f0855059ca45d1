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
    // Anything in the file's place that is not a readable file (a folder, a link that leads
    // nowhere, a pipe) fails to load below, and is then never written over or through.
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return;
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
