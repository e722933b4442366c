#ifndef TABLEANALYZER_H
#define TABLEANALYZER_H

#include <QDateTime>
#include <QObject>

class DbThread;
class QTimer;

// Schedules the nightly VACUUM ANALYZE of the core tables at 03:00 local
// time (read through Clock): the first at the first 03:00 after
// construction, each next one at the 03:00 of the following day on the wall
// clock, so that a day of 23 or 25 hours (a daylight-saving change) moves
// nothing. Lives in the main thread (the database thread object makes it its
// child); it only posts AnalyzeTablesDbAction to that thread, also while no
// run serves.
class TableAnalyzer : public QObject
{
    Q_OBJECT

public:
    static constexpr int dayMSecs = 86400000;

    // `database` is not owned and must outlive the analyzer.
    explicit TableAnalyzer(DbThread* database, QObject* parent = nullptr);

    // The first 03:00:00.000 local time at or after `from`. On a day whose
    // 03:00 does not exist (skipped by a daylight-saving change) the first
    // instant after the gap.
    static QDateTime nextAnalysisTime(const QDateTime& from);
    // Milliseconds from `now` to nextAnalysisTime(now); 0 at exactly 03:00.
    static qint64 msecsToNextAnalysis(const QDateTime& now);

    // The 03:00 the timer is set for.
    QDateTime scheduledTime() const { return m_scheduled; }

protected slots:
    void analyze();

private:
    void schedule(const QDateTime& at);

    DbThread* const database;
    QTimer* analysisTimer;
    QDateTime m_scheduled;
};

#endif // TABLEANALYZER_H
