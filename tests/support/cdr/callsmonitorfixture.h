#ifndef CALLSMONITORFIXTURE_H
#define CALLSMONITORFIXTURE_H

#include "cdr/callsmonitor.h"
#include "model/channelinstance.h"

#include "support/ami/managerthreadextensions.h"
#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

class CampaignList;
class ManagerThread;
class SimulatedAsterisk;
class SimulatedCallControl;
class TestDbThread;

// The calls monitor on its real neighbours, for its tests: a manager thread
// with the standard extensions logged in to the simulated Asterisk 11 of the
// recorded calls (devices 100, 101, 102, queue "sales"), which also answers
// the recording and call-detail actions (SimulatedCallControl); the test
// cluster with the side tables, campaign 7 on queue "sales" and campaign 9
// owning the dialer's phone 512 (phone 513 disabled); the user list with
// "ana" at 100, "bob" at 101 and a blank-named user at 102; and four live
// legs in the store. The clock is pinned at callStart() for each test.
//
// One per test case (a member of the test object): startCase() in
// initTestCase() after KV_REQUIRE_DATABASE(database), startTest() in init(),
// endTest() in cleanup(), endCase() in cleanupTestCase(). Each returns false
// when a step failed. Test thread only.
class CallsMonitorFixture
{
public:
    struct Legs
    {
        ChannelInstance trunk;  // outside caller SIP/trunk-0000000a, unique id 1234567890.12
        ChannelInstance agent;  // SIP/100-0000000b, "ana"
        ChannelInstance agent2; // SIP/101-0000000c, "bob"
        ChannelInstance desk;   // SIP/102-0000000d, the blank-named user
    };

    CallsMonitorFixture();
    ~CallsMonitorFixture();

    static QDateTime callStart();
    static int secondsSinceStart();

    bool startCase();
    bool startTest();
    bool endTest();
    bool endCase();

    bool sql(const QString& statements);
    // A live channel in the store (completed from its device) and in the
    // simulated Asterisk, with this caller id number.
    ChannelInstance live(const QString& channel, const QString& uniqueId, const QString& callerIdNumber,
                         ChannelInstance::State state = ChannelInstance::StateUp);
    // Waits until the simulated Asterisk has received everything the manager
    // thread was asked before this call.
    bool settleAmi();
    // The main log's texts written since startTest(), without time stamps.
    QStringList mainLog();
    // Writes General/AutoRecordingRate into the configuration file (null:
    // the key is left out).
    void setAutoRecordingRate(const QString& rate);
    // The Monitor and StopMonitor actions received, as "Monitor <channel>
    // <file> <mix>" and "StopMonitor <channel>".
    QStringList recordingActions() const;
    // merovantis_records as "<column>=<value>|..." per row, by id.
    QStringList recordRows(const QString& columns) const;
    // Runs every database action posted so far.
    bool settleDatabase();

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> campaigns;
    std::unique_ptr<SimulatedAsterisk> asterisk;
    std::unique_ptr<SimulatedCallControl> control;
    ManagerThreadExtensions extensions;
    std::unique_ptr<ManagerThread> manager;
    std::unique_ptr<CallsMonitor> monitor;
    Legs legs;

private:
    int m_barriers = 0;
    qsizetype m_logOffset = 0;
};

#endif // CALLSMONITORFIXTURE_H
