#include "tableanalyzer.h"

#include "db/actions/analyzetablesdbaction.h"
#include "base/clock.h"

#include <QTimer>

TableAnalyzer::TableAnalyzer(QObject* parent)
    : QObject(parent)
    , analysisTimer(new QTimer(this))
{
    analysisTimer->setInterval(msecsToNextAnalysis(Clock::currentTime()));
    connect(analysisTimer, &QTimer::timeout, this, &TableAnalyzer::analyze);
    analysisTimer->start();
}

int TableAnalyzer::msecsToNextAnalysis(const QTime& now)
{
    const int msecs = now.msecsTo(QTime(3, 0));
    return msecs < 0 ? msecs + dayMSecs : msecs;
}

void TableAnalyzer::analyze()
{
    analysisTimer->setInterval(dayMSecs);
    AnalyzeTablesDbAction::trigger();
}
