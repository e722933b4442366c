#ifndef UNWRITTENATTEMPTS_H
#define UNWRITTENATTEMPTS_H

#include "campaigns/campaigndbaction.h"
#include "model/campaignphone.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QString>

#include <utility>

// The attempt writes the database refused, kept until they land. While a
// phone has one, its row may still read as due ("unassigned"): the phone is
// held out of the buffers and the dialers by its id, else every refill would
// hand it out again. A refusal with SQLSTATE 25006 (read_only_sql_transaction:
// a read-only database, a standby) also marks the database as refusing
// writes, which stops the dialers until a write succeeds again.
//
// Only failures the server answered are kept: a write that met a lost
// session is the outage's (the settling after it takes care of its row).
//
// Thread-safe: the attempt writes report from the database thread, the
// dialers and the refill read from theirs.
class UnwrittenAttempts
{
public:
    // The process's one register.
    static UnwrittenAttempts& instance();

    // What an attempt still has to write: its latest refused status (none
    // when `hasStatus` is false) and its refused moments by their
    // PhoneDateTimeDbAction::DateTimeType.
    struct Attempt {
        int campaignId = -1;
        int phoneId = -1;
        int sequenceId = -1;
        bool hasStatus = false;
        CampaignPhone::Status status = CampaignPhone::UNASSIGNED;
        QMap<int, QDateTime> moments;
    };

    // Whether `error` is one the server answered for a write it refused.
    static bool isRefusal(const QSqlError& error);
    // Whether `error` says the database takes no writes at all (25006).
    static bool isReadOnly(const QSqlError& error);
    // The server's own words of `error`, as refusal() gives them.
    static QString serverMessage(const QSqlError& error);

    // A write of the attempt failed with `error`: kept when isRefusal().
    void statusFailed(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                      const QSqlError& error);
    void momentFailed(int campaignId, int phoneId, int sequenceId, int type, const QDateTime& moment,
                      const QSqlError& error);
    // A write of the attempt landed: a later status replaces a refused one.
    // Any landed write also tells the database takes writes again.
    void statusWritten(int phoneId, int sequenceId);
    void momentWritten(int phoneId, int sequenceId, int type);
    // A phone's retry check (PhoneMaximumsDbAction) whose writes a
    // read-only database refused: kept (isReadOnly()), to run again once
    // writes succeed.
    struct Retry {
        int campaignId = -1;
        int phoneId = -1;
        int sequenceId = -1;
        CampaignPhone::Status status = CampaignPhone::UNASSIGNED;
        QString assignedAgent;
        bool resultUnknown = false;
    };
    void retryFailed(const Retry& retry, const QSqlError& error);
    // The kept retry checks, taken out.
    QList<Retry> takeRetries();
    // A write outside the attempt rows met a read-only database.
    void noteFailure(const QSqlError& error);
    // The database took a write again, or says it is no longer read-only.
    void noteWritable();

    // The attempts (phone id, sequence id) whose kept status is the result
    // of their call, not one of its way (unassigned to in process): a
    // settling leaves their rows to the writes kept for them, which land
    // once the database takes writes again.
    QSet<std::pair<int, int>> keptResults() const;
    bool isHeld(int phoneId) const;
    QSet<int> heldPhones() const;
    QList<Attempt> attempts() const;
    bool isEmpty() const;
    // Whether the database refuses every write, and its latest text then.
    bool refusesWrites() const;
    QString refusal() const;

    // Forgets everything (tests).
    void clear();

private:
    using Key = std::pair<int, int>;

    void dropIfDone(const Key& key);
    // The attempt kept for a refused write, made if new; notes a read-only
    // refusal. Under m_lock.
    Attempt& keepLocked(int campaignId, int phoneId, int sequenceId, const QSqlError& error);

    mutable QMutex m_lock;
    QHash<Key, Attempt> m_attempts;
    QList<Retry> m_retries;
    bool m_refusing = false;
    QString m_refusal;
};

// Writes again what UnwrittenAttempts keeps, in one go, each attempt's
// refused status and moments; those that land leave it. Once the database
// takes writes, the kept retry checks are posted again. A database that is
// refusing writes with nothing kept is asked whether it still is
// (transaction_read_only). Failures are not logged again: the statements'
// diagnostics tell them, and the dialers' lines tell what they mean.
//
// Thread: execute() runs in the database thread; finished() reaches the
// poster queued.
class UnwrittenAttemptsDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    void execute() override;

signals:
    void finished();

private:
    bool writeAttempt(const UnwrittenAttempts::Attempt& attempt);
};

#endif // UNWRITTENATTEMPTS_H
