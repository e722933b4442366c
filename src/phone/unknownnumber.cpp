#include "unknownnumber.h"

#include "base/translationwatch.h"

#include <QCoreApplication>

namespace {

// The two translated words. Every caller id of every AMI event is tested,
// often several times, and two translation lookups per test were the
// largest part of the call tracker's work: each thread keeps the words
// until the translators change.
struct UnknownWords {
    quint64 generation = 0;
    bool read = false;
    QString lower;
    QString upper;
};

const UnknownWords& unknownWords()
{
    thread_local UnknownWords words;
    const quint64 generation = TranslationWatch::generation();
    if (!words.read || words.generation != generation) {
        words.lower = QCoreApplication::translate("ManagerThread", "unknown");
        words.upper = QCoreApplication::translate("ManagerThread", "Unknown");
        words.generation = generation;
        words.read = true;
    }
    return words;
}

} // namespace

bool UnknownNumber::isUnknownNumber(const QString& number)
{
    if (number.isEmpty())
        return true;
    if (number == QLatin1String("null") || number == QLatin1String("s"))
        return true;
    if (number.startsWith(QLatin1String("unknown"), Qt::CaseInsensitive)
        || number.startsWith(QLatin1String("<Unknown>"), Qt::CaseInsensitive)
        || number.startsWith(QLatin1String("(null)"), Qt::CaseInsensitive))
        return true;
    // A translation may differ from the English words in more than letter
    // case, so the translated forms are tested as well, exactly.
    const UnknownWords& words = unknownWords();
    return number.startsWith(words.lower) || number.startsWith(words.upper);
}

QString UnknownNumber::cleanUnknownNumber(const QString& number)
{
    return isUnknownNumber(number) ? unknownText() : number;
}

QString UnknownNumber::unknownText()
{
    return unknownWords().upper;
}
