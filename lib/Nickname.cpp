#include "Nickname.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <memory>
#include <vector>

namespace {
// Control, format (zero-width, direction marks and overrides), private-use, unassigned,
// surrogate and line or paragraph separator characters, and every character Unicode lets a
// renderer draw as nothing (Hangul fillers, variation selectors, the soft hyphen).
bool invisible(UChar32 c)
{
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
    }
}

// The code points of a text; an unpaired surrogate stays as it is (and is invisible).
std::vector<UChar32> codePoints(const QString &text)
{
    std::vector<UChar32> out;
    const auto *s = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(s, i, length, c);
        out.push_back(c);
    }
    return out;
}

struct TCheckerClose {
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};
}

QString NormalNickname(const QString &nickname)
{
    return nickname.normalized(QString::NormalizationForm_C);
}

std::optional<QString> NicknameProblem(const QString &nickname)
{
    const std::vector<UChar32> chars = codePoints(NormalNickname(nickname));
    if (chars.size() > size_t(MaxNicknameLength))
        return QStringLiteral("longer than %1 characters").arg(MaxNicknameLength);
    bool blankBefore = false;
    for (const UChar32 c : chars) {
        if (invisible(c))
            return QStringLiteral("an invisible or direction-changing character (U+%1)")
                .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        const bool blank = u_isUWhiteSpace(c);
        if (blank && blankBefore)
            return QStringLiteral("two blanks in a row");
        blankBefore = blank;
    }
    if (!chars.empty() && (u_isUWhiteSpace(chars.front()) || u_isUWhiteSpace(chars.back())))
        return QStringLiteral("a blank at its start or end");
    return std::nullopt;
}

namespace {
// The nickname as it shows: no invisible character, blanks run together and trimmed, and
// compatibility forms (full-width letters, superscripts, ligatures) read as their letters.
QString visibleForm(const QString &nickname)
{
    QString visible;
    bool blankBefore = true;  // drops blanks at the start
    for (const UChar32 c : codePoints(NormalNickname(nickname))) {
        if (invisible(c))
            continue;
        const bool blank = u_isUWhiteSpace(c);
        if (blank && blankBefore)
            continue;
        blankBefore = blank;
        if (blank) {
            visible += u' ';
        } else {
            const char32_t character = char32_t(c);
            visible += QString::fromUcs4(&character, 1);
        }
    }
    if (visible.endsWith(u' '))
        visible.chop(1);
    return visible.normalized(QString::NormalizationForm_KC);
}
}

QString NicknameSkeleton(const QString &nickname)
{
    const QString visible = visibleForm(nickname);
    // The checker's data is read-only once opened: one for the program, safe from any thread.
    static const std::unique_ptr<USpoofChecker, TCheckerClose> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, TCheckerClose> opened(uspoof_open(&status));
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    if (!checker)
        return visible;
    std::vector<UChar> skeleton(size_t(visible.size()) * 4 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uspoof_getSkeleton(checker.get(), 0, reinterpret_cast<const UChar *>(visible.utf16()),
                                        int32_t(visible.size()), skeleton.data(), int32_t(skeleton.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        skeleton.resize(size_t(length));
        status = U_ZERO_ERROR;
        length = uspoof_getSkeleton(checker.get(), 0, reinterpret_cast<const UChar *>(visible.utf16()),
                                    int32_t(visible.size()), skeleton.data(), int32_t(skeleton.size()), &status);
    }
    if (U_FAILURE(status))
        return visible;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(skeleton.data()), length);
}
