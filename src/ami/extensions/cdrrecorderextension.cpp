#include "cdrrecorderextension.h"

#include "ami/protocol/amidiagnostics.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "users/userlist.h"
#include "base/clock.h"
#include "base/localzone.h"

#include <QDebug>

std::atomic<CdrRecorderExtension::RowWriter> CdrRecorderExtension::s_rowWriter{nullptr};
std::atomic<bool> CdrRecorderExtension::s_waitForUsers{false};
std::atomic<CdrRowHolder*> CdrRecorderExtension::s_rowHolder{nullptr};

namespace {

// Asterisk writes the times of a Cdr event in the server's local time, in
// one fixed form.
QDateTime cdrTime(const QString& text)
{
    return LocalZone::fromWireText(text);
}

} // namespace

CdrRecorderExtension::CdrRecorderExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
    , m_serverId(AmiExtension::serverId())
{
    auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")));
    if (version)
        connect(version, &VersionAbstractExtension::asteriskVersionFound, this,
                &CdrRecorderExtension::fillSeparatorVersion);
    m_waitLimit.setSingleShot(true);
    m_waitLimit.setInterval(defaultWaitLimitMSecs);
    connect(&m_waitLimit, &QTimer::timeout, this, &CdrRecorderExtension::releaseWaitingRows);
    if (const UserList* users = UserList::instance()) {
        connect(users, &UserList::userListUpdated, this, [this] {
            m_usersLoaded = true;
            // Not before the store is whole; its retrieval releases them then.
            if (readyToClassify())
                releaseWaitingRows();
        });
    }
}

void CdrRecorderExtension::setWaitLimit(int msecs)
{
    m_waitLimit.setInterval(msecs);
}

void CdrRecorderExtension::setWaitForUsers(bool wait)
{
    s_waitForUsers.store(wait);
}

void CdrRecorderExtension::setRowHolder(CdrRowHolder* holder)
{
    s_rowHolder.store(holder);
}

bool CdrRecorderExtension::usersReady() const
{
    if (m_usersLoaded || !s_waitForUsers.load())
        return true;
    const UserList* users = UserList::instance();
    return !users || !users->users().isEmpty();
}

bool CdrRecorderExtension::readyToClassify() const
{
    return usersReady() && (m_storeReady || !s_waitForUsers.load());
}

void CdrRecorderExtension::slotReady()
{
    m_storeReady = true;
    // Rows that waited for the store alone, or for both when the users came
    // first (held rows of a previous run among them).
    if (usersReady() && (waitingRows() > 0 || m_usersLoaded)) {
        releaseWaitingRows();
        return;
    }
    if (usersReady())
        return;
    // The users are still to come: the rows held so far are classified from
    // the store now, while it knows their calls.
    if (CdrRowHolder* holder = s_rowHolder.load()) {
        holder->classifyHeld();
        if (m_waiting.isEmpty())
            asteriskStatus()->setHungUpHold(false);
    }
}

void CdrRecorderExtension::releaseWaitingRows()
{
    m_waitLimit.stop();
    const QList<std::pair<CdrRecorderRow, bool>> rows = std::exchange(m_waiting, {});
    for (const auto& [row, fromCdrEvent] : rows)
        write(row, fromCdrEvent);
    const int held = std::exchange(m_held, 0);
    // Also when none was held here: a previous run may have left some.
    if (CdrRowHolder* holder = s_rowHolder.load())
        holder->release(&CdrRecorderExtension::bookToUser);
    if (!rows.isEmpty() || held > 0)
        asteriskStatus()->setHungUpHold(false);
}

QString CdrRecorderExtension::name() const
{
    return QStringLiteral("CdrRecorderExtension");
}

QStringList CdrRecorderExtension::eventsAttended() const
{
    return {QStringLiteral("Cdr")};
}

void CdrRecorderExtension::setRowWriter(RowWriter writer)
{
    s_rowWriter.store(writer);
}

CdrRecorderExtension::RowWriter CdrRecorderExtension::rowWriter()
{
    return s_rowWriter.load();
}

void CdrRecorderExtension::fillSeparatorVersion(const QString& version, int major, int minor, int micro)
{
    Q_UNUSED(version)
    m_microVersion = micro;
    // The call classifier reads the minor number only to tell 1.0 to 1.4
    // apart: anything newer passes as 6 (and an earlier 1.4 report stays).
    if (major == 1 && minor <= 4) {
        m_minorVersion = minor;
        m_separator = QLatin1Char('|');
    }
}

