#include "dialer/pacinghistorydbaction.h"

#include "db/dbquery.h"
#include "log/log.h"

namespace {

// The persons of the predictive campaigns who waited: when (an agent
// picked up, or the attendant took them at their answer) and whether an
// agent took them.
const QString pacingHistoryWaits = QStringLiteral(
    "(SELECT s.campaignid, COALESCE(s.agentpickupdate, s.answerdate) AS moment, "
    "s.status <> 'autoattended' AS attended "
    "FROM merovantis_predictivedialer_phonestatus s "
    "JOIN merovantis_predictivedialer_campaigns c ON c.campaignid = s.campaignid "
    "WHERE c.dialingmode = 'predictive' AND (s.status IN ('complete', 'autoattended') "
    "OR (s.status = 'inprocess' AND s.agentpickupdate IS NOT NULL)))");

} // namespace

PacingHistoryDbAction::PacingHistoryDbAction(int window, const QDateTime& spanFrom, const QDateTime& spanTo,
                                             const QDateTime& dayFrom)
    : m_window(window)
    , m_spanFrom(spanFrom)
    , m_spanTo(spanTo)
    , m_dayFrom(dayFrom)
{
}

void PacingHistoryDbAction::execute()
{
    assertInDatabaseThread();
    // All or nothing: a read that fails part of the way is made again
    // whole, and what it had read would be counted twice.
    const bool done = readOutcomes() && readWaits() && readDay();
    if (done) {
        for (const Outcome& outcome : std::as_const(m_outcomes))
            emit outcomeRead(outcome.campaignId, outcome.phoneId, outcome.launched, outcome.person, outcome.answered);
        for (const Wait& wait : std::as_const(m_waits))
            emit waitRead(wait.campaignId, wait.moment, wait.attended);
        for (const Day& day : std::as_const(m_days))
            emit dayRead(day.campaignId, day.persons, day.abandoned);
    }
    emit read(done);
}

bool PacingHistoryDbAction::readOutcomes()
{
    if (!ensureConnected())
        return false;
    DbQuery select(database());
    select.prepare(QStringLiteral(
        "SELECT campaignid, phoneid, launchdate, person, answered FROM ("
        "SELECT s.campaignid, s.phoneid, s.launchdate, "
        "s.status IN ('complete', 'autoattended') OR s.assignationdate IS NOT NULL AS person, "
        "s.answerdate IS NOT NULL AS answered, "
        "row_number() OVER (PARTITION BY s.campaignid ORDER BY s.launchdate DESC, s.phoneid DESC) AS latest "
        "FROM merovantis_predictivedialer_phonestatus s "
        "JOIN merovantis_predictivedialer_campaigns c ON c.campaignid = s.campaignid "
        "WHERE c.dialingmode = 'predictive' AND s.launchdate IS NOT NULL AND s.status IN ('complete', "
        "'autoattended', 'answeringmachine', 'fax', 'unanswered', 'congestion', 'rejected', 'invalid')) h "
        "WHERE latest <= :window ORDER BY campaignid, launchdate, phoneid"));
    select.bindValue(QStringLiteral(":window"), m_window);
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the outcomes of the latest calls of the predictive campaigns. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (select.next()) {
        m_outcomes.append({select.value(0).toInt(), select.value(1).toInt(), select.value(2).toDateTime(),
                           select.value(3).toBool(), select.value(4).toBool()});
    }
    return true;
}

bool PacingHistoryDbAction::readWaits()
{
    DbQuery select(database());
    select.prepare(QStringLiteral("SELECT campaignid, moment, attended FROM ") + pacingHistoryWaits
                   + QStringLiteral(" w WHERE moment >= :spanfrom AND moment < :spanto ORDER BY moment, campaignid"));
    select.bindValue(QStringLiteral(":spanfrom"), m_spanFrom);
    select.bindValue(QStringLiteral(":spanto"), m_spanTo);
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the latest persons of the predictive campaigns. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (select.next())
        m_waits.append({select.value(0).toInt(), select.value(1).toDateTime(), select.value(2).toBool()});
    return true;
}

bool PacingHistoryDbAction::readDay()
{
    DbQuery select(database());
    select.prepare(QStringLiteral("SELECT campaignid, count(*), count(*) FILTER (WHERE NOT attended) FROM ")
                   + pacingHistoryWaits
                   + QStringLiteral(" w WHERE moment >= :dayfrom AND moment < :spanto GROUP BY campaignid "
                                    "ORDER BY campaignid"));
    select.bindValue(QStringLiteral(":dayfrom"), m_dayFrom);
    select.bindValue(QStringLiteral(":spanto"), m_spanTo);
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the persons of the day of the predictive campaigns. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (select.next())
        m_days.append({select.value(0).toInt(), select.value(1).toInt(), select.value(2).toInt()});
    return true;
}
