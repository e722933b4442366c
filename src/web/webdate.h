#ifndef WEBDATE_H
#define WEBDATE_H

#include <QDate>
#include <QString>
#include <QTime>

// The one reader of the dates and date-times that the data services take
// from a request, so that a period is what the client wrote and nothing the
// database would make of the text: PostgreSQL alone reads "05/03/2024" by
// its date style and "now", "epoch" or "today" as moments of its own, and a
// service that handed the text on would silently report another period.
//
// Forms:
// - Date: "yyyy-MM-dd";
// - DateTime: "yyyy-MM-dd", "yyyy-MM-dd hh:mm" or "yyyy-MM-dd hh:mm:ss",
//   with a blank or "T" before the time and, after the seconds, an optional
//   fraction of one to six digits;
// - ExactDateTime: "yyyy-MM-dd hh:mm:ss" and nothing else, for a service
//   whose clients are held to that one pattern.
// Digits are ASCII; the date must be a real calendar date and the time a
// real time of day (hours 00 to 23). No zone suffix is accepted: periods are
// local time, the zone the daemon and its database run in.
//
// Services read their dates in DataWebService::validate(), before the lock
// and before any connection, and refuse a bad one with
// DataWebService::refuseDate().
namespace WebDate {

enum class Form { Date, DateTime, ExactDateTime };

struct Value
{
    QDate date;
    // Midnight for a date without a time; to the millisecond.
    QTime time;
    // The text to bind: "yyyy-MM-dd" for Form::Date, otherwise
    // "yyyy-MM-dd hh:mm:ss" followed by the fraction as received (".5").
    // Null when the text was refused.
    QString bound;

    bool isValid() const { return !bound.isNull(); }
};

Value read(const QString& text, Form form);

// A period of whole days given by its first and its last day, each a Date
// text. It is taken only when both texts are present (non-null); with one
// alone there is no period. The period runs from the first day at 00:00
// inclusive to the day after the last at 00:00 exclusive, so that nothing
// stored within the last day's final second is lost.
struct DayRange
{
    // Both texts present and valid: the bound ends.
    bool given = false;
    QString from;  // "yyyy-MM-dd" of the first day
    QString until; // "yyyy-MM-dd" of the day after the last
    // Non-null when a present text is no date: "invalid date '<text>' in
    // <tag> (expected yyyy-MM-dd)", the text escaped for a log line.
    QString refusal;
};

DayRange readDayRange(const QString& firstTag, const QString& first, const QString& lastTag, const QString& last);

} // namespace WebDate

#endif // WEBDATE_H