void CdrRecorderExtension::attendEvent(const AmiEvent& event)
{
    if (event.eventName() == QLatin1String("Cdr"))
        attendCdrEvent(event);
}

void CdrRecorderExtension::attendCdrEvent(const AmiEvent& event)
{
    CdrRecorderRow row;
    // A missing header gives an empty text, not an unset one: the writer
    // stores unset texts as NULL.
    const auto text = [&event](const char* header) {
        const QString value = event.value(QLatin1String(header));
        return value.isNull() ? QString(QLatin1String("")) : value;
    };
    row.setAccountCode(text("AccountCode"));
    row.setSource(text("Source"));
    row.setDestination(text("Destination"));
    row.setDestinationContext(text("DestinationContext"));
    row.setCallerId(text("CallerID"));
    row.setChannel(text("Channel"));
    row.setDestinationChannel(text("DestinationChannel"));
    row.setLastApplication(text("LastApplication"));
    row.setLastData(text("LastData"));
    row.setStartTime(cdrTime(text("StartTime")));
    row.setAnswerTime(cdrTime(text("AnswerTime")));
    row.setEndTime(cdrTime(text("EndTime")));
    // toInt() gives 0 for a text that is not a number.
    row.setDuration(text("Duration").toInt());
    row.setBillableSeconds(text("BillableSeconds").toInt());
    row.setDisposition(text("Disposition"));
    row.setAMAFlags(text("AMAFlags"));
    row.setUniqueId(text("UniqueID"));
    row.setUserField(text("UserField"));

    post(row, true);
}

void CdrRecorderExtension::bookToUser(CdrRecorderRow& row)
{
    if (!row.accountCode().isEmpty())
        return;
    const QString source = row.source();
    Log::append(tr("Warnning: AccountCode for Cdr Event from channel source %1 is empty, trying to get the user "
                   "trough the UserList")
                    .arg(Log::requestValue(source)),
                Log::MainLog);
    // Without a registered list (only outside the daemon) nobody is found.
    const UserList* users = UserList::instance();
    const User user = users ? users->userAtExtension(source) : User();
    if (!user.userName().isEmpty() && user.loginStatus() != User::LoggedOut) {
        Log::append(tr("Succes! User obtained from channel source %1. User: %2").arg(Log::requestValue(source), user.userName()),
                    Log::MainLog);
        row.setAccountCode(user.userName());
    } else {
        Log::append(tr("Fail! No user obtained from channel source %1").arg(Log::requestValue(source)), Log::MainLog);
    }
}

void CdrRecorderExtension::registerAbandonedCall(const ChannelInstance& caller)
{
    CdrRecorderRow row;
    row.setSource(caller.callerId());
    row.setDestinationContext(caller.context());
    row.setCallerId(caller.callerId());
    row.setChannel(caller.channelWithInstanceId());
    row.setLastApplication(QStringLiteral("Queue"));
    row.setLastData(caller.lastQueueName());
    row.setStartTime(caller.joinDateTime());
    row.setEndTime(Clock::currentDateTime());
    row.setBillableSeconds(0);
    row.setDuration(0);
    row.setUniqueId(caller.uniqueId());
    post(row, false);
}

void CdrRecorderExtension::post(CdrRecorderRow row, bool fromCdrEvent)
{
    row.setSeparator(m_separator);
    if (waitingRows() == 0 && readyToClassify()) {
        write(row, fromCdrEvent);
        return;
    }
    const bool storeWhole = m_storeReady || !s_waitForUsers.load();
    CdrRowHolder* holder = s_rowHolder.load();
    // A row classified at once needs no hung-up channel kept for it.
    if (waitingRows() == 0 && !(holder && storeWhole))
        asteriskStatus()->setHungUpHold(true);
    if (holder) {
        // Bounded and kept there: no need to cut the wait short.
        holder->hold(row, fromCdrEvent, m_serverId, m_minorVersion, managerData().externalPrefix(),
                     m_microVersion, storeWhole);
        ++m_held;
        return;
    }
    if (m_waiting.isEmpty())
        m_waitLimit.start();
    m_waiting.append({row, fromCdrEvent});
}

void CdrRecorderExtension::write(CdrRecorderRow row, bool fromCdrEvent)
{
    if (fromCdrEvent)
        bookToUser(row);
    const RowWriter writer = s_rowWriter.load();
    if (!writer) {
        qCWarning(lcAmi) << "CdrRecorderExtension: no call-record writer; the record of" << row.uniqueId() << "is lost";
        return;
    }
    writer(row, m_serverId, m_minorVersion, managerData().externalPrefix(), m_microVersion);
}
