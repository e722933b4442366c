#ifndef PRODUCTIVITYREPORT_H
#define PRODUCTIVITYREPORT_H

#include "web/datawebservice.h"

#include <QString>
#include <QStringList>

class SoapElement;

#include <optional>

// What the agent productivity reports (by day and by month) share: the
// strict reading of the period, the time text, the rounding of seconds and
// the running of one figure's statement.
//
// Every figure is one aggregate statement on the request's connection,
// without a transaction. A statement that fails marks only its own figure
// ("--:--:--" for a time, -1 for a count) and logs the path followed by the
// figure's line and the database's error text; the other figures still run
// and the full report is sent.
//
// The period texts are bound as written (after the strict check), as text:
// PostgreSQL compares them with `timestamp with time zone` columns in the
// session's zone and with `timestamp without time zone` columns as they
// stand. The daemon and its database run in one zone, so both mean the call
// centre's clock. An absent or empty argument binds NULL, which matches no
// row: the figures are zero.
class ProductivityReport : public DataWebService
{
    Q_OBJECT

public:
    ProductivityReport(const QString& path, QObject* parent, const QString& operationName);

    // "hh:mm:ss" of whole seconds, hours not wrapped at 24 (three digits from
    // 100 hours on); "00:00:00" below one second.
    static QString formatTime(int seconds);
    // Seconds from the database to whole seconds, the nearest, a half upward.
    static int roundSeconds(double seconds);

    static QString failedTime() { return QStringLiteral("--:--:--"); }

    // The statements of the times, in the order appendTimes() runs them:
    // login, break, administration and talk time.
    static QStringList timeStatements();

protected:
    struct Request
    {
        QString userName;
        QString startDate;
        QString endDate;
        QString source;
    };

    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    // The arguments as bound: the period in its checked form, null for an
    // absent or empty argument. The source is read only when `withSource`.
    static Request readRequest(const QDomElement& operation, bool withSource);

    // Runs `statement` with the request's values bound (the source only when
    // `bindSource`) and sums the first column of every row (NULL counts 0);
    // no value after logging `failureLine` with the error.
    std::optional<double> sumOf(const QString& statement, const Request& request, bool bindSource,
                                const QString& failureLine);
    // A time figure: its text, and the rounded seconds in `seconds` when
    // given (left 0 on failure).
    QString timeFigure(const QString& statement, const Request& request, const QString& failureLine,
                       int* seconds = nullptr);
    // Appends the six times in their order: login, break, administration,
    // down, operating and talk time. Login time is the sum of the lengths of
    // the agent's session rows that begin in the period, whatever their
    // action; break and administration time are the parts of it in rows with
    // those actions; down time is what remains ("00:00:00" when negative, a
    // failed time counting 0); operating time is always "--:--:--".
    void appendTimes(SoapElement& report, const Request& request);
    // A count figure: -1 on failure.
    int countFigure(const QString& statement, const Request& request, bool bindSource,
                    const QString& failureLine);
};

#endif // PRODUCTIVITYREPORT_H
