#include "productivityreport.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

#include <QDomElement>

#include <cmath>
#include <limits>

namespace {

const QString productivitySessionTime = QStringLiteral(
    "SELECT SUM(s.length) FROM merovantis_sessions s "
    "WHERE s.date BETWEEN :startDate AND :endDate AND s.username = :userName");

const QString productivityTalkTime = QStringLiteral(
    "SELECT EXTRACT(EPOCH FROM SUM(c.hanguptime - c.answertime)) FROM mv_calls c "
    "WHERE c.answertime IS NOT NULL AND c.hanguptime IS NOT NULL "
    "AND c.answertime BETWEEN :startDate AND :endDate AND c.username = :userName");

} // namespace

ProductivityReport::ProductivityReport(const QString& path, QObject* parent, const QString& operationName)
    : DataWebService(path, parent, operationName, Lock::None)
{
}

QStringList ProductivityReport::timeStatements()
{
    return {productivitySessionTime, productivitySessionTime + QStringLiteral(" AND s.action = 'break'"),
            productivitySessionTime + QStringLiteral(" AND s.action = 'administration'"), productivityTalkTime};
}

QString ProductivityReport::formatTime(int seconds)
{
    if (seconds < 1)
        return QStringLiteral("00:00:00");
    return QString::asprintf("%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

int ProductivityReport::roundSeconds(double seconds)
{
    const double rounded = std::floor(seconds + 0.5);
    if (!(rounded > std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (rounded >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

bool ProductivityReport::validate(const QDomElement& operation, WebRequestContext& context)
{
    return checkDates(operation, {QStringLiteral("date_ini"), QStringLiteral("date_end")}, WebDate::Form::DateTime,
                      DatePresence::Optional, context);
}

ProductivityReport::Request ProductivityReport::readRequest(const QDomElement& operation, bool withSource)
{
    const auto date = [&](const QString& tag) {
        const QString text = getArgumentByTagName(operation, tag);
        return text.isEmpty() ? QString() : WebDate::read(text, WebDate::Form::DateTime).bound;
    };
    Request request;
    request.userName = getArgumentByTagName(operation, QStringLiteral("username"));
    request.startDate = date(QStringLiteral("date_ini"));
    request.endDate = date(QStringLiteral("date_end"));
    if (withSource)
        request.source = getArgumentByTagName(operation, QStringLiteral("source"));
    return request;
}

std::optional<double> ProductivityReport::sumOf(const QString& statement, const Request& request, bool bindSource,
                                                const QString& failureLine)
{
    DbQuery query(currentDatabase(), className());
    query.prepare(statement);
    query.bindValue(QStringLiteral(":userName"), DbQuery::nullableText(request.userName));
    query.bindValue(QStringLiteral(":startDate"), DbQuery::nullableText(request.startDate));
    query.bindValue(QStringLiteral(":endDate"), DbQuery::nullableText(request.endDate));
    if (bindSource)
        query.bindValue(QStringLiteral(":source"), DbQuery::nullableText(request.source));
    if (!query.run()) {
        logRaw(failureLine + Log::databaseText(query.lastError().databaseText()));
        return std::nullopt;
    }
    double sum = 0;
    while (query.next()) {
        if (!query.isNull(0))
            sum += query.value(0).toDouble();
    }
    return sum;
}

QString ProductivityReport::timeFigure(const QString& statement, const Request& request,
                                       const QString& failureLine, int* seconds)
{
    const std::optional<double> sum = sumOf(statement, request, false, failureLine);
    if (!sum)
        return failedTime();
    const int rounded = roundSeconds(*sum);
    if (seconds)
        *seconds = rounded;
    return formatTime(rounded);
}

int ProductivityReport::countFigure(const QString& statement, const Request& request, bool bindSource,
                                    const QString& failureLine)
{
    const std::optional<double> sum = sumOf(statement, request, bindSource, failureLine);
    if (!sum)
        return -1;
    return static_cast<int>(qBound<double>(std::numeric_limits<int>::min(), *sum, std::numeric_limits<int>::max()));
}

void ProductivityReport::appendTimes(SoapElement& report, const Request& request)
{
    static const QStringList statements = timeStatements();
    int loginSeconds = 0;
    int breakSeconds = 0;
    int administrationSeconds = 0;
    report.appendChild(QStringLiteral("loginTime"),
                       timeFigure(statements.at(0), request, QStringLiteral(" ERROR: Error getting Login Time: "),
                                  &loginSeconds));
    report.appendChild(QStringLiteral("breakTime"),
                       timeFigure(statements.at(1), request, QStringLiteral(" ERROR: Error getting Break Time: "),
                                  &breakSeconds));
    report.appendChild(QStringLiteral("administrationTime"),
                       timeFigure(statements.at(2), request,
                                  QStringLiteral(" ERROR: Error getting Administration Time: "),
                                  &administrationSeconds));
    report.appendChild(QStringLiteral("downTime"), formatTime(loginSeconds - breakSeconds - administrationSeconds));
    report.appendChild(QStringLiteral("operatingTime"), failedTime());
    report.appendChild(QStringLiteral("talkTime"),
                       timeFigure(statements.at(3), request, QStringLiteral(" ERROR: Error getting Talk Time: ")));
}
