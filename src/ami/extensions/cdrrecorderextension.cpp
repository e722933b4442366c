#include "cdrrecorderextension.h"

#include "ami/protocol/amidiagnostics.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channel.h"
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

CdrRecorderExtension::~CdrRecorderExtension()
{
    // The session ends: what it still had to say has been read.
    CdrRowHolder* holder = s_rowHolder.load();
    for (auto it = m_withoutHangup.cbegin(); it != m_withoutHangup.cend(); ++it) {
        const auto& [uniqueId, disposition] = it.value();
        const int cause = causeOfDisposition(disposition);
        if (cause < 0 || !holder)
            continue;
        Log::append(tr("CdrRecorder: '%1' (uniqueid '%2') had its Cdr but no Hangup before the AMI session ended: "
                       "its record takes the cause of its Cdr's disposition '%3' (%4) if it has none.")
                        .arg(Log::requestValue(it.key()), Log::requestValue(uniqueId),
                             Log::requestValue(disposition))
                        .arg(cause),
                    Log::MainLog);
        holder->causeWithoutHangup(uniqueId, cause);
    }
}

int CdrRecorderExtension::causeOfDisposition(const QString& disposition)
{
    if (disposition == QLatin1String("ANSWERED"))
        return Channel::HangupNormalClearing;
    if (disposition == QLatin1String("BUSY"))
        return Channel::HangupUserBusy;
    if (disposition == QLatin1String("NO ANSWER"))
        return Channel::HangupNoAnswer;
    if (disposition == QLatin1String("CONGESTION"))
        return Channel::HangupCongestion;
    if (disposition == QLatin1String("FAILED"))
        return Channel::HangupUnknown;
    return -1;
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
    return {QStringLiteral("Cdr"), QStringLiteral("Hangup"), QStringLiteral("Bridge"), QStringLiteral("Unlink")};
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
    const QString name = event.eventName();
    if (name == QLatin1String("Cdr"))
        attendCdrEvent(event);
    else if (name == QLatin1String("Hangup"))
        attendHangupEvent(event);
    else if (name == QLatin1String("Unlink")
             || (name == QLatin1String("Bridge") && event.value(QStringLiteral("Bridgestate")) == QLatin1String("Unlink")))
        attendUnlinkEvent(event);
}

void CdrRecorderExtension::attendHangupEvent(const AmiEvent& event)
{
    const QString channel = event.value(QStringLiteral("Channel"));
    if (!m_withoutHangup.isEmpty())
        m_withoutHangup.remove(channel);
    if (m_storeReady)
        return;
    if (CdrRowHolder* holder = s_rowHolder.load())
        holder->learnUniqueId(channel, event.value(QStringLiteral("Uniqueid")));
}

void CdrRecorderExtension::attendUnlinkEvent(const AmiEvent& event)
{
    if (m_storeReady)
        return;
    if (CdrRowHolder* holder = s_rowHolder.load()) {
        holder->learnUniqueId(event.value(QStringLiteral("Channel1")), event.value(QStringLiteral("Uniqueid1")));
        holder->learnUniqueId(event.value(QStringLiteral("Channel2")), event.value(QStringLiteral("Uniqueid2")));
    }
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

    // Its Hangup may follow (Asterisk 11's order), or never come on this
    // session: remembered until it does.
    const QString channel = row.channel();
    if (!channel.isEmpty() && !row.uniqueId().isEmpty() && m_withoutHangup.size() < maxCdrsWithoutHangup) {
        const std::optional<ChannelInstance> stored =
            asteriskStatus()->storedChannelInstance(Channel::idFromChannel(m_serverId, channel));
        if (!stored || !stored->receivedHangUpEvent())
            m_withoutHangup.insert(channel, {row.uniqueId(), row.disposition()});
    }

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
