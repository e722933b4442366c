#include "tableanalyzer.h"

#include "db/actions/analyzetablesdbaction.h"
#include "base/clock.h"

#include <QTimer>

#include <limits>

TableAnalyzer::TableAnalyzer(DbThread* database, QObject* parent)
    : QObject(parent)
    , database(database)
    , analysisTimer(new QTimer(this))
{
    analysisTimer->setSingleShot(true);
    analysisTimer->setTimerType(Qt::PreciseTimer);
    connect(analysisTimer, &QTimer::timeout, this, &TableAnalyzer::analyze);
    schedule(nextAnalysisTime(Clock::currentDateTime()));
}

namespace {
// 03:00 local time on `date`; on a night that skips that hour, the first
// instant after the gap (the library gives no valid time inside it).
QDateTime analysisTimeOn(const QDate& date)
{
    const QDateTime atThree(date, QTime(3, 0), Qt::LocalTime);
    return atThree.isValid() ? atThree : QDateTime(date, QTime(4, 0), Qt::LocalTime);
}
} // namespace

QDateTime TableAnalyzer::nextAnalysisTime(const QDateTime& from)
{
    const QDateTime local = from.toLocalTime();
    const QDateTime today = analysisTimeOn(local.date());
    return today >= local ? today : analysisTimeOn(local.date().addDays(1));
}

qint64 TableAnalyzer::msecsToNextAnalysis(const QDateTime& now)
{
    return now.msecsTo(nextAnalysisTime(now));
}

void TableAnalyzer::schedule(const QDateTime& at)
{
    m_scheduled = at;
    const qint64 msecs = qMax<qint64>(0, Clock::currentDateTime().msecsTo(at));
    analysisTimer->start(int(qMin<qint64>(msecs, std::numeric_limits<int>::max())));
}

void TableAnalyzer::analyze()
{
    AnalyzeTablesDbAction::trigger(database);
    // The next 03:00 after the one just served, taken from the wall clock:
    // after 24 hours of a day with a daylight-saving change it would be 02:00
    // or 04:00. A timer that fires a little early does not serve the same
    // night twice, and a clock that jumped ahead skips the nights it passed.
    const QDateTime now = Clock::currentDateTime();
    const QDateTime after = m_scheduled.isValid() && m_scheduled > now ? m_scheduled : now;
    schedule(nextAnalysisTime(after.addMSecs(1)));
}
