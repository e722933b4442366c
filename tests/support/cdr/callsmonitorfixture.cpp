#include "callsmonitorfixture.h"

#include "ami/managerthread.h"
#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"
#include "users/user.h"
#include "users/userlist.h"
#include "base/appconstants.h"
#include "base/clock.h"

#include "support/ami/storefixture.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedcallcontrol.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/db/campaignreload.h"
#include "support/db/sidetables.h"
#include "support/db/testdbthread.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

CallsMonitorFixture::CallsMonitorFixture() = default;

CallsMonitorFixture::~CallsMonitorFixture()
{
    endCase();
}

QDateTime CallsMonitorFixture::callStart()
{
    return QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0));
}

int CallsMonitorFixture::secondsSinceStart()
{
    return int(callStart().secsTo(Clock::currentDateTime()));
}

bool CallsMonitorFixture::startCase()
{
    registerMetaTypes();
    asterisk = std::make_unique<SimulatedAsterisk>();
    if (!asterisk->listen())
        return false;
    SimulatedPbx::install(*asterisk);
    control = std::make_unique<SimulatedCallControl>(*asterisk);
    environment.writeConfig(asterisk->configSection());
    AppConstants::settings();

    runner = std::make_unique<TestDbThread>(database);
    if (!runner->start() || !createSideTables(database))
        return false;
    campaigns = createQuietCampaignList();
    if (!sql(QStringLiteral(
            "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) "
            "VALUES (7, 1, 'Sales', 'predictive', 'sales'), (9, 1, 'Dialer', 'predictive', 'dialer');\n"
            "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, enabled) "
            "VALUES (9, 512, '600100200', true), (9, 513, '600100201', false)"))
        || !reloadCampaigns(*runner)) {
        return false;
    }

    manager = std::make_unique<ManagerThread>();
    manager->setClientSetup(extensions.setup());
    QSignalSpy connected(manager.get(), &ManagerThread::connected);
    manager->start();
    return connected.wait(10000);
}

bool CallsMonitorFixture::startTest()
{
    Clock::setFixed(callStart());
    if (!sql(QStringLiteral("TRUNCATE merovantis_records RESTART IDENTITY")))
        return false;
    const QList<User> users{
        User(QStringLiteral("ana"), QStringLiteral("100"), QStringLiteral("agents"), User::LoggedIn),
        User(QStringLiteral("bob"), QStringLiteral("101"), QStringLiteral("agents"), User::LoggedIn),
        User(QStringLiteral("  "), QStringLiteral("102"), QStringLiteral("agents"), User::LoggedIn)};
    if (!QMetaObject::invokeMethod(UserList::instance(), "updateUserList", Q_ARG(QList<User>, users)))
        return false;
    legs.trunk = live(QStringLiteral("SIP/trunk-0000000a"), QStringLiteral("1234567890.12"),
                      QStringLiteral("600100200"));
    legs.agent = live(QStringLiteral("SIP/100-0000000b"), QStringLiteral("1234567890.13"), QStringLiteral("100"));
    legs.agent2 = live(QStringLiteral("SIP/101-0000000c"), QStringLiteral("1234567890.14"), QStringLiteral("101"));
    legs.desk = live(QStringLiteral("SIP/102-0000000d"), QStringLiteral("1234567890.15"), QStringLiteral("102"));
    monitor = std::make_unique<CallsMonitor>(manager.get(), threads.database(), campaigns.get(), this->users.list());
    CallsMonitor::setInstance(monitor.get());
    asterisk->clearReceivedActions();
    Log::closeLog();
    m_logOffset = environment.readLogFile(QStringLiteral("mainlog")).size();
    return true;
}

bool CallsMonitorFixture::endTest()
{
    // What the test set going ends here: Asterisk's answers and the rows they write.
    const bool settled = settleAmi() && settleDatabase();
    CallsMonitor::setInstance(nullptr);
    monitor.reset();
    for (const ChannelInstance& leg : {legs.trunk, legs.agent, legs.agent2, legs.desk})
        manager->asteriskStatus()->removeChannel(leg.id());
    setAutoRecordingRate(QString());
    Clock::reset();
    return settled;
}

