#include "availablecampaignphonesdbaction.h"

#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/unwrittenattempts.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "users/userlist.h"

#include <QHash>
#include <QReadLocker>
#include <QWriteLocker>

namespace {

// The latest attempt of a phone is its row with the highest sequence id.
const char* const refillLatestAttempt =
    " S.sequenceid=( SELECT MAX(S2.sequenceid) FROM merovantis_predictivedialer_phonestatus S2 "
    "WHERE S2.phoneid=S.phoneid ) ";

// PostgreSQL array literals, bound as text and cast in the statement, so that
// one statement text serves any number of ids or names.
QString refillIntegerArray(const QList<int>& values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const int value : values)
        texts << QString::number(value);
    return QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString refillTextArray(const QStringList& values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    for (QString value : values) {
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted << QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

AvailableCampaignPhonesDbAction::AvailableCampaignPhonesDbAction(int campaignId, int count)
    : m_campaignId(campaignId)
    , m_count(count)
{
}

void AvailableCampaignPhonesDbAction::trigger(int campaignId, int count)
{
    if (DbThread* database = DbThread::instance())
        database->postAction(new AvailableCampaignPhonesDbAction(campaignId, count));
}

void AvailableCampaignPhonesDbAction::execute()
{
    assertInDatabaseThread();
    if (m_campaignId == -1 || !CampaignList::instance())
        return;
    refill();
    endRefill();
}

void AvailableCampaignPhonesDbAction::refill()
{
    if (!ensureConnected() || !bindBuffer())
        return;
    const BufferIds ids = bufferIds();
    // A phone released here is still excluded from this refill: it comes
    // back in the next one.
    if (!ids.recentlyDequeued.isEmpty() && !releaseRecentlyDequeuedDue(ids.recentlyDequeued))
        return;

    QList<CandidatePhone> candidates;
    // Phones reserved for agents who are not logged in stay where they are:
    // they would wait in the buffer for an agent who may never come back.
    const QStringList agents = loggedInAssignedAgents();
    if (!agents.isEmpty()) {
        const QString assigned = QStringLiteral(
            "SELECT S.phoneid, S.sequenceid, S.assignedto, S.nextphonetocall "
            "FROM merovantis_predictivedialer_phonestatus S WHERE S.campaignid=:campaignid "
            "AND NOT (S.phoneid = ANY (CAST(:excluded AS integer[]))) AND")
            + QLatin1String(refillLatestAttempt)
            + QStringLiteral("AND S.status='assigned' AND S.assignedto IS NOT NULL AND S.launchdate IS NULL "
                             "AND (S.callbackdate <= :now OR S.callbackdate IS NULL) "
                             "AND S.assignedto = ANY (CAST(:agents AS text[])) "
                             "ORDER BY S.callbackdate LIMIT :count;");
        if (!selectCandidates(assigned, ids.excluded, agents, m_count / 2, &candidates,
                              tr("CRITICAL: Couldn't get the list of assigned telephone numbers for the campaign %1. "
                                 "Query failed: %2")))
            return;
    }
    const qsizetype assignedFound = candidates.size();
    const QString unassigned = QStringLiteral(
        "SELECT S.phoneid, S.sequenceid, S.assignedto, S.nextphonetocall "
        "FROM merovantis_predictivedialer_phonestatus S WHERE S.campaignid=:campaignid "
        "AND NOT (S.phoneid = ANY (CAST(:excluded AS integer[]))) AND")
        + QLatin1String(refillLatestAttempt)
        + QStringLiteral("AND S.status='unassigned' AND S.firstincontact=1 "
                         "AND (S.callbackdate <= :now OR S.callbackdate IS NULL) "
                         "ORDER BY S.callbackdate, S.phoneid LIMIT :count;");
    if (!selectCandidates(unassigned, ids.excluded, QStringList(), m_count - int(candidates.size()), &candidates,
                          tr("CRITICAL: Couldn't get the list of unassigned telephone numbers for the campaign %1. "
                             "Query failed: %2")))
        return;
    if (!candidates.isEmpty() && !enqueueWithNumbers(candidates))
        return;
    // Marked once the phones found are in the buffer: the dialer reads the
    // buffer as the whole list only when it is. The call-backs are asked for
    // half the count at most: all of them found leaves more maybe.
    const bool callBacksLeft = !agents.isEmpty() && assignedFound >= m_count / 2;
    markListRunningOut(candidates.size() < m_count && !callBacksLeft);
}

bool AvailableCampaignPhonesDbAction::bindBuffer()
{
    CampaignList* list = CampaignList::instance();
    {
        QWriteLocker locker(&list->listLock);
        if (list->campaignPhoneQueues[m_campaignId].isFull())
            return false;
    }
    // The size is read under the read lock, which this thread must not hold
    // while it takes the write lock.
    const int capacity = list->campaign(m_campaignId).queueSize();
    QWriteLocker locker(&list->listLock);
    list->campaignPhoneQueues[m_campaignId].bind(m_campaignId, capacity);
    return true;
}

AvailableCampaignPhonesDbAction::BufferIds AvailableCampaignPhonesDbAction::bufferIds() const
{
    const CampaignList* list = CampaignList::instance();
    QReadLocker locker(&list->listLock);
    BufferIds ids;
    const CampaignPhoneQueue buffer = list->campaignPhoneQueues.value(m_campaignId);
    for (int i = 0; i < buffer.size(); ++i)
        ids.excluded << buffer.at(i).phoneId();
    ids.recentlyDequeued = buffer.recentlyDequeued();
    ids.excluded << ids.recentlyDequeued;
    // A phone whose attempt write has not landed may still read as due.
    const QSet<int> held = UnwrittenAttempts::instance().heldPhones();
    for (const int phoneId : held)
        ids.excluded << phoneId;
    return ids;
}

bool AvailableCampaignPhonesDbAction::releaseRecentlyDequeuedDue(const QList<int>& recentlyDequeued)
{
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT S.phoneid, S.status, S.assignedto, S.callbackdate, S.sequenceid, "
                                 "S.launchdate IS NOT NULL FROM merovantis_predictivedialer_phonestatus S WHERE")
                  + QLatin1String(refillLatestAttempt)
                  + QStringLiteral("AND S.phoneid = ANY (CAST(:recent AS integer[]))"));
    query.bindValue(QStringLiteral(":recent"), refillIntegerArray(recentlyDequeued));
    if (!query.run()) {
        Log::append(tr("CRITICAL: Error in query check dequeue. Campaign %1. Query failed: %2")
                        .arg(m_campaignId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    const QDateTime now = Clock::currentDateTime();
    QList<int> due;
    while (query.next()) {
        const QString status = query.value(1).toString();
        // An "assigned" row that was launched is a call in its hand-over to
        // an agent, not a call-back waiting for him.
        const bool waiting = status == QLatin1String("unassigned")
                             || (status == QLatin1String("assigned") && !query.value(2).toString().isEmpty()
                                 && !query.value(5).toBool());
        const QDateTime callback = query.value(3).toDateTime();
        if (waiting && (query.isNull(3) || callback <= now))
            due << query.value(0).toInt();
    }
    if (due.isEmpty())
        return true;
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    const auto buffer = list->campaignPhoneQueues.find(m_campaignId);
    if (buffer != list->campaignPhoneQueues.end()) {
        for (const int phoneId : std::as_const(due))
            buffer->removeRecentlyDequeued(phoneId);
    }
    return true;
}

QStringList AvailableCampaignPhonesDbAction::loggedInAssignedAgents() const
{
    const QStringList assigned = CampaignList::instance()->campaign(m_campaignId).assignedAgents();
    UserList* userList = UserList::instance();
    if (assigned.isEmpty() || !userList)
        return QStringList();
    const QHash<QString, User> users = userList->users();
    QStringList loggedIn;
    for (const QString& agent : assigned) {
        const auto user = users.constFind(agent);
        if (user != users.cend() && user->isLoggedIn())
            loggedIn << agent;
    }
    return loggedIn;
}

bool AvailableCampaignPhonesDbAction::selectCandidates(const QString& statement, const QList<int>& excluded,
                                                       const QStringList& agents, int limit,
                                                       QList<CandidatePhone>* candidates, const QString& failure)
{
    DbQuery query(database());
    query.prepare(statement);
    query.bindValue(QStringLiteral(":campaignid"), m_campaignId);
    query.bindValue(QStringLiteral(":excluded"), refillIntegerArray(excluded));
    query.bindValue(QStringLiteral(":now"), Clock::currentDateTime());
    if (!agents.isEmpty())
        query.bindValue(QStringLiteral(":agents"), refillTextArray(agents));
    query.bindValue(QStringLiteral(":count"), std::max(limit, 0));
    if (!query.run()) {
        Log::append(failure.arg(m_campaignId).arg(query.lastError().text()), Log::MainLog);
        return false;
    }
    while (query.next()) {
        CandidatePhone candidate;
        candidate.phoneId = query.value(0).toInt();
        candidate.sequenceId = query.value(1).toInt();
        candidate.assignedAgent = query.value(2).toString();
        // NULL, the column's usual value (the intakes leave it out), reads as
        // 0, "no next phone", as the dialers take it; -1 would send them
        // looking for phone -1 at the end of the call.
        candidate.nextPhoneToCall = query.value(3).toInt();
        candidates->append(candidate);
    }
    return true;
}

bool AvailableCampaignPhonesDbAction::enqueueWithNumbers(const QList<CandidatePhone>& candidates)
{
    QList<int> ids;
    for (const CandidatePhone& candidate : candidates)
        ids << candidate.phoneId;
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT phoneid, phonenumber, tts_file, contactid "
                                 "FROM merovantis_predictivedialer_phonenumbers "
                                 "WHERE phoneid = ANY (CAST(:ids AS integer[]));"));
    query.bindValue(QStringLiteral(":ids"), refillIntegerArray(ids));
    if (!query.run()) {
        Log::append(tr("CRITICAL: Couldn't get the list of telephone numbers associated with the available telephone "
                       "ids for the campaign %1. Query failed: %2")
                        .arg(m_campaignId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    struct NumberRow
    {
        QString phoneNumber;
        QString ttsFile;
        int contactId = -1;
    };
    QHash<int, NumberRow> numbers;
    while (query.next())
        numbers.insert(query.value(0).toInt(), {query.value(1).toString(), query.value(2).toString(),
                                                query.isNull(3) ? -1 : query.value(3).toInt()});
    CampaignList* list = CampaignList::instance();
    // The candidates' order: assigned phones first, each group in its due order.
    for (const CandidatePhone& candidate : candidates) {
        const auto number = numbers.constFind(candidate.phoneId);
        if (number == numbers.cend())
            continue;
        const CampaignPhone phone(candidate.phoneId, candidate.sequenceId, m_campaignId, number->phoneNumber,
                                  CampaignPhone::UNASSIGNED, candidate.assignedAgent, number->ttsFile,
                                  candidate.nextPhoneToCall, number->contactId);
        // One short lock per phone: the dialers take phones meanwhile. A
        // buffer removed meanwhile receives nothing.
        QWriteLocker locker(&list->listLock);
        const auto buffer = list->campaignPhoneQueues.find(m_campaignId);
        if (buffer != list->campaignPhoneQueues.end())
            buffer->enqueue(phone);
    }
    return true;
}

void AvailableCampaignPhonesDbAction::markListRunningOut(bool runningOut)
{
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    const auto buffer = list->campaignPhoneQueues.find(m_campaignId);
    if (buffer != list->campaignPhoneQueues.end())
        buffer->setListRunningOut(runningOut);
}

void AvailableCampaignPhonesDbAction::endRefill()
{
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    const auto buffer = list->campaignPhoneQueues.find(m_campaignId);
    if (buffer != list->campaignPhoneQueues.end())
        buffer->setRetrievingMore(false);
}
