#include "dialer/strandedattemptsdbaction.h"

#include "base/clock.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

#include <QList>

namespace {

// The row's status column back to the status it stores.
CampaignPhone::Status storedStatus(const QString& text)
{
    for (int status = CampaignPhone::UNASSIGNED; status <= CampaignPhone::DIALERROR; ++status) {
        if (CampaignDbAction::statusText(status) == text)
            return CampaignPhone::Status(status);
    }
    return CampaignPhone::UNASSIGNED;
}

} // namespace

StrandedAttemptsDbAction::StrandedAttemptsDbAction(const QHash<QString, QString>& liveCalls)
    : m_liveCalls(liveCalls)
{
}

void StrandedAttemptsDbAction::execute()
{
    assertInDatabaseThread();
    settle();
    emit settled();
}

bool StrandedAttemptsDbAction::update(const QString& statement, const QList<Row>& rows, const QDateTime& hangup)
{
    DbQuery query(database());
    query.prepare(statement);
    for (const Row& row : rows) {
        if (hangup.isValid())
            query.bindValue(QStringLiteral(":hangupdate"), hangup);
        query.bindValue(QStringLiteral(":phoneid"), row.attempt.phoneId());
        query.bindValue(QStringLiteral(":sequenceid"), row.attempt.sequenceId());
        if (!query.run()) {
            Log::append(tr("ERROR: Unable to close the attempt phoneid %1 sequenceid %2 left by an earlier run. %3")
                            .arg(row.attempt.phoneId())
                            .arg(row.attempt.sequenceId())
                            .arg(query.lastError().text()),
                        Log::MainLog);
            return false;
        }
    }
    return true;
}

void StrandedAttemptsDbAction::settle()
{
    if (!ensureConnected())
        return;

    DbQuery select(database());
    select.prepare(QStringLiteral(
        "SELECT s.campaignid, s.phoneid, s.sequenceid, s.status, s.uniqueid, s.assignedto, s.nextphonetocall, "
        "n.phonenumber, n.contactid, c.dialingmode FROM merovantis_predictivedialer_phonestatus s "
        "JOIN merovantis_predictivedialer_campaigns c ON c.campaignid = s.campaignid "
        "LEFT JOIN merovantis_predictivedialer_phonenumbers n ON n.phoneid = s.phoneid "
        "WHERE c.dialingmode IN ('predictive', 'auto', 'auto-ping') AND (s.status IN ('launched', 'answered', "
        "'inprocess', 'launchpending') OR (s.status = 'assigned' AND s.launchdate IS NOT NULL)) "
        "ORDER BY s.phoneid, s.sequenceid"));
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the attempts an earlier run left in flight. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return;
    }

    QList<Row> adopted;
    QList<Row> abandoned;
    QList<Row> pending;
    while (select.next()) {
        Row row;
        row.storedStatus = select.value(3).toString();
        const QString uniqueId = select.value(4).toString();
        const bool live = !uniqueId.isEmpty() && m_liveCalls.contains(uniqueId);
        // The constructor only stores: nothing here writes through to the
        // database. An abandoned attempt ends as a dial error.
        const CampaignPhone::Status status = live ? storedStatus(row.storedStatus) : CampaignPhone::DIALERROR;
        row.attempt = CampaignPhone(select.value(1).toInt(), select.value(2).toInt(), select.value(0).toInt(),
                                    select.value(7).toString(), status, select.value(5).toString(), QString(),
                                    select.isNull(6) ? -1 : select.value(6).toInt(),
                                    select.isNull(8) ? -1 : select.value(8).toInt());
        Campaign mode;
        mode.setDialingMode(select.value(9).toString());
        row.dialingMode = int(mode.dialingMode());
        if (row.storedStatus == QLatin1String("launchpending")) {
            pending << row;
        } else if (live) {
            row.channel = m_liveCalls.value(uniqueId);
            adopted << row;
        } else {
            abandoned << row;
        }
    }

    DbTransaction transaction(database(), QStringLiteral("stranded attempts"));
    const QDateTime now = Clock::currentDateTime();
    if (!update(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'error', "
                               "hangupdate = :hangupdate WHERE phoneid = :phoneid AND sequenceid = :sequenceid"),
                abandoned, now)
        || !update(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'assigned' "
                                  "WHERE phoneid = :phoneid AND sequenceid = :sequenceid"),
                   pending, QDateTime()))
        return;
    if (!transaction.commit()) {
        Log::append(tr("ERROR: Unable to settle the attempts an earlier run left in flight. %1")
                        .arg(transaction.lastError().text()),
                    Log::MainLog);
        return;
    }

    for (const Row& row : std::as_const(adopted))
        emit attemptAdopted(row.attempt, row.channel);
    for (const Row& row : std::as_const(abandoned)) {
        Log::append(tr("Predictive Dialer: Attempt phoneid %1 sequenceid %2 left '%3' by an earlier run, set to "
                       "'error'.")
                        .arg(row.attempt.phoneId())
                        .arg(row.attempt.sequenceId())
                        .arg(row.storedStatus),
                    Log::MainLog);
        emit attemptAbandoned(row.attempt, row.dialingMode);
    }
}
