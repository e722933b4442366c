#ifndef TABLEANALYZER_H
#define TABLEANALYZER_H

#include <QObject>
#include <QTime>

class QTimer;

// Schedules the nightly VACUUM ANALYZE of the core tables: the first at the
// first 03:00 local time after construction (read through Clock), then every
// 24 hours. Lives in the main thread as a child of the database thread
// object; it only posts AnalyzeTablesDbAction, also while no run serves.
class TableAnalyzer : public QObject
{
    Q_OBJECT

public:
    static constexpr int dayMSecs = 86400000;

    explicit TableAnalyzer(QObject* parent = nullptr);

    // Milliseconds from the time of day `now` to the next 03:00:00.000; 0 at
    // exactly 03:00.
    static int msecsToNextAnalysis(const QTime& now);

protected slots:
    void analyze();

private:
    QTimer* analysisTimer;
};

#endif // TABLEANALYZER_H