bool CallsMonitorFixture::endCase()
{
    monitor.reset();
    bool ended = true;
    if (manager) {
        manager->managedQuit();
        ended = QTest::qWaitFor([this] { return manager->isFinished(); }, 10000);
        // A thread that did not end cannot be destroyed.
        if (ended)
            manager.reset();
        else
            manager.release();
    }
    if (runner)
        runner->stop();
    runner.reset();
    campaigns.reset();
    control.reset();
    asterisk.reset();
    return ended;
}

bool CallsMonitorFixture::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

ChannelInstance CallsMonitorFixture::live(const QString& channel, const QString& uniqueId,
                                          const QString& callerIdNumber, ChannelInstance::State state)
{
    ChannelInstance instance = StoreFixture(manager->asteriskStatus()).channel(channel, uniqueId, state);
    instance.setCallerId(callerIdNumber);
    manager->asteriskStatus()->updateChannelInstance(instance);
    control->addChannel(channel, uniqueId);
    return instance;
}

bool CallsMonitorFixture::settleAmi()
{
    const QString mark = QString::number(++m_barriers);
    if (!manager->sendUserEvent(0, QStringLiteral("TestBarrier"), {{QStringLiteral("Mark"), mark}}))
        return false;
    return QTest::qWaitFor(
        [&] {
            const QList<SimulatedAsteriskAction> events = asterisk->actions(QStringLiteral("UserEvent"));
            return std::any_of(events.cbegin(), events.cend(), [&](const SimulatedAsteriskAction& event) {
                return event.value(QStringLiteral("Mark")) == mark;
            });
        },
        10000);
}

bool CallsMonitorFixture::settleDatabase()
{
    return settleDatabaseThread(*runner);
}

QStringList CallsMonitorFixture::mainLog()
{
    Log::closeLog();
    QStringList lines;
    const QByteArray text = environment.readLogFile(QStringLiteral("mainlog")).mid(m_logOffset);
    for (const QByteArray& line : text.split('\n')) {
        // "[MMM dd hh:mm:ss.zzz] text"
        const qsizetype end = line.indexOf("] ");
        if (line.startsWith('[') && end > 0)
            lines << QString::fromUtf8(line.mid(end + 2));
    }
    return lines;
}

void CallsMonitorFixture::setAutoRecordingRate(const QString& rate)
{
    // Keys of the group General are written under [%General] in Qt's INI files.
    environment.writeConfig(asterisk->configSection()
                            + (rate.isNull() ? QString()
                                             : QStringLiteral("[%General]\nAutoRecordingRate=%1\n").arg(rate)));
}

QStringList CallsMonitorFixture::recordingActions() const
{
    QStringList seen;
    for (const SimulatedAsteriskAction& action : asterisk->receivedActions()) {
        if (action.type() == QLatin1String("Monitor")) {
            seen << QStringLiteral("Monitor %1 %2 %3")
                        .arg(action.value(QStringLiteral("Channel")), action.value(QStringLiteral("File")),
                             action.value(QStringLiteral("Mix")));
        } else if (action.type() == QLatin1String("StopMonitor")) {
            seen << QStringLiteral("StopMonitor ") + action.value(QStringLiteral("Channel"));
        }
    }
    return seen;
}

QStringList CallsMonitorFixture::recordRows(const QString& columns) const
{
    QStringList rows;
    const QStringList names = columns.split(QStringLiteral(", "));
    for (const QVariantList& row :
         selectRows(database, QStringLiteral("SELECT %1 FROM merovantis_records ORDER BY id").arg(columns))) {
        QStringList values;
        for (int i = 0; i < row.size(); ++i) {
            values << names.value(i) + QLatin1Char('=')
                          + (row.at(i).isNull() ? QStringLiteral("<null>") : row.at(i).toString());
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}
