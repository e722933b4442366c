#include "campaigns/unwrittenattempts.h"

#include "campaigns/phonemaximumsdbaction.h"
#include "db/dbhotstatement.h"
#include "db/dbquery.h"
#include "log/log.h"

#include <QMutexLocker>

namespace {

const QString readOnlyState = QStringLiteral("25006");

} // namespace

// The server's own words: libpq's "ERROR:  <message>" line, without the
// context lines and the SQLSTATE the driver appends.
QString UnwrittenAttempts::serverMessage(const QSqlError& error)
{
    QString text = error.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    const QString state = QLatin1Char('(') + error.nativeErrorCode() + QLatin1Char(')');
    if (text.endsWith(state))
        text.chop(state.size());
    return text.trimmed();
}

UnwrittenAttempts& UnwrittenAttempts::instance()
{
    static UnwrittenAttempts attempts;
    return attempts;
}

bool UnwrittenAttempts::isRefusal(const QSqlError& error)
{
    const QString state = error.nativeErrorCode();
    // Class 08 and the server's own ends (57P01-57P03): the session went.
    return !state.isEmpty() && !state.startsWith(QLatin1String("08")) && !state.startsWith(QLatin1String("57P"));
}

bool UnwrittenAttempts::isReadOnly(const QSqlError& error)
{
    return error.nativeErrorCode() == readOnlyState;
}

UnwrittenAttempts::Attempt& UnwrittenAttempts::keepLocked(int campaignId, int phoneId, int sequenceId,
                                                           const QSqlError& error)
{
    Attempt& attempt = m_attempts[{phoneId, sequenceId}];
    attempt.campaignId = campaignId;
    attempt.phoneId = phoneId;
    attempt.sequenceId = sequenceId;
    if (isReadOnly(error)) {
        m_refusing = true;
        m_refusal = serverMessage(error);
    }
    return attempt;
}

void UnwrittenAttempts::statusFailed(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                                     const QSqlError& error)
{
    if (!isRefusal(error))
        return;
    QMutexLocker locker(&m_lock);
    Attempt& attempt = keepLocked(campaignId, phoneId, sequenceId, error);
    attempt.hasStatus = true;
    attempt.status = status;
}

void UnwrittenAttempts::momentFailed(int campaignId, int phoneId, int sequenceId, int type, const QDateTime& moment,
                                     const QSqlError& error)
{
    if (!isRefusal(error))
        return;
    QMutexLocker locker(&m_lock);
    keepLocked(campaignId, phoneId, sequenceId, error).moments.insert(type, moment);
}

void UnwrittenAttempts::dropIfDone(const Key& key)
{
    const auto it = m_attempts.find(key);
    if (it != m_attempts.end() && !it->hasStatus && it->moments.isEmpty())
        m_attempts.erase(it);
}

void UnwrittenAttempts::statusWritten(int phoneId, int sequenceId)
{
    QMutexLocker locker(&m_lock);
    m_refusing = false;
    const Key key{phoneId, sequenceId};
    const auto it = m_attempts.find(key);
    if (it == m_attempts.end())
        return;
    it->hasStatus = false;
    dropIfDone(key);
}

void UnwrittenAttempts::momentWritten(int phoneId, int sequenceId, int type)
{
    QMutexLocker locker(&m_lock);
    m_refusing = false;
    const Key key{phoneId, sequenceId};
    const auto it = m_attempts.find(key);
    if (it == m_attempts.end())
        return;
    it->moments.remove(type);
    dropIfDone(key);
}

void UnwrittenAttempts::retryFailed(const Retry& retry, const QSqlError& error)
{
    // Another refusal (a constraint, a bug) would meet the check again.
    if (!isReadOnly(error))
        return;
    QMutexLocker locker(&m_lock);
    m_refusing = true;
    m_refusal = serverMessage(error);
    for (const Retry& kept : std::as_const(m_retries)) {
        if (kept.phoneId == retry.phoneId && kept.sequenceId == retry.sequenceId)
            return;
    }
    m_retries.append(retry);
}

QList<UnwrittenAttempts::Retry> UnwrittenAttempts::takeRetries()
{
    QMutexLocker locker(&m_lock);
    return std::exchange(m_retries, {});
}

void UnwrittenAttempts::noteFailure(const QSqlError& error)
{
    if (!isReadOnly(error))
        return;
    QMutexLocker locker(&m_lock);
    m_refusing = true;
    m_refusal = serverMessage(error);
}

void UnwrittenAttempts::noteWritable()
{
    QMutexLocker locker(&m_lock);
    m_refusing = false;
}

QSet<std::pair<int, int>> UnwrittenAttempts::keptResults() const
{
    QMutexLocker locker(&m_lock);
    QSet<std::pair<int, int>> results;
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it) {
        if (it->hasStatus && it->status > CampaignPhone::INPROCESS)
            results.insert(it.key());
    }
    return results;
}

