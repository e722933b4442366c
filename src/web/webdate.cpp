#include "webdate.h"

#include "log/log.h"

#include <QRegularExpression>

#include <tuple>

namespace WebDate {

namespace {

// Captures: year, month, day, then hours, minutes, seconds and fraction
// where the pattern has them. "\z" ends the text: "$" would also match
// before a final line feed and let "2024-01-10\n" through.
const QRegularExpression& pattern(Form form)
{
    static const QRegularExpression date(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})\\z"));
    static const QRegularExpression dateTime(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]{1,6}))?)?)?\\z"));
    static const QRegularExpression exact(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\\z"));
    switch (form) {
    case Form::Date:
        return date;
    case Form::DateTime:
        return dateTime;
    case Form::ExactDateTime:
        break;
    }
    return exact;
}

int number(const QRegularExpressionMatch& match, int group)
{
    return match.captured(group).toInt();
}

} // namespace

Value read(const QString& text, Form form)
{
    const QRegularExpressionMatch match = pattern(form).match(text);
    if (!match.hasMatch())
        return {};
    const QDate date(number(match, 1), number(match, 2), number(match, 3));
    if (!date.isValid())
        return {};
    if (form == Form::Date)
        return {date, QTime(0, 0), date.toString(QStringLiteral("yyyy-MM-dd"))};

    const QString fraction = match.captured(7);
    // QTime holds milliseconds: the first three digits of the fraction.
    const int milliseconds = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(match, 4), number(match, 5), number(match, 6), milliseconds);
    if (!time.isValid())
        return {};
    QString bound = date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
                    + time.toString(QStringLiteral("hh:mm:ss"));
    if (!fraction.isEmpty())
        bound += QLatin1Char('.') + fraction;
    return {date, time, bound};
}

DayRange readDayRange(const QString& firstTag, const QString& first, const QString& lastTag, const QString& last)
{
    DayRange range;
    if (first.isNull() || last.isNull())
        return range;
    const Value firstDay = read(first, Form::Date);
    const Value lastDay = read(last, Form::Date);
    for (const auto& [tag, text, value] : {std::tuple(firstTag, first, firstDay), std::tuple(lastTag, last, lastDay)}) {
        if (!value.isValid()) {
            range.refusal = QStringLiteral("invalid date '%1' in %2 (expected yyyy-MM-dd)").arg(Log::requestValue(text), tag);
            return range;
        }
    }
    range.given = true;
    range.from = firstDay.bound;
    range.until = lastDay.date.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
    return range;
}

} // namespace WebDate
