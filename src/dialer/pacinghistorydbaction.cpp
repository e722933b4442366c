#include "dialer/pacinghistorydbaction.h"

#include "db/dbquery.h"
#include "log/log.h"

PacingHistoryDbAction::PacingHistoryDbAction(int window, const QDateTime& spanFrom, const QDateTime& spanTo)
    : m_window(window)
    , m_spanFrom(spanFrom)
    , m_spanTo(spanTo)
{
}

void PacingHistoryDbAction::execute()
{
    assertInDatabaseThread();
    emit read(readOutcomes() && readWaits());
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
        emit outcomeRead(select.value(0).toInt(), select.value(1).toInt(), select.value(2).toDateTime(),
                         select.value(3).toBool(), select.value(4).toBool());
    }
    return true;
}

bool PacingHistoryDbAction::readWaits()
{
    DbQuery select(database());
    select.prepare(QStringLiteral(
        "SELECT campaignid, moment, attended FROM ("
        "SELECT s.campaignid, COALESCE(s.agentpickupdate, s.answerdate) AS moment, "
        "s.status <> 'autoattended' AS attended "
        "FROM merovantis_predictivedialer_phonestatus s "
        "JOIN merovantis_predictivedialer_campaigns c ON c.campaignid = s.campaignid "
        "WHERE c.dialingmode = 'predictive' AND (s.status IN ('complete', 'autoattended') "
        "OR (s.status = 'inprocess' AND s.agentpickupdate IS NOT NULL))) w "
        "WHERE moment >= :spanfrom AND moment < :spanto ORDER BY moment, campaignid"));
    select.bindValue(QStringLiteral(":spanfrom"), m_spanFrom);
    select.bindValue(QStringLiteral(":spanto"), m_spanTo);
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the latest persons of the predictive campaigns. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (select.next())
        emit waitRead(select.value(0).toInt(), select.value(1).toDateTime(), select.value(2).toBool());
    return true;
}