bool UnwrittenAttempts::isHeld(int phoneId) const
{
    QMutexLocker locker(&m_lock);
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it) {
        if (it.key().first == phoneId)
            return true;
    }
    return false;
}

QSet<int> UnwrittenAttempts::heldPhones() const
{
    QMutexLocker locker(&m_lock);
    QSet<int> phones;
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it)
        phones.insert(it.key().first);
    return phones;
}

QList<UnwrittenAttempts::Attempt> UnwrittenAttempts::attempts() const
{
    QMutexLocker locker(&m_lock);
    return m_attempts.values();
}

bool UnwrittenAttempts::isEmpty() const
{
    QMutexLocker locker(&m_lock);
    return m_attempts.isEmpty() && m_retries.isEmpty();
}

bool UnwrittenAttempts::refusesWrites() const
{
    QMutexLocker locker(&m_lock);
    return m_refusing;
}

QString UnwrittenAttempts::refusal() const
{
    QMutexLocker locker(&m_lock);
    return m_refusal;
}

void UnwrittenAttempts::clear()
{
    QMutexLocker locker(&m_lock);
    m_attempts.clear();
    m_retries.clear();
    m_refusing = false;
    m_refusal.clear();
}

bool UnwrittenAttemptsDbAction::writeAttempt(const UnwrittenAttempts::Attempt& attempt)
{
    UnwrittenAttempts& kept = UnwrittenAttempts::instance();
    if (attempt.hasStatus) {
        // As the status write: "complete" never overwrites a machine, and
        // nothing of the way to an agent overwrites "inprocess".
        DbHotStatement update(database(),
                              QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status=:status WHERE "
                                             "phoneid=:phoneid AND sequenceid=:sequenceid AND (status <> "
                                             "'answeringmachine' OR :status <> 'complete') AND (status <> "
                                             "'inprocess' OR :status NOT IN ('unassigned', 'launchpending', "
                                             "'launched', 'answered', 'assigned'));"));
        update.bindValue(QStringLiteral(":status"), statusText(attempt.status));
        update.bindValue(QStringLiteral(":phoneid"), attempt.phoneId);
        update.bindValue(QStringLiteral(":sequenceid"), attempt.sequenceId);
        if (!update.run()) {
            kept.statusFailed(attempt.campaignId, attempt.phoneId, attempt.sequenceId, attempt.status,
                              update.lastError());
            return false;
        }
        kept.statusWritten(attempt.phoneId, attempt.sequenceId);
    }
    for (auto moment = attempt.moments.cbegin(); moment != attempt.moments.cend(); ++moment) {
        DbHotStatement update(database(), PhoneDateTimeDbAction::statement(moment.key()));
        update.bindValue(QStringLiteral(":dt"), moment.value());
        update.bindValue(QStringLiteral(":phoneid"), attempt.phoneId);
        update.bindValue(QStringLiteral(":sequenceid"), attempt.sequenceId);
        if (!update.run()) {
            kept.momentFailed(attempt.campaignId, attempt.phoneId, attempt.sequenceId, moment.key(), moment.value(),
                              update.lastError());
            return false;
        }
        kept.momentWritten(attempt.phoneId, attempt.sequenceId, moment.key());
    }
    if (attempt.hasStatus) {
        Log::append(tr("Predictive Dialer: The attempt phoneid %1 sequenceid %2 is written at last: '%3'.")
                        .arg(attempt.phoneId)
                        .arg(attempt.sequenceId)
                        .arg(statusText(attempt.status)),
                    Log::MainLog);
    }
    return true;
}

void UnwrittenAttemptsDbAction::execute()
{
    assertInDatabaseThread();
    UnwrittenAttempts& kept = UnwrittenAttempts::instance();
    if (ensureConnected()) {
        const QList<UnwrittenAttempts::Attempt> attempts = kept.attempts();
        for (const UnwrittenAttempts::Attempt& attempt : attempts) {
            // The first refusal answers for the others too.
            if (!writeAttempt(attempt))
                break;
        }
        if (kept.attempts().isEmpty() && kept.refusesWrites()) {
            DbQuery query(database());
            query.prepare(QStringLiteral("SELECT current_setting('transaction_read_only'), pg_is_in_recovery();"));
            if (query.run() && query.next() && query.value(0).toString() == QLatin1String("off")
                && !query.value(1).toBool())
                kept.noteWritable();
        }
        // Run after this action, in order; one refused again is kept again.
        if (!kept.refusesWrites()) {
            const QList<UnwrittenAttempts::Retry> retries = kept.takeRetries();
            for (const UnwrittenAttempts::Retry& retry : retries)
                post(new PhoneMaximumsDbAction(retry.campaignId, retry.phoneId, retry.sequenceId, retry.status,
                                               retry.assignedAgent, retry.resultUnknown));
        }
    }
    emit finished();
}
