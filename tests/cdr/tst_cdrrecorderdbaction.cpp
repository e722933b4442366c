#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrcallactions.h"
#include "cdr/cdrwritebacklog.h"
#include "log/log.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "model/asteriskstatus.h"
#include "model/channel.h"
#include "users/user.h"
#include "users/userlist.h"

#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/localzone.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <limits>
#include <memory>

namespace tst_cdrrecorderdbaction {

// The call-detail writer against the test cluster: a row as the Cdr
// extension fills it, the live store as the call left it, and the row read
// back from mv_calls.
namespace {

const QDateTime callStart(QDate(2026, 3, 2), QTime(10, 0, 0));

// The columns the classification decides, read back as text ("" for NULL
// shown as "<null>").
const QString readBackColumns = QStringLiteral(
    "SELECT type, campaignid, queue, username, dialednumber, destinationcallerid, sourcechannel, sourcecallerid, "
    "jointime, ringtime, answertime, hanguptime, disposition, xepid FROM mv_calls ORDER BY callid");

QString shown(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("<null>");
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    return value.toString();
}

CdrRecorderRow baseRow()
{
    CdrRecorderRow row;
    row.setUniqueId(QStringLiteral("1602.17"));
    row.setStartTime(callStart);
    row.setEndTime(callStart.addSecs(60));
    row.setDuration(60);
    row.setBillableSeconds(0);
    row.setDisposition(QStringLiteral("NO ANSWER"));
    row.setSeparator(QLatin1Char(','));
    return row;
}

// Holds the database thread until `gate` opens, so that the actions posted
// meanwhile wait in its queue together, as during a burst of calls.
// The semaphores are shared: the test may be done with them while the
// action still returns from its wait.
class HoldingDbAction : public DbAction
{
public:
    HoldingDbAction(std::shared_ptr<QSemaphore> held, std::shared_ptr<QSemaphore> gate)
        : m_held(std::move(held))
        , m_gate(std::move(gate))
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        m_held->release();
        m_gate->tryAcquire(1, TestDbThread::timeoutMSecs);
    }

private:
    const std::shared_ptr<QSemaphore> m_held;
    const std::shared_ptr<QSemaphore> m_gate;
};

// An outgoing call from SIP/201 (pepe's phone) to a trunk, booked to pepe:
// its classification tells so with a line naming its unique id.
CdrRecorderRow outgoingCall(StoreFixture& store, int call)
{
    const QString device = QStringLiteral("SIP/201");
    store.peer(device);
    const QString uniqueId = QStringLiteral("1801.%1").arg(call);
    CdrRecorderRow row = baseRow();
    row.setUniqueId(uniqueId);
    row.setChannel(store.channel(QStringLiteral("%1-0000000%2").arg(device).arg(call), uniqueId).channelWithInstanceId());
    row.setDestinationChannel(
        store.channel(QStringLiteral("SIP/trunk-0000010%1").arg(call), uniqueId + QLatin1Char('1')).channelWithInstanceId());
    row.setDestination(QStringLiteral("600100200"));
    row.setAccountCode(QString());
    return row;
}

// The writer's lines of `log`, in order.
QStringList writerLines(const QByteArray& log)
{
    QStringList lines;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype at = line.indexOf("CdrRecorder");
        if (at >= 0)
            lines << QString::fromUtf8(line.mid(at));
    }
    return lines;
}

// One row about a call of each kind, in the order the test posts them:
// a machine detection, a failed origination, an abandoned queue call, an
// answered night call (its row and its recording's), and a recording's
// start and end.
QList<CdrSideRow> rowsAboutCalls()
{
    QList<CdrSideRow> rows;
    CdrSideRow machine;
    machine.kind = CdrSideRow::Kind::Machine;
    machine.moment = callStart;
    machine.phoneId = 901;
    machine.destination = CdrSideRow::legOf(QStringLiteral("Local/600900901@from-campaign-00000091;1"),
                                            QStringLiteral("from-campaign"), QStringLiteral("600900901"), QString());
    machine.dialedNumber = QStringLiteral("600900901");
    machine.channelText = QStringLiteral("Local/600900901@from-campaign");
    rows << machine;

    CdrSideRow failed = machine;
    failed.kind = CdrSideRow::Kind::Failed;
    failed.moment = callStart.addSecs(5);
    failed.joinTime = callStart;
    failed.phoneId = 902;
    failed.sequenceId = 1;
    rows << failed;

    CdrSideRow abandoned;
    abandoned.kind = CdrSideRow::Kind::Abandoned;
    abandoned.moment = callStart.addSecs(40);
    abandoned.joinTime = callStart;
    abandoned.source = CdrSideRow::legOf(QStringLiteral("SIP/trunk-00000093"), QStringLiteral("from-trunk"),
                                         QStringLiteral("600100200"), QStringLiteral("1901.3"));
    abandoned.queue = QStringLiteral("sales");
    abandoned.campaignId = 12;
    rows << abandoned;

    CdrSideRow night = abandoned;
    night.kind = CdrSideRow::Kind::NightOverflow;
    night.type = QStringLiteral("Night");
    night.source.uniqueId = QStringLiteral("1901.4");
    night.answered = true;
    night.destination = CdrSideRow::legOf(QStringLiteral("SIP/201-00000094"), QStringLiteral("agents"),
                                          QStringLiteral("201"), QStringLiteral("1901.5"));
    night.answerTime = callStart.addSecs(10);
    night.queue = QStringLiteral("support");
    night.campaignId = 7;
    rows << night;

    CdrSideRow recording;
    recording.kind = CdrSideRow::Kind::RecordStarted;
    recording.moment = callStart.addSecs(12);
    recording.source = CdrSideRow::legOf(QStringLiteral("SIP/trunk-00000096"), QStringLiteral("from-trunk"),
                                         QStringLiteral("600100200"), QStringLiteral("1901.6"));
    recording.destination = CdrSideRow::legOf(QStringLiteral("SIP/201-00000097"), QStringLiteral("agents"),
                                              QStringLiteral("201"), QStringLiteral("1901.7"));
    recording.userName = QStringLiteral("pepe");
    recording.sequence = 1;
    recording.campaignId = 12;
    rows << recording;

    CdrSideRow recordingEnd = recording;
    recordingEnd.kind = CdrSideRow::Kind::RecordFinished;
    recordingEnd.moment = callStart.addSecs(50);
    rows << recordingEnd;
    return rows;
}

QStringList bookedAndWrittenLines(const CdrRecorderRow& row)
{
    return {QStringLiteral("CdrRecorder: In call with uniqueid '%1' change username  to pepe").arg(row.uniqueId()),
            QStringLiteral("CdrRecorder: Call from xepId '', sourceChannel '%1', destinationChannel '%2' inserted "
                           "successfully!")
                .arg(row.channel(), row.destinationChannel())};
}

} // namespace

class TestCdrRecorderDbAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void classification_data();
    void classification();
    void classificationBeforeTheUsersSurvivesARestart_data();
    void classificationBeforeTheUsersSurvivesARestart();
    void classificationDetails_data();
    void classificationDetails();
    void textsAreStoredByteForByte();
    void hugeTextsAreStoredWholeAndLoggedCut();
    void timesAreStoredAtTheirInstantInWholeSeconds_data();
    void timesAreStoredAtTheirInstantInWholeSeconds();
    void unsetUniqueIdFailsAndKeepsTheStoreMarks();
    void abandonedQueueCallTakesTheAgentSnapshot();
    void refusedSnapshotGoesOnWithTheNextAgent();
    void callsOutlastALostSessionAndAreStoredOnce();
    void callsOutlastALockThatOutrunsTheWatchdog();
    void callsMeetingNoConnectionWaitClassified();
    void burstIsStoredTogetherWithEachCallsLinesInOrder();
    void burstWithARefusedRowStoresTheOthers();
    void burstCancelledByTheWatchdogIsStoredOnceInOrder();
    void burstsLongerThanABatchAreStoredOnceInOrder_data();
    void burstsLongerThanABatchAreStoredOnceInOrder();
    void hangUpRacingTheCdrEndsInTheRecordOrFollowsIt();
    void hangUpCauseReachesARecordStillWaiting();
    void backlogBoundCountsCallsBehindAStalledStatement();
    void waitingCallsSurviveInTheSpoolAndAreStoredOnce();
    void callsHeldForTheUsersCountAndWaitInTheBacklog();
    void callsHeldForTheUsersSurviveInTheSpool();
    void spoolGoesOnInTheFileAtItsName_data();
    void spoolGoesOnInTheFileAtItsName();
    void recordsRefusedByAReadOnlyDatabaseWait_data();
    void recordsRefusedByAReadOnlyDatabaseWait();
    void recordsStoredByTheOtherDaemonAreCountedNotWrittenAgain();
    void causeFromTheCdrGoesOnlyWhereNoneIs();
    void callEndingDuringTheRetrievalTakesItsDestinationsUniqueId_data();
    void callEndingDuringTheRetrievalTakesItsDestinationsUniqueId();

private:
    bool sql(const QString& statements);
    void setUsers(const QList<User>& users);
    // Runs the action for `row` in the database thread and waits for it.
    bool write(const CdrRecorderRow& row, const QString& externalPrefix = QString(), int minorVersion = 6);
    QByteArray logSince(qsizetype from) const;
    qsizetype logSize() const;
    // Classifies `row` here and has the database thread write it, as the Cdr
    // extension does from the manager thread.
    void post(const CdrRecorderRow& row);
    // Posts the writers of `rows` while the database thread is held, so
    // that they wait in its queue together.
    void postBurst(const QList<CdrRecorderRow>& rows);
    // Refuses new connections and ends every session of the test database
    // but the one of `admin`, the database thread's included.
    bool cutDatabase(QSqlDatabase& admin);
    QStringList storedUniqueIds() const;
    // The stored user and type of the call, in one text.
    QString userAndType(const QString& uniqueId) const
    {
        return selectValue(database, QStringLiteral("SELECT username || ' ' || type FROM mv_calls WHERE "
                                                    "sourceuniqueid = '%1'")
                                         .arg(uniqueId))
            .toString();
    }
    // Takes every call out of the backlog, as the end of the process would.
    QList<CdrPendingCall> emptyBacklog();

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> campaigns;
    std::unique_ptr<AsteriskStatus> status;
};

bool TestCdrRecorderDbAction::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

void TestCdrRecorderDbAction::setUsers(const QList<User>& list)
{
    QVERIFY(QMetaObject::invokeMethod(UserList::instance(), "updateUserList", Q_ARG(QList<User>, list)));
}

bool TestCdrRecorderDbAction::write(const CdrRecorderRow& row, const QString& externalPrefix, int minorVersion)
{
    AsteriskStatus* store = status.get();
    return runner->run([=] {
        CdrRecorderDbAction::record(store, row, 0, minorVersion, externalPrefix, 0);
        CdrRecorderDbAction writer;
        writer.execute();
    });
}

qsizetype TestCdrRecorderDbAction::logSize() const
{
    return environment.readLogFile(QStringLiteral("mainlog")).size();
}

QByteArray TestCdrRecorderDbAction::logSince(qsizetype from) const
{
    return environment.readLogFile(QStringLiteral("mainlog")).mid(from);
}

void TestCdrRecorderDbAction::post(const CdrRecorderRow& row)
{
    CdrRecorderDbAction::record(status.get(), row, 0, 6, QString(), 0);
    CdrRecorderDbAction::writeBacklog(threads.database());
}

void TestCdrRecorderDbAction::postBurst(const QList<CdrRecorderRow>& rows)
{
    const auto held = std::make_shared<QSemaphore>();
    const auto gate = std::make_shared<QSemaphore>();
    threads.database()->postAction(new HoldingDbAction(held, gate));
    QVERIFY(held->tryAcquire(1, TestDbThread::timeoutMSecs));
    for (const CdrRecorderRow& row : rows)
        post(row);
    gate->release();
}

bool TestCdrRecorderDbAction::cutDatabase(QSqlDatabase& admin)
{
    if (!database.setConnectionsAllowed(false))
        return false;
    QSqlQuery query(admin);
    const QString others = QStringLiteral(
        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // The sessions waiting for a lock end first: ended together with the
    // holder, a waiter may be granted the lock and commit before it notices.
    for (const QString& sessions : {others + QStringLiteral(" AND wait_event_type = 'Lock'"), others}) {
        if (!query.exec(QStringLiteral("SELECT pg_terminate_backend(pid) ") + sessions))
            return false;
        // The backends end asynchronously.
        if (!QTest::qWaitFor([&] {
                return query.exec(QStringLiteral("SELECT count(*) ") + sessions) && query.next()
                    && query.value(0).toInt() == 0;
            }, TestDbThread::timeoutMSecs))
            return false;
    }
    return true;
}

QStringList TestCdrRecorderDbAction::storedUniqueIds() const
{
    QStringList ids;
    for (const QVariantList& row : selectRows(database, QStringLiteral("SELECT sourceuniqueid FROM mv_calls ORDER BY callid")))
        ids << row.constFirst().toString();
    return ids;
}

QList<CdrPendingCall> TestCdrRecorderDbAction::emptyBacklog()
{
    QList<CdrPendingCall> calls;
    while (std::optional<CdrPendingCall> call = CdrWriteBacklog::instance().takeFirst())
        calls << *call;
    CdrWriteBacklog::instance().writeFinished(true);
    return calls;
}

void TestCdrRecorderDbAction::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
    campaigns = createQuietCampaignList();
    // The list is filled by init(): a reload from the database (which has
    // none of its users) would book the calls of a test to nobody.
    users.list()->setReloadInterval(std::numeric_limits<int>::max());
    // Campaign 12 serves queue sales; 7 has night and overflow numbers.
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, "
        "nightcallnumber, overflownumber) VALUES (7, 1, 'Night', 'predictive', 'support', '900100', '900200'), "
        "(12, 1, 'Sales', 'predictive', 'sales', NULL, NULL), "
        "(15, 1, 'Twin A', 'predictive', 'twina', NULL, '900300'), (16, 1, 'Twin B', 'predictive', 'twinb', NULL, "
        "'900300');\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (12, 'pepe'), "
        "(12, 'ana'), (12, 'out')")));
    QVERIFY(reloadCampaigns(*runner));
    QCOMPARE(campaigns->campaigns().size(), 4);
}

void TestCdrRecorderDbAction::init()
{
    QVERIFY(sql(QStringLiteral("TRUNCATE mv_calls, mv_abandoned_userstatus RESTART IDENTITY;\n"
                               "ALTER TABLE mv_abandoned_userstatus DROP CONSTRAINT IF EXISTS refuse_ana")));
    status = std::make_unique<AsteriskStatus>();
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    CdrWriteBacklog::instance().setCapacity(CdrWriteBacklog::defaultCapacity);
    CdrWriteBacklog::instance().setSpoolFile(QString());
    AppConstants::settings()->remove(QStringLiteral("General/AutoPickUpSeconds"));
    setUsers({User(QStringLiteral("pepe"), QStringLiteral("201"), QStringLiteral("agents"), User::LoggedIn),
              User(QStringLiteral("ana"), QStringLiteral("202"), QStringLiteral("agents"), User::BreakMode),
              User(QStringLiteral("out"), QStringLiteral("203"), QStringLiteral("agents"), User::LoggedOut)});
}

void TestCdrRecorderDbAction::cleanupTestCase()
{
    if (runner)
        runner->stop();
    campaigns.reset();
}

void TestCdrRecorderDbAction::classification_data()
{
    QTest::addColumn<CdrRecorderRow>("row");
    // Store set-up: "internal" and "external" channels as the store holds them.
    QTest::addColumn<QStringList>("internalChannels");
    QTest::addColumn<QStringList>("externalChannels");
    QTest::addColumn<QString>("externalPrefix");
    // type|campaignid|queue|username|dialednumber|destinationcallerid|sourcechannel
    // The store knows no initial extension of these channels (their setup
    // came before it followed them): the number dialled is the Cdr's
    // destination, unless that is a filler.
    QTest::addColumn<QString>("expected");

    CdrRecorderRow internal = baseRow();
    internal.setChannel(QStringLiteral("SIP/201-00000001"));
    internal.setDestinationChannel(QStringLiteral("SIP/202-00000002"));
    internal.setDestination(QStringLiteral("202"));
    QTest::newRow("two devices: Internal")
        << internal << QStringList{QStringLiteral("SIP/201-00000001"), QStringLiteral("SIP/202-00000002")}
        << QStringList() << QString() << QStringLiteral("Internal|0|<null>|<null>|202|202|SIP/201-00000001");

    CdrRecorderRow incoming = baseRow();
    incoming.setChannel(QStringLiteral("SIP/trunk-00000001"));
    incoming.setDestinationChannel(QStringLiteral("SIP/203-00000002"));
    incoming.setDestination(QStringLiteral("203"));
    incoming.setAccountCode(QStringLiteral("out"));
    QTest::newRow("incoming, nobody at the phone: Missed, username NULL")
        << incoming << QStringList{QStringLiteral("SIP/203-00000002")}
        << QStringList{QStringLiteral("SIP/trunk-00000001")} << QString()
        << QStringLiteral("Missed|0|<null>|<null>|203|203|SIP/trunk-00000001");

    CdrRecorderRow incomingBreak = incoming;
    incomingBreak.setDestinationChannel(QStringLiteral("SIP/202-00000002"));
    incomingBreak.setDestination(QStringLiteral("202"));
    incomingBreak.setAccountCode(QStringLiteral("ana"));
    incomingBreak.setAnswerTime(callStart.addSecs(5));
    QTest::newRow("incoming answered, user on a break: Incoming, username kept")
        << incomingBreak << QStringList{QStringLiteral("SIP/202-00000002")}
        << QStringList{QStringLiteral("SIP/trunk-00000001")} << QString()
        << QStringLiteral("Incoming|0|<null>|ana|202|202|SIP/trunk-00000001");

    CdrRecorderRow outgoing = baseRow();
    outgoing.setChannel(QStringLiteral("SIP/201-00000001"));
    outgoing.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    outgoing.setDestination(QStringLiteral("600100200"));
    outgoing.setAccountCode(QString());
    QTest::newRow("outgoing, empty account code: booked to the logged-in user")
        << outgoing << QStringList{QStringLiteral("SIP/201-00000001")}
        << QStringList{QStringLiteral("SIP/trunk-00000002")} << QString()
        << QStringLiteral("Unanswered|0|<null>|pepe|600100200|600100200|SIP/201-00000001");

    CdrRecorderRow outgoingBreak = outgoing;
    outgoingBreak.setChannel(QStringLiteral("SIP/202-00000001"));
    QTest::newRow("outgoing from a user on a break: not booked")
        << outgoingBreak << QStringList{QStringLiteral("SIP/202-00000001")}
        << QStringList{QStringLiteral("SIP/trunk-00000002")} << QString()
        << QStringLiteral("Unanswered|0|<null>|<null>|600100200|600100200|SIP/202-00000001");

    CdrRecorderRow outside = baseRow();
    outside.setChannel(QStringLiteral("SIP/trunk-00000001"));
    outside.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    outside.setDestination(QStringLiteral("600100200"));
    outside.setAccountCode(QStringLiteral("pepe"));
    QTest::newRow("external to external: Unknown, username NULL")
        << outside << QStringList() << QStringList{QStringLiteral("SIP/trunk-00000001"), QStringLiteral("SIP/trunk-00000002")}
        << QString() << QStringLiteral("Unknown|0|<null>|<null>|600100200|600100200|SIP/trunk-00000001");

    CdrRecorderRow night = outside;
    night.setDestination(QStringLiteral("0900100"));
    QTest::newRow("night number behind the external prefix: Night")
        << night << QStringList() << QStringList() << QStringLiteral("0")
        << QStringLiteral("Night|7|support|<null>|0900100|0900100|SIP/trunk-00000001");

    CdrRecorderRow overflow = outside;
    overflow.setDestination(QStringLiteral("900200"));
    QTest::newRow("overflow number: Overflowed")
        << overflow << QStringList() << QStringList() << QString()
        << QStringLiteral("Overflowed|7|support|<null>|900200|900200|SIP/trunk-00000001");

    CdrRecorderRow banned = outside;
    banned.setAccountCode(QStringLiteral("MVBAN-sales"));
    QTest::newRow("MVBAN- marker, external destination: Abandoned")
        << banned << QStringList() << QStringList() << QString()
        << QStringLiteral("Abandoned|12|sales|<null>|600100200|600100200|SIP/trunk-00000001");

    CdrRecorderRow parked = baseRow();
    parked.setChannel(QStringLiteral("Local/700@parkedcalls-0a1b;1"));
    parked.setDestinationContext(QStringLiteral("parkedcalls"));
    QTest::newRow("Local channel in parkedcalls: Parked")
        << parked << QStringList() << QStringList() << QString()
        << QStringLiteral("Parked|0|<null>|<null>|<null>|<null>|Local/700@parkedcalls-0a1b;1");

    CdrRecorderRow machine = baseRow();
    machine.setChannel(QStringLiteral("Local/600100200@out-0a1b,1"));
    machine.setAccountCode(QStringLiteral("Kestrovane_7"));
    machine.setDestinationContext(QStringLiteral("kestrovane-candidate-call-14"));
    QTest::newRow("predictive first half: Machine of campaign 7")
        << machine << QStringList() << QStringList() << QString()
        << QStringLiteral("Machine|7|<null>|<null>|<null>|<null>|Local/600100200@out-0a1b,1");

    CdrRecorderRow automatic = machine;
    automatic.setAccountCode(QStringLiteral("Brenvoctil_7"));
    QTest::newRow("automatic dialer first half: Duplicated")
        << automatic << QStringList() << QStringList() << QString()
        << QStringLiteral("Duplicated|0|<null>|Brenvoctil_7|<null>|<null>|Local/600100200@out-0a1b,1");

    CdrRecorderRow automaticSecond = automatic;
    automaticSecond.setChannel(QStringLiteral("Local/600100200@out-0a1b,2"));
    automaticSecond.setAnswerTime(callStart.addSecs(3));
    QTest::newRow("automatic dialer second half answered: Outgoing of campaign 7")
        << automaticSecond << QStringList() << QStringList() << QString()
        << QStringLiteral("Outgoing|7|<null>|Brenvoctil_7|<null>|<null>|Local/600100200@out-0a1b,2");

    CdrRecorderRow queueCall = incoming;
    queueCall.setDestinationChannel(QStringLiteral("SIP/201-00000002"));
    queueCall.setDestination(QStringLiteral("s"));
    queueCall.setAccountCode(QString());
    queueCall.setAnswerTime(callStart.addSecs(5));
    queueCall.setLastApplication(QStringLiteral("Queue"));
    queueCall.setLastData(QStringLiteral("sales,t,,,300"));
    QTest::newRow("queue call answered by a logged-in user: Incoming, booked")
        << queueCall << QStringList{QStringLiteral("SIP/201-00000002")}
        << QStringList{QStringLiteral("SIP/trunk-00000001")} << QString()
        << QStringLiteral("Incoming|12|sales|pepe|<null>|201|SIP/trunk-00000001");
}

void TestCdrRecorderDbAction::classification()
{
    QFETCH(CdrRecorderRow, row);
    QFETCH(QStringList, internalChannels);
    QFETCH(QStringList, externalChannels);
    QFETCH(QString, externalPrefix);
    QFETCH(QString, expected);

    StoreFixture store(status.get());
    for (const QString& channel : internalChannels) {
        const QString device = channel.section(QLatin1Char('-'), 0, 0);
        store.peer(device);
        store.channel(channel, QStringLiteral("1602.%1").arg(channel.size()));
    }
    for (const QString& channel : externalChannels)
        store.channel(channel, QStringLiteral("1603.%1").arg(channel.size()));

    QVERIFY(write(row, externalPrefix));
    const QList<QVariantList> rows = selectRows(database, readBackColumns);
    QCOMPARE(rows.size(), 1);
    QStringList stored;
    for (int column = 0; column < 7; ++column)
        stored << shown(rows.constFirst().at(column));
    QCOMPARE(stored.join(QLatin1Char('|')), expected);
}

void TestCdrRecorderDbAction::classificationBeforeTheUsersSurvivesARestart_data()
{
    classification_data();
}

void TestCdrRecorderDbAction::classificationBeforeTheUsersSurvivesARestart()
{
    // A call that ends before the users are loaded is classified from the
    // store when its Cdr comes; the spool keeps the classification, so that
    // after a restart (a new, empty store) only what it asks of the users is
    // taken, and the call gets the row it gets with the users known.
    QFETCH(CdrRecorderRow, row);
    QFETCH(QStringList, internalChannels);
    QFETCH(QStringList, externalChannels);
    QFETCH(QString, externalPrefix);
    QFETCH(QString, expected);

    StoreFixture store(status.get());
    for (const QString& channel : internalChannels) {
        const QString device = channel.section(QLatin1Char('-'), 0, 0);
        store.peer(device);
        store.channel(channel, QStringLiteral("1602.%1").arg(channel.size()));
    }
    for (const QString& channel : externalChannels)
        store.channel(channel, QStringLiteral("1603.%1").arg(channel.size()));
    const QString spool = environment.root() + QStringLiteral("/var/spool/kestrovane/cdr-classified.jsonl");
    QFile::remove(spool);
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setSpoolFile(spool);
    setUsers({});

    CdrBacklogRowHolder::holdClassified(status.get(), row, false, 0, 6, externalPrefix, 0);
    QVERIFY(QFileInfo(spool).size() > 0);
    // The process ends: the calls are read back by the next one.
    backlog.forget();
    backlog.setSpoolFile(spool);
    QCOMPARE(backlog.loadSpool(), 1);
    CdrRecorderDbAction::writeBacklog(threads.database());
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), QStringList());

    setUsers({User(QStringLiteral("pepe"), QStringLiteral("201"), QStringLiteral("agents"), User::LoggedIn),
              User(QStringLiteral("ana"), QStringLiteral("202"), QStringLiteral("agents"), User::BreakMode),
              User(QStringLiteral("out"), QStringLiteral("203"), QStringLiteral("agents"), User::LoggedOut)});
    AsteriskStatus restarted;
    CdrBacklogRowHolder::releaseWith(&restarted, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 1, 30000);
    const QList<QVariantList> rows = selectRows(database, readBackColumns);
    QCOMPARE(rows.size(), 1);
    QStringList stored;
    for (int column = 0; column < 7; ++column)
        stored << shown(rows.constFirst().at(column));
    QCOMPARE(stored.join(QLatin1Char('|')), expected);
    QTRY_VERIFY(!QFileInfo::exists(spool));
}

void TestCdrRecorderDbAction::classificationDetails_data()
{
    QTest::addColumn<CdrRecorderRow>("row");
    // The store as the call left it, one instruction per item, in order:
    // "in <channel>" an internal channel (its device registered), "ex
    // <channel>" an external one, "ring <channel> <seconds>" rang since the
    // call's start for that long, "xfer <channel>" created by a transfer,
    // "account <channel> <code>", "extension <channel> <number>" its initial
    // extension, "cdr <channel>" its Cdr event received, "cause <channel>
    // <n>" its hang-up cause (13, none, otherwise), "joined <channel>
    // <queue>", and "queue <unique id> <join offset> <in queue> <ringing>"
    // the queue-call record, seconds from the call's start.
    QTest::addColumn<QStringList>("store");
    QTest::addColumn<int>("minorVersion");
    // type|campaignid|queue|username|dialednumber|destinationcallerid|
    // sourcechannel|sourcecallerid|jointime|ringtime|answertime|hanguptime|
    // disposition|xepid
    QTest::addColumn<QString>("expected");

    CdrRecorderRow client = baseRow();
    client.setChannel(QStringLiteral("SIP/201-00000001"));
    client.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    client.setDestination(QStringLiteral("600100200"));
    client.setCallerId(QStringLiteral("600100300_Merovantis_client"));
    client.setAnswerTime(callStart.addSecs(3));
    QTest::newRow("agent client call: answered 7 s after it rang, source from the caller id")
        << client
        << QStringList{QStringLiteral("in SIP/201-00000001"), QStringLiteral("ex SIP/trunk-00000002"),
                       QStringLiteral("ring SIP/201-00000001 7")}
        << 8
        << QStringLiteral("Outgoing|0|<null>|<null>|600100200|600100200|SIP/201-00000001|600100300|<null>|10:00:00|"
                          "10:00:07|10:01:00|13|<null>");
    QTest::newRow("agent client call: rang 0 s, unanswered whatever the event said")
        << client
        << QStringList{QStringLiteral("in SIP/201-00000001"), QStringLiteral("ex SIP/trunk-00000002"),
                       QStringLiteral("ring SIP/201-00000001 0")}
        << 8
        << QStringLiteral("Unanswered|0|<null>|<null>|600100200|600100200|SIP/201-00000001|600100300|<null>|10:00:00|"
                          "<null>|10:01:00|13|<null>");

    CdrRecorderRow own = baseRow();
    own.setChannel(QStringLiteral("Local/600100200@out-0a1b,1"));
    own.setCallerId(QStringLiteral("600100200_Kestrovane"));
    own.setAccountCode(QStringLiteral("pepe"));
    own.setDisposition(QStringLiteral("FAILED"));
    QTest::newRow("own origination failed: Failed, account code cleared")
        << own << QStringList{QStringLiteral("ex Local/600100200@out-0a1b,1")} << 8
        << QStringLiteral("Failed|0|<null>|<null>|600100200|600100200|Local/600100200@out-0a1b,1|<null>|<null>|"
                          "10:00:00|<null>|10:01:00|13|<null>");
    CdrRecorderRow ownAnswered = own;
    ownAnswered.setDisposition(QStringLiteral("ANSWERED"));
    ownAnswered.setAnswerTime(callStart.addSecs(4));
    QTest::newRow("own origination answered: Outgoing from the agent's extension, the second half's number")
        << ownAnswered
        << QStringList{QStringLiteral("ex Local/600100200@out-0a1b,1"), QStringLiteral("ex Local/600100200@out-0a1b,2"),
                       QStringLiteral("extension Local/600100200@out-0a1b,2 600100201")}
        << 8
        << QStringLiteral("Outgoing|0|<null>|pepe|600100201|600100201|Local/600100200@out-0a1b,1|201|<null>|"
                          "10:00:00|10:00:04|10:01:00|13|<null>");

    CdrRecorderRow second = baseRow();
    second.setChannel(QStringLiteral("Local/600100200@out-0a1b,2"));
    second.setAccountCode(QStringLiteral("Kestrovane_7"));
    second.setAnswerTime(callStart.addSecs(4));
    const QStringList secondHalf{QStringLiteral("ex Local/600100200@out-0a1b,2"),
                                 QStringLiteral("extension Local/600100200@out-0a1b,2 600100200"),
                                 QStringLiteral("ex Local/600100200@out-0a1b,1"),
                                 QStringLiteral("account Local/600100200@out-0a1b,1 pepe")};
    QTest::newRow("predictive second half, first half pending: Outgoing from the agent's extension")
        << second << secondHalf << 8
        << QStringLiteral("Outgoing|7|<null>|pepe|600100200|600100200|201|201|<null>|10:00:00|10:00:04|10:01:00|13|"
                          "1603.2_201_7");
    QTest::newRow("predictive second half, first half written: Duplicated")
        << second << (QStringList(secondHalf) << QStringLiteral("cdr Local/600100200@out-0a1b,1")) << 8
        << QStringLiteral("Duplicated|0|<null>|Kestrovane_7|600100200|<null>|Local/600100200@out-0a1b,2|<null>|<null>|"
                          "10:00:00|10:00:04|10:01:00|13|<null>");

    CdrRecorderRow older = baseRow();
    older.setChannel(QStringLiteral("Local/600100200@out-0a1b,1"));
    older.setAccountCode(QStringLiteral("Kestrovane_7"));
    older.setDestinationContext(QStringLiteral("automatic-attendant"));
    older.setAnswerTime(callStart.addSecs(4));
    const QStringList olderHalves{QStringLiteral("ex Local/600100200@out-0a1b,1"), QStringLiteral("ex Local/600100200@out-0a1b,2"),
                                  QStringLiteral("extension Local/600100200@out-0a1b,2 600100200")};
    QTest::newRow("Asterisk 1.4, answered in the attendant: AutoAttended, the second half's number")
        << older << olderHalves << 4
        << QStringLiteral("AutoAttended|7|<null>|Kestrovane_7|600100200|600100200|Local/600100200@out-0a1b,1|<null>|"
                          "<null>|10:00:00|10:00:04|10:01:00|13|<null>");
    CdrRecorderRow olderCandidate = older;
    olderCandidate.setDestinationContext(QStringLiteral("kestrovane-candidate-call-3"));
    olderCandidate.setAnswerTime(QDateTime());
    QTest::newRow("Asterisk 1.4, unanswered candidate: Duplicated")
        << olderCandidate << olderHalves << 4
        << QStringLiteral("Duplicated|0|<null>|Kestrovane_7|<null>|<null>|Local/600100200@out-0a1b,1|<null>|<null>|"
                          "10:00:00|<null>|10:01:00|13|<null>");
    CdrRecorderRow olderMachine = older;
    olderMachine.setDestinationContext(QStringLiteral("outbound"));
    olderMachine.setLastApplication(QStringLiteral("AMD"));
    QTest::newRow("Asterisk 1.4, answered by a machine detection: Failed")
        << olderMachine << olderHalves << 4
        << QStringLiteral("Failed|7|<null>|Kestrovane_7|<null>|<null>|Local/600100200@out-0a1b,1|<null>|<null>|"
                          "10:00:00|10:00:04|10:01:00|13|<null>");
    CdrRecorderRow plainLocal = baseRow();
    plainLocal.setChannel(QStringLiteral("Local/700@internal-0a1b;1"));
    plainLocal.setAccountCode(QStringLiteral("pepe"));
    QTest::newRow("Local channel without dialer marks: Unknown, account code kept")
        << plainLocal << QStringList{QStringLiteral("ex Local/700@internal-0a1b;1")} << 8
        << QStringLiteral("Unknown|0|<null>|pepe|<null>|<null>|Local/700@internal-0a1b;1|<null>|<null>|10:00:00|"
                          "<null>|10:01:00|13|<null>");

    CdrRecorderRow transferred = baseRow();
    transferred.setChannel(QStringLiteral("SIP/trunk-00000001"));
    transferred.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    transferred.setDestination(QStringLiteral("600100200"));
    QTest::newRow("external call whose destination came from a transfer: Transferred")
        << transferred
        << QStringList{QStringLiteral("ex SIP/trunk-00000001"), QStringLiteral("ex SIP/trunk-00000002"),
                       QStringLiteral("xfer SIP/trunk-00000002")}
        << 8
        << QStringLiteral("Transferred|0|<null>|<null>|600100200|600100200|SIP/trunk-00000001|<null>|<null>|10:00:00|"
                          "<null>|10:01:00|13|<null>");

    CdrRecorderRow queued = baseRow();
    queued.setChannel(QStringLiteral("SIP/trunk-00000001"));
    queued.setDestinationChannel(QStringLiteral("SIP/201-00000002"));
    queued.setDestination(QStringLiteral("s"));
    queued.setLastApplication(QStringLiteral("Queue"));
    queued.setLastData(QStringLiteral("sales,t,,,300"));
    queued.setAnswerTime(callStart.addSecs(30));
    const QStringList queuedStore{QStringLiteral("ex SIP/trunk-00000001"), QStringLiteral("in SIP/201-00000002")};
    QTest::newRow("queue call transferred in: times from the queue record, identifier of the new user")
        << queued
        << (QStringList(queuedStore) << QStringLiteral("xfer SIP/trunk-00000001")
                                     << QStringLiteral("cause SIP/trunk-00000001 3")
                                     << QStringLiteral("queue 1602.17 -20 12 5"))
        << 8
        << QStringLiteral("Transferred|12|sales|pepe|<null>|201|SIP/trunk-00000001|<null>|09:59:40|09:59:52|"
                          "09:59:52|10:01:00|3|1602.17_201_12");
    QTest::newRow("queue call answered after the hang-up time: the hang-up follows the answer")
        << queued << (QStringList(queuedStore) << QStringLiteral("queue 1602.17 0 5 70")) << 8
        << QStringLiteral("Incoming|12|sales|pepe|<null>|201|SIP/trunk-00000001|<null>|10:00:00|10:00:05|10:01:10|"
                          "10:01:10|13|1602.17_201_12");
    CdrRecorderRow nobodyAt205 = queued;
    nobodyAt205.setDestinationChannel(QStringLiteral("SIP/205-00000002"));
    QTest::newRow("incoming queue call to a short extension without user: generated identifier")
        << nobodyAt205 << QStringList{QStringLiteral("ex SIP/trunk-00000001"), QStringLiteral("in SIP/205-00000002")}
        << 8
        << QStringLiteral("Incoming|12|sales|<null>|<null>|205|SIP/trunk-00000001|<null>|10:00:00|10:00:00|"
                          "10:00:00|10:01:00|13|1602.17_205_12");
    CdrRecorderRow nobodyAt20500 = queued;
    nobodyAt20500.setDestinationChannel(QStringLiteral("SIP/20500-00000002"));
    QTest::newRow("incoming queue call to a five-digit extension: no identifier")
        << nobodyAt20500 << QStringList{QStringLiteral("ex SIP/trunk-00000001"), QStringLiteral("in SIP/20500-00000002")}
        << 8
        << QStringLiteral("Incoming|12|sales|<null>|<null>|20500|SIP/trunk-00000001|<null>|10:00:00|10:00:00|"
                          "10:00:00|10:01:00|13|<null>");

    CdrRecorderRow handedOver = baseRow();
    handedOver.setChannel(QStringLiteral("SIP/201-00000001"));
    handedOver.setDestinationChannel(QStringLiteral("SIP/202-00000002"));
    handedOver.setLastApplication(QStringLiteral("Transferred Call"));
    handedOver.setLastData(QStringLiteral("SIP/205-00000009"));
    QTest::newRow("Transferred Call: destination from the last data")
        << handedOver << QStringList{QStringLiteral("in SIP/201-00000001"), QStringLiteral("in SIP/202-00000002")} << 8
        << QStringLiteral("Internal|0|<null>|<null>|<null>|205|SIP/201-00000001|201|<null>|10:00:00|<null>|10:01:00|13|"
                          "<null>");

    CdrRecorderRow twins = baseRow();
    twins.setChannel(QStringLiteral("SIP/trunk-00000001"));
    twins.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    twins.setDestination(QStringLiteral("900300"));
    twins.setAccountCode(QStringLiteral("pepe"));
    const QStringList twinStore{QStringLiteral("ex SIP/trunk-00000001"), QStringLiteral("ex SIP/trunk-00000002")};
    QTest::newRow("overflow number of two campaigns: the later one")
        << twins << twinStore << 8
        << QStringLiteral("Overflowed|16|twinb|<null>|900300|900300|SIP/trunk-00000001|<null>|<null>|10:00:00|<null>|"
                          "10:01:00|13|<null>");
    QTest::newRow("overflow number of two campaigns: the one whose queue the caller joined")
        << twins << (QStringList(twinStore) << QStringLiteral("joined SIP/trunk-00000001 twina")) << 8
        << QStringLiteral("Overflowed|15|twina|<null>|900300|900300|SIP/trunk-00000001|<null>|<null>|10:00:00|<null>|"
                          "10:01:00|13|<null>");
}

void TestCdrRecorderDbAction::classificationDetails()
{
    QFETCH(CdrRecorderRow, row);
    QFETCH(QStringList, store);
    QFETCH(int, minorVersion);
    QFETCH(QString, expected);

    StoreFixture fixture(status.get());
    QHash<QString, ChannelInstance> channels;
    int nextUniqueId = 1;
    for (const QString& instruction : store) {
        const QStringList words = instruction.split(QLatin1Char(' '));
        const QString& verb = words.at(0);
        if (verb == QLatin1String("in") || verb == QLatin1String("ex")) {
            if (verb == QLatin1String("in"))
                fixture.peer(words.at(1).section(QLatin1Char('-'), 0, 0));
            channels.insert(words.at(1), fixture.channel(words.at(1), QStringLiteral("1603.%1").arg(nextUniqueId++)));
            continue;
        }
        if (verb == QLatin1String("queue")) {
            ChannelInstance record;
            record.setUniqueId(words.at(1));
            record.setJoinDateTime(callStart.addSecs(words.at(2).toInt()));
            record.setSecondsInQueue(words.at(3).toInt());
            record.setSecondsRinging(words.at(4).toInt());
            status->updateChannelInstanceQueue(record, words.at(1));
            continue;
        }
        QVERIFY2(channels.contains(words.at(1)), qPrintable(instruction));
        ChannelInstance& instance = channels[words.at(1)];
        if (verb == QLatin1String("ring")) {
            instance.setRingDateTime(callStart);
            instance.setSecondsRinging(words.at(2).toInt());
        } else if (verb == QLatin1String("xfer")) {
            instance.setTransferredChannel(true);
        } else if (verb == QLatin1String("account")) {
            instance.setAccountCode(words.at(2));
        } else if (verb == QLatin1String("extension")) {
            instance.setInitialExtension(words.at(2));
        } else if (verb == QLatin1String("cdr")) {
            instance.setReceivedCdrEvent(true);
        } else if (verb == QLatin1String("cause")) {
            instance.setHangUpCause(Channel::HangupCause(words.at(2).toInt()));
        } else if (verb == QLatin1String("joined")) {
            instance.setJoinQueue(words.at(2));
        } else {
            QFAIL(qPrintable(instruction));
        }
        status->updateChannelInstance(instance);
    }

    QVERIFY(write(row, QString(), minorVersion));
    const QList<QVariantList> rows = selectRows(database, readBackColumns);
    QCOMPARE(rows.size(), 1);
    QStringList stored;
    for (const QVariant& column : rows.constFirst())
        stored << shown(column);
    QCOMPARE(stored.join(QLatin1Char('|')), expected);
}

void TestCdrRecorderDbAction::hugeTextsAreStoredWholeAndLoggedCut()
{
    // Asterisk's texts may be huge: the row keeps them whole, the log lines
    // about the call cut each one as a web request's value is cut.
    CdrRecorderRow row = baseRow();
    const QString huge(65536, QLatin1Char('x'));
    row.setUserField(QStringLiteral("1601.5_") + huge);
    row.setLastData(huge);
    const qsizetype mark = logSize();
    QVERIFY(write(row));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT length(xepid) + length(lastdata) FROM mv_calls")).toInt(),
             7 + 2 * 65536);
    // A record dropped at the bound is logged whole but for its texts.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setCapacity(1);
    CdrPendingCall waiting;
    waiting.row = row;
    waiting.held = CdrHeldCall{};
    backlog.append(waiting);
    backlog.append(waiting);
    backlog.forget();
    backlog.setCapacity(CdrWriteBacklog::defaultCapacity);

    Log::append(QStringLiteral("huge texts mark"), Log::MainLog);
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains("huge texts mark"), 30000);
    const QList<QByteArray> lines = logSince(mark).split('\n');
    qsizetype longest = 0;
    for (const QByteArray& line : lines)
        longest = qMax(longest, line.size());
    QVERIFY2(longest < 8000, QByteArray::number(longest).constData());
    QVERIFY(logSince(mark).contains("inserted successfully!"));
    QVERIFY(logSince(mark).contains("is dropped: "));
    QVERIFY(logSince(mark).contains(" more characters)"));
}

void TestCdrRecorderDbAction::textsAreStoredByteForByte()
{
    CdrRecorderRow row = baseRow();
    row.setChannel(QStringLiteral("SIP/trunk-00000001"));
    row.setCallerId(QStringLiteral("\"O'Neil \\x\" <600100200>"));
    row.setLastData(QStringLiteral("it's \\ 100%1"));
    row.setDestination(QStringLiteral("busy"));
    row.setAccountCode(QStringLiteral(""));
    const qsizetype mark = logSize();
    QVERIFY(write(row));
    const QList<QVariantList> rows =
        selectRows(database, QStringLiteral("SELECT callerid, lastdata, destinationcallerid, username, disposition, "
                                            "dialednumber FROM mv_calls"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.constFirst().at(0).toString(), row.callerId());
    QCOMPARE(rows.constFirst().at(1).toString(), row.lastData());
    QVERIFY(rows.constFirst().at(2).isNull());
    QVERIFY(rows.constFirst().at(3).isNull());
    // The source channel is not in the store: no hang-up yet.
    QCOMPARE(rows.constFirst().at(4).toString(), QStringLiteral("13"));
    QVERIFY(logSince(mark).contains(
        "CdrRecorder: Call from xepId '', sourceChannel 'SIP/trunk-00000001', destinationChannel '' inserted successfully!"));
}

void TestCdrRecorderDbAction::timesAreStoredAtTheirInstantInWholeSeconds_data()
{
    QTest::addColumn<QByteArray>("zone");
    // The call's start, as an instant; it is shown to the writer in the zone.
    QTest::addColumn<QDateTime>("start");

    QTest::newRow("ahead of UTC, winter") << QByteArray("Europe/Madrid")
                                          << QDateTime(QDate(2026, 1, 15), QTime(9, 0, 0, 750), Qt::UTC);
    QTest::newRow("ahead of UTC, summer") << QByteArray("Europe/Madrid")
                                          << QDateTime(QDate(2026, 7, 15), QTime(8, 0, 0, 250), Qt::UTC);
    QTest::newRow("behind UTC, whole second") << QByteArray("America/New_York")
                                              << QDateTime(QDate(2026, 3, 2), QTime(15, 0), Qt::UTC);
    // 01:30 of that night comes twice; this is the second one.
    QTest::newRow("behind UTC, the hour the clocks go back shows twice")
        << QByteArray("America/New_York") << QDateTime(QDate(2026, 11, 1), QTime(6, 30, 0, 500), Qt::UTC);
    QTest::newRow("with a half-hour offset") << QByteArray("Asia/Kolkata")
                                             << QDateTime(QDate(2026, 3, 2), QTime(4, 29, 59, 999), Qt::UTC);
}

void TestCdrRecorderDbAction::timesAreStoredAtTheirInstantInWholeSeconds()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, start);

    const ScopedLocalZone local(zone);

    // The times of a Cdr as the call's local moments, milliseconds and all.
    CdrRecorderRow row = baseRow();
    row.setStartTime(start.toLocalTime());
    row.setAnswerTime(start.addMSecs(5400).toLocalTime());
    row.setEndTime(start.addSecs(60).toLocalTime());
    QVERIFY(write(row));
    const QList<QVariantList> rows = selectRows(
        database, QStringLiteral("SELECT extract(epoch FROM ringtime)::bigint, extract(epoch FROM answertime)::bigint, "
                                 "extract(epoch FROM hanguptime)::bigint FROM mv_calls"));
    QCOMPARE(rows.size(), 1);
    const qint64 whole = start.toMSecsSinceEpoch() / 1000;
    QCOMPARE(rows.constFirst(), (QVariantList{whole, (start.toMSecsSinceEpoch() + 5400) / 1000, whole + 60}));
}

void TestCdrRecorderDbAction::unsetUniqueIdFailsAndKeepsTheStoreMarks()
{
    StoreFixture store(status.get());
    const ChannelInstance caller = store.channel(QStringLiteral("SIP/trunk-00000001"), QStringLiteral("1602.1"));
    CdrRecorderRow row = baseRow();
    row.setUniqueId(QString());
    row.setChannel(caller.channelWithInstanceId());
    row.setUserField(QStringLiteral("1602.17_201_12"));
    const qsizetype mark = logSize();
    QVERIFY(write(row));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), 0);
    const QByteArray log = logSince(mark);
    QVERIFY2(log.contains("CdrRecorder: Insert failed "), log.constData());
    // Campaign 12 serves a queue, so the call without destination is a
    // queue call missed within the (unlimited) pick-up time.
    QVERIFY2(log.contains(", Missed, 12, 1602.17_201_12_cleaned\n"), log.constData());
    QVERIFY(log.contains("CdrRecorder: ") && log.contains("violates not-null constraint"));
    QVERIFY(status->channelInstance(caller.channelWithInstanceId(), 0).receivedCdrEvent());
}

void TestCdrRecorderDbAction::abandonedQueueCallTakesTheAgentSnapshot()
{
    StoreFixture store(status.get());
    store.peer(QStringLiteral("SIP/201"));
    store.channel(QStringLiteral("SIP/201-00000009"), QStringLiteral("1609.1"), ChannelInstance::StateUp);
    AppConstants::settings()->setValue(QStringLiteral("General/AutoPickUpSeconds"), 5);
    CdrRecorderRow row = baseRow();
    row.setChannel(QStringLiteral("SIP/trunk-00000001"));
    row.setLastApplication(QStringLiteral("Queue"));
    row.setLastData(QStringLiteral("sales,t,,,300"));
    row.setUserField(QStringLiteral("1602.17_201_12"));
    row.setDuration(8);
    QVERIFY(write(row));
    const QList<QVariantList> calls = selectRows(database, readBackColumns);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.constFirst().at(0).toString(), QStringLiteral("Abandoned"));
    QVERIFY(calls.constFirst().at(9).isNull());
    const QList<QVariantList> snapshot = selectRows(
        database, QStringLiteral("SELECT uniqueid, campaignid, username, loginstatus, userstatus, speaking "
                                 "FROM mv_abandoned_userstatus ORDER BY username"));
    QCOMPARE(snapshot.size(), 2);
    QCOMPARE(snapshot.at(0).at(2).toString(), QStringLiteral("ana"));
    QCOMPARE(snapshot.at(0).at(3).toString(), QStringLiteral("BreakMode"));
    QCOMPARE(snapshot.at(0).at(5).toBool(), false);
    QCOMPARE(snapshot.at(1).at(2).toString(), QStringLiteral("pepe"));
    QCOMPARE(snapshot.at(1).at(5).toBool(), true);

    // Within the pick-up time it is a missed call, not a snapshot.
    row.setDuration(3);
    QVERIFY(write(row));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT type || ' ' || xepid FROM mv_calls WHERE callid = 2")).toString(),
             QStringLiteral("Missed 1602.17_201_12_cleaned"));
}

void TestCdrRecorderDbAction::refusedSnapshotGoesOnWithTheNextAgent()
{
    QVERIFY(sql(QStringLiteral("ALTER TABLE mv_abandoned_userstatus ADD CONSTRAINT refuse_ana CHECK (username <> 'ana')")));
    CdrRecorderRow row = baseRow();
    row.setChannel(QStringLiteral("SIP/trunk-00000001"));
    row.setLastApplication(QStringLiteral("Queue"));
    row.setLastData(QStringLiteral("sales,t,,,300"));
    const qsizetype mark = logSize();
    QVERIFY(write(row));

    // The refusal is told and dropped; the next agent and the call are stored.
    QCOMPARE(selectValue(database, QStringLiteral("SELECT string_agg(username, ',' ORDER BY username) FROM "
                                                  "mv_abandoned_userstatus")).toString(),
             QStringLiteral("pepe"));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT type FROM mv_calls")).toString(), QStringLiteral("Abandoned"));
    const QByteArray log = logSince(mark);
    QVERIFY2(log.contains("CdrRecorder ERROR: Insertion in abandoned userstatus failed. Uniqueid: 1602.17. Username: "
                          "ana. LoginStatus: BreakMode. UserStatus:"),
             log.constData());
    QVERIFY(!log.contains("is kept until the database can be reached"));
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
}

void TestCdrRecorderDbAction::callsOutlastALostSessionAndAreStoredOnce()
{
    CdrRecorderRow first = baseRow();
    first.setUniqueId(QStringLiteral("1701.1"));
    first.setChannel(QStringLiteral("SIP/trunk-00000001"));
    first.setDestinationChannel(QStringLiteral("SIP/trunk-00000002"));
    CdrRecorderRow second = first;
    second.setUniqueId(QStringLiteral("1701.2"));

    const qsizetype mark = logSize();
    {
        QSqlDatabase admin = database.open(QStringLiteral("cdr-admin"));
        // The session is lost while the insert is on its way (it waits for
        // a lock here): a session found ended before a statement is opened
        // again first, with nothing sent on it.
        TableLock lock(database, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        post(first);
        QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
        // Every session but the administrator's, the lock's included, the
        // waiting insert's first.
        QVERIFY2(cutDatabase(admin), qPrintable(database.lastError()));
        lock.release();
        // The insert fails on the lost session and the reopening is refused.
        QTRY_VERIFY_WITH_TIMEOUT(!threads.database()->isRunning(), 30000);
        QVERIFY2(logSince(mark).contains("CdrRecorder: The call with uniqueid '1701.1' is kept until the database can be "
                                         "reached.\n"),
                 logSince(mark).constData());
        post(second);
        QVERIFY(database.setConnectionsAllowed(true));

        // Whether the lost insert reached the server is unknown to the
        // writer: here it did, before the session ended.
        QSqlQuery stored(admin);
        stored.prepare(QStringLiteral("INSERT INTO mv_calls (sourceuniqueid, sourcechannel, destinationchannel, ringtime, "
                                      "hanguptime) VALUES (?, ?, ?, ?, ?)"));
        stored.addBindValue(first.uniqueId());
        stored.addBindValue(first.channel());
        stored.addBindValue(first.destinationChannel());
        stored.addBindValue(first.startTime());
        stored.addBindValue(first.endTime());
        QVERIFY2(stored.exec(), qPrintable(stored.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cdr-admin"));

    QVERIFY(runner->start());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 2, 30000);
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1701.1"), QStringLiteral("1701.2")}));
    QVERIFY(logSince(mark).contains("CdrRecorder: The call with uniqueid '1701.1' was stored before the connection failed.\n"));
}

void TestCdrRecorderDbAction::callsOutlastALockThatOutrunsTheWatchdog()
{
    CdrRecorderRow first = baseRow();
    first.setUniqueId(QStringLiteral("1702.1"));
    first.setChannel(QStringLiteral("SIP/trunk-00000001"));
    CdrRecorderRow second = first;
    second.setUniqueId(QStringLiteral("1702.2"));

    KeepAliveThread::instance()->setAllowance(1000);
    TableLock lock(database, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    const qsizetype mark = logSize();
    post(first);
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains("CdrRecorder: The call with uniqueid '1702.1' is kept until the "
                                                     "database can be reached.\n"),
                             30000);
    post(second);
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 2, 30000);
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1702.1"), QStringLiteral("1702.2")}));
    QVERIFY(threads.database()->isRunning());
}

void TestCdrRecorderDbAction::callsMeetingNoConnectionWaitClassified()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    QStringList channels;
    for (int call = 1; call <= 3; ++call) {
        const QString channel = QStringLiteral("SIP/trunk-0000000%1").arg(call);
        channels << store.channel(channel, QStringLiteral("1703.%1").arg(call)).channelWithInstanceId();
        CdrRecorderRow row = baseRow();
        row.setUniqueId(QStringLiteral("1703.%1").arg(call));
        row.setChannel(channels.constLast());
        rows << row;
    }
    CdrWriteBacklog::instance().setCapacity(2);

    const qsizetype mark = logSize();
    QVERIFY2(database.setConnectionsAllowed(false), qPrintable(database.lastError()));
    // Classified as they end, whatever the database: the store is marked.
    for (const CdrRecorderRow& row : rows)
        CdrRecorderDbAction::record(status.get(), row, 0, 6, QString(), 0);
    for (const QString& channel : channels)
        QVERIFY(status->channelInstance(channel, 0).receivedCdrEvent());
    QVERIFY(runner->run([] {
        QSqlDatabase::database(DbThread::connectionName(), false).close();
        CdrRecorderDbAction writer;
        writer.execute();
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!threads.database()->isRunning(), 30000);
    // The logger thread writes the lines after the actions ran: wait for them.
    const QByteArray dropped = "ERROR: CdrRecorder: The backlog of calls waiting for the database is full, the call "
                               "with uniqueid '1703.1' is dropped: ";
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).count("CdrRecorder conection failed ") >= 2
                                 && logSince(mark).contains(dropped),
                             30000);
    QCOMPARE(logSince(mark).count("CdrRecorder conection failed "), 2);
    QCOMPARE(CdrWriteBacklog::instance().size(), 2);

    QVERIFY(database.setConnectionsAllowed(true));
    QVERIFY(runner->start());
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 2, 30000);
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1703.2"), QStringLiteral("1703.3")}));
    // Each call was told unreachable once, however often it was tried.
    QCOMPARE(logSince(mark).count("CdrRecorder conection failed "), 2);
}

void TestCdrRecorderDbAction::burstIsStoredTogetherWithEachCallsLinesInOrder()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    QStringList expectedLines;
    QStringList expectedIds;
    for (int call = 1; call <= 5; ++call) {
        rows << outgoingCall(store, call);
        expectedLines << bookedAndWrittenLines(rows.constLast());
        expectedIds << rows.constLast().uniqueId();
    }
    const qsizetype mark = logSize();
    postBurst(rows);
    QVERIFY(settleDatabaseThread(*runner));

    QCOMPARE(storedUniqueIds(), expectedIds);
    // One transaction wrote them all.
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(DISTINCT xmin::text) FROM mv_calls")).toInt(), 1);
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(*) FROM mv_calls WHERE username = 'pepe' AND "
                                                  "type = 'Unanswered'")).toInt(),
             5);
    QTRY_COMPARE(writerLines(logSince(mark)).size(), expectedLines.size());
    QCOMPARE(writerLines(logSince(mark)), expectedLines);
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
    for (const CdrRecorderRow& row : std::as_const(rows))
        QVERIFY(status->channelInstance(row.channel(), 0).receivedCdrEvent());
}

void TestCdrRecorderDbAction::burstWithARefusedRowStoresTheOthers()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 4; ++call)
        rows << outgoingCall(store, call);
    // sourceuniqueid is NOT NULL.
    rows[1].setUniqueId(QString());
    const qsizetype mark = logSize();
    postBurst(rows);
    QVERIFY(settleDatabaseThread(*runner));

    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1801.1"), QStringLiteral("1801.3"),
                                             QStringLiteral("1801.4")}));
    // Each call's lines in turn, the refused one's failure in its place.
    QTRY_COMPARE(writerLines(logSince(mark)).size(), 9);
    const QStringList lines = writerLines(logSince(mark));
    QCOMPARE(lines.mid(0, 2), bookedAndWrittenLines(rows.at(0)));
    QCOMPARE(lines.at(2), bookedAndWrittenLines(rows.at(1)).constFirst());
    QVERIFY2(lines.at(3).startsWith(QStringLiteral("CdrRecorder: Insert failed ")), qPrintable(lines.at(3)));
    QVERIFY2(lines.at(4).contains(QStringLiteral("violates not-null constraint")), qPrintable(lines.at(4)));
    QCOMPARE(lines.mid(5, 2), bookedAndWrittenLines(rows.at(2)));
    QCOMPARE(lines.mid(7, 2), bookedAndWrittenLines(rows.at(3)));
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
    QVERIFY(status->channelInstance(rows.at(1).channel(), 0).receivedCdrEvent());
}

void TestCdrRecorderDbAction::burstCancelledByTheWatchdogIsStoredOnceInOrder()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    QStringList expectedIds;
    for (int call = 1; call <= 3; ++call) {
        rows << outgoingCall(store, call);
        expectedIds << rows.constLast().uniqueId();
    }
    KeepAliveThread::instance()->setAllowance(1000);
    TableLock lock(database, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    const qsizetype mark = logSize();
    postBurst(rows);
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains("CdrRecorder: The call with uniqueid '1801.3' is kept until the "
                                                     "database can be reached.\n"),
                             30000);
    // A call that ends meanwhile goes after them.
    CdrRecorderRow later = outgoingCall(store, 4);
    expectedIds << later.uniqueId();
    post(later);
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 4, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), expectedIds);
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
    QVERIFY(threads.database()->isRunning());
}

void TestCdrRecorderDbAction::burstsLongerThanABatchAreStoredOnceInOrder_data()
{
    // The writer takes the next batch while the server stores one: a batch
    // that fails puts it back first.
    QTest::addColumn<int>("refused"); // the call whose row the server refuses, or 0
    QTest::addColumn<bool>("locked"); // the first batch meets a lock past the watchdog
    QTest::addColumn<int>("transactions");

    // A refused batch is written one by one, the refused row in no
    // transaction; a cancelled one is looked for in one statement and
    // written together again.
    const int batch = CdrRecorderDbAction::batchCapacity;
    QTest::addRow("all stored") << 0 << false << 3;
    QTest::addRow("a row of the first batch refused") << 10 << false << (batch - 1) + 2;
    QTest::addRow("a row of the second batch refused") << batch + 10 << false << (batch - 1) + 2;
    QTest::addRow("the first batch cancelled") << 0 << true << 3;
}

void TestCdrRecorderDbAction::burstsLongerThanABatchAreStoredOnceInOrder()
{
    QFETCH(int, refused);
    QFETCH(bool, locked);
    QFETCH(int, transactions);

    StoreFixture store(status.get());
    const int calls = 2 * CdrRecorderDbAction::batchCapacity + 22;
    QList<CdrRecorderRow> rows;
    QStringList expectedIds;
    for (int call = 1; call <= calls; ++call) {
        rows << outgoingCall(store, call);
        if (call == refused)
            rows.last().setUniqueId(QString()); // sourceuniqueid is NOT NULL
        else
            expectedIds << rows.constLast().uniqueId();
    }
    KeepAliveThread::instance()->setAllowance(1000);
    TableLock lock(database, QStringLiteral("mv_calls"));
    if (locked)
        QVERIFY(lock.lock());
    const qsizetype mark = logSize();
    postBurst(rows);
    if (locked) {
        const QByteArray lastOfTheFirst = QStringLiteral("CdrRecorder: The call with uniqueid '1801.%1' is kept until "
                                                         "the database can be reached.\n")
                                              .arg(CdrRecorderDbAction::batchCapacity)
                                              .toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains(lastOfTheFirst), 30000);
        QVERIFY(lock.release());
    }

    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), expectedIds.size(), 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), expectedIds);
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(DISTINCT xmin::text) FROM mv_calls")).toInt(),
             transactions);
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
    // Nothing is left in flight either: a cause for each batch's calls finds
    // them stored.
    for (const QString& uniqueId : {expectedIds.constFirst(), expectedIds.at(CdrRecorderDbAction::batchCapacity + 20),
                                    expectedIds.constLast()}) {
        QCOMPARE(CdrWriteBacklog::instance().takeHangupCause(uniqueId, 16), CdrWriteBacklog::CauseReach::Stored);
    }
}

void TestCdrRecorderDbAction::hangUpRacingTheCdrEndsInTheRecordOrFollowsIt()
{
    // The Cdr and the Hangup of one call handled at the same moment, many
    // times: either the record carries the cause or the Hangup found the
    // record's mark (and sends the cause after it). Never neither.
    StoreFixture store(status.get());
    const QDateTime when = callStart.addSecs(60);
    for (int call = 1; call <= 300; ++call) {
        const QString uniqueId = QStringLiteral("1810.%1").arg(call);
        const ChannelInstance caller =
            store.channel(QStringLiteral("SIP/trunk-%1").arg(call, 8, 10, QLatin1Char('0')), uniqueId);
        CdrRecorderRow row = baseRow();
        row.setUniqueId(uniqueId);
        row.setChannel(caller.channelWithInstanceId());
        row.setDestination(QStringLiteral("600100200"));

        QSemaphore ready;
        QSemaphore go;
        bool hangupFoundTheMark = false;
        std::unique_ptr<QThread> hangup(QThread::create([&] {
            ready.release();
            go.acquire();
            hangupFoundTheMark = status->channelHungUp(caller, Channel::HangupUserBusy, when);
        }));
        hangup->start();
        QVERIFY(ready.tryAcquire(1, TestDbThread::timeoutMSecs));
        go.release();
        CdrRecorderDbAction::record(status.get(), row, 0, 6, QString(), 0);
        QVERIFY(hangup->wait(TestDbThread::timeoutMSecs));

        const QList<CdrPendingCall> recorded = emptyBacklog();
        QCOMPARE(recorded.size(), 1);
        const QString disposition = recorded.constFirst().row.disposition();
        QVERIFY2(hangupFoundTheMark != (disposition == QLatin1String("4")),
                 qPrintable(QStringLiteral("call %1: disposition %2, hang-up found the mark: %3")
                                .arg(call)
                                .arg(disposition)
                                .arg(hangupFoundTheMark)));
        // Both sides are in: the entry is gone.
        QVERIFY(!status->containsChannelInstanceFromId(caller.id()));
    }
}

void TestCdrRecorderDbAction::hangUpCauseReachesARecordStillWaiting()
{
    // The Cdr first, the database stalled: the Hangup's cause reaches the
    // record that waits, not only the rows already stored.
    StoreFixture store(status.get());
    const CdrRecorderRow first = outgoingCall(store, 1);
    const CdrRecorderRow second = outgoingCall(store, 2);
    TableLock lock(database, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    post(first);
    QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
    post(second);
    QCOMPARE(CdrWriteBacklog::instance().size(), 1);
    const ChannelInstance secondCaller = status->channelInstance(second.channel(), 0);
    QVERIFY(status->channelHungUp(secondCaller, Channel::HangupUserBusy, callStart.addSecs(60)));
    UpdateCdrHaungUpCause::trigger(threads.database(), second.uniqueId(), Channel::HangupUserBusy);
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 2, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT string_agg(disposition, ',' ORDER BY callid) FROM mv_calls"))
                 .toString(),
             QStringLiteral("13,4"));
}

void TestCdrRecorderDbAction::backlogBoundCountsCallsBehindAStalledStatement()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 5; ++call)
        rows << outgoingCall(store, call);
    CdrWriteBacklog::instance().setCapacity(3);
    TableLock lock(database, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    const qsizetype mark = logSize();
    post(rows.at(0));
    // The first call's insert waits for the lock; the others wait behind it.
    QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
    for (const CdrRecorderRow& row : rows.mid(1))
        post(row);
    const QByteArray dropped = "ERROR: CdrRecorder: The backlog of calls waiting for the database is full, the call "
                               "with uniqueid '1801.2' is dropped: ";
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains(dropped), 30000);
    QCOMPARE(CdrWriteBacklog::instance().size(), 3);
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 4, 30000);
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1801.1"), QStringLiteral("1801.3"),
                                             QStringLiteral("1801.4"), QStringLiteral("1801.5")}));
    QCOMPARE(logSince(mark).count("is dropped: "), 1);
}

void TestCdrRecorderDbAction::waitingCallsSurviveInTheSpoolAndAreStoredOnce()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 3; ++call)
        rows << outgoingCall(store, call);
    const QString spool = environment.root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl");
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setSpoolFile(spool);

    // Nothing waits: nothing touches the disk.
    QVERIFY(write(rows.at(0)));
    QCOMPARE(storedUniqueIds(), QStringList{rows.at(0).uniqueId()});
    QVERIFY(!QFileInfo::exists(spool));

    // The connection fails: the calls are spooled.
    KeepAliveThread::instance()->setAllowance(1000);
    {
        TableLock lock(database, QStringLiteral("mv_calls"));
        QVERIFY(lock.lock());
        const qsizetype mark = logSize();
        post(rows.at(1));
        post(rows.at(2));
        QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains("is kept until the database can be reached"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(spool).size() > 0, 30000);
        // The process ends here: what the backlog held is gone with it, and
        // the first of them did reach the table before.
        QVERIFY(runner->stop());
        QCOMPARE(CdrWriteBacklog::instance().size(), 2);
        CdrWriteBacklog::instance().forget();
    }
    {
        QSqlDatabase admin = database.open(QStringLiteral("cdr-spool-admin"));
        QSqlQuery stored(admin);
        stored.prepare(QStringLiteral("INSERT INTO mv_calls (sourceuniqueid, sourcechannel, destinationchannel, "
                                      "ringtime, hanguptime) VALUES (?, ?, ?, ?, ?)"));
        stored.addBindValue(rows.at(1).uniqueId());
        stored.addBindValue(rows.at(1).channel());
        stored.addBindValue(rows.at(1).destinationChannel());
        stored.addBindValue(rows.at(1).startTime());
        stored.addBindValue(rows.at(1).endTime());
        QVERIFY2(stored.exec(), qPrintable(stored.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cdr-spool-admin"));
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);

    // The next start reads them back, before any new call.
    backlog.setSpoolFile(spool);
    QCOMPARE(backlog.loadSpool(), 2);
    QVERIFY(runner->start());
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 3, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), (QStringList{rows.at(0).uniqueId(), rows.at(1).uniqueId(), rows.at(2).uniqueId()}));
    // Stored as classified when the calls ended.
    QCOMPARE(userAndType(rows.at(2).uniqueId()), QStringLiteral("pepe Unanswered"));
    QTRY_VERIFY(!QFileInfo::exists(spool));
}

void TestCdrRecorderDbAction::callsHeldForTheUsersCountAndWaitInTheBacklog()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 5; ++call)
        rows << outgoingCall(store, call);
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setCapacity(3);
    const qsizetype mark = logSize();
    // A call classified before the users came goes at once.
    post(rows.at(0));
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds(), QStringList{rows.at(0).uniqueId()}, 30000);

    for (const CdrRecorderRow& row : rows.mid(1))
        CdrBacklogRowHolder::instance().hold(row, false, 0, 6, QString(), 0, false);
    // They count towards the bound like any waiting call.
    QCOMPARE(backlog.size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains("ERROR: CdrRecorder: The backlog of calls waiting for the "
                                                     "database is full, the call with uniqueid '1801.2' is dropped: "),
                             30000);
    // A writer stops before them.
    CdrRecorderDbAction::writeBacklog(threads.database());
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), QStringList{rows.at(0).uniqueId()});
    QCOMPARE(backlog.size(), 3);

    // Released: classified from the store as it is, and written in order.
    CdrBacklogRowHolder::releaseWith(status.get(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 4, 30000);
    QCOMPARE(storedUniqueIds(), (QStringList{rows.at(0).uniqueId(), rows.at(2).uniqueId(), rows.at(3).uniqueId(),
                                             rows.at(4).uniqueId()}));
    QCOMPARE(userAndType(rows.at(4).uniqueId()), QStringLiteral("pepe Unanswered"));
}

void TestCdrRecorderDbAction::callsHeldForTheUsersSurviveInTheSpool()
{
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 2; ++call)
        rows << outgoingCall(store, call);
    const QString spool = environment.root() + QStringLiteral("/var/spool/kestrovane/cdr-held.jsonl");
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setSpoolFile(spool);
    for (const CdrRecorderRow& row : rows)
        CdrBacklogRowHolder::instance().hold(row, false, 0, 6, QString(), 0, false);
    // On disk at once: a held call cannot be written at once.
    QVERIFY(QFileInfo(spool).size() > 0);

    // Classified in this run, then the process ends before the writer ran:
    // the file's later copy, classified, is the one read back.
    QVERIFY(runner->stop());
    CdrBacklogRowHolder::releaseWith(status.get(), nullptr);
    backlog.forget();
    backlog.setSpoolFile(spool);
    QCOMPARE(backlog.loadSpool(), 2);
    QVERIFY(runner->start());
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 2, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), (QStringList{rows.at(0).uniqueId(), rows.at(1).uniqueId()}));
    QCOMPARE(userAndType(rows.at(1).uniqueId()), QStringLiteral("pepe Unanswered"));
    QTRY_VERIFY(!QFileInfo::exists(spool));
}

void TestCdrRecorderDbAction::spoolGoesOnInTheFileAtItsName_data()
{
    QTest::addColumn<bool>("movedAway");
    QTest::newRow("removed") << false;
    QTest::newRow("moved away") << true;
}

void TestCdrRecorderDbAction::spoolGoesOnInTheFileAtItsName()
{
    // The spool stays open between appends; a file removed or moved away
    // meanwhile must not swallow the next calls.
    QFETCH(bool, movedAway);
    StoreFixture store(status.get());
    QList<CdrRecorderRow> rows;
    for (int call = 1; call <= 3; ++call)
        rows << outgoingCall(store, call);
    const QString spool = environment.root() + QStringLiteral("/var/spool/kestrovane/cdr-moved.jsonl");
    const QString moved = spool + QStringLiteral(".old");
    QFile::remove(moved);
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setSpoolFile(spool);
    CdrBacklogRowHolder::instance().hold(rows.at(0), false, 0, 6, QString(), 0, false);
    CdrBacklogRowHolder::instance().hold(rows.at(1), false, 0, 6, QString(), 0, false);
    QVERIFY(QFileInfo(spool).size() > 0);
    QVERIFY(movedAway ? QFile::rename(spool, moved) : QFile::remove(spool));

    CdrBacklogRowHolder::instance().hold(rows.at(2), false, 0, 6, QString(), 0, false);
    QFile file(spool);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    QCOMPARE(lines.count('\n'), 1);
    QVERIFY(lines.contains(rows.at(2).uniqueId().toUtf8()));
    QVERIFY(!lines.contains(rows.at(1).uniqueId().toUtf8()));

    QVERIFY(runner->stop());
    CdrBacklogRowHolder::releaseWith(status.get(), nullptr);
    backlog.forget();
    QFile::remove(spool);
    QFile::remove(moved);
    backlog.setSpoolFile(QString());
    QVERIFY(runner->start());
}

void TestCdrRecorderDbAction::recordsRefusedByAReadOnlyDatabaseWait_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("waits");
    QTest::newRow("read-only (25006): they wait and are stored once, in order")
        << QStringLiteral("25006") << QStringLiteral("cannot execute % in a read-only transaction") << true;
    QTest::newRow("another refusal (23514): logged and dropped")
        << QStringLiteral("23514") << QStringLiteral("% violates check constraint") << false;
}

void TestCdrRecorderDbAction::recordsRefusedByAReadOnlyDatabaseWait()
{
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(bool, waits);
    const QStringList tables{QStringLiteral("mv_calls"), QStringLiteral("merovantis_calls"),
                             QStringLiteral("merovantis_records")};
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_calls, merovantis_records RESTART IDENTITY")));
    // Every write of a record is refused as the server refuses it.
    QString refuse = QStringLiteral(
        "CREATE OR REPLACE FUNCTION refuse_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'%1', TG_OP USING ERRCODE = '%2'; END $$;\n")
        .arg(message, state);
    QString lift;
    for (const QString& table : tables) {
        refuse += QStringLiteral("CREATE TRIGGER refuse_writes BEFORE INSERT OR UPDATE ON %1 FOR EACH ROW EXECUTE "
                                 "FUNCTION refuse_writes();\n")
                      .arg(table);
        lift += QStringLiteral("DROP TRIGGER IF EXISTS refuse_writes ON %1;\n").arg(table);
    }
    QVERIFY(sql(lift + refuse));
    const auto lifted = qScopeGuard([&] { database.exec(lift); });

    QList<CdrRecorderRow> calls;
    for (int call = 1; call <= 3; ++call) {
        CdrRecorderRow row = baseRow();
        row.setUniqueId(QStringLiteral("1902.%1").arg(call));
        row.setChannel(QStringLiteral("SIP/trunk-0000000%1").arg(call));
        calls << row;
    }
    const QList<CdrSideRow> sideRows = rowsAboutCalls();
    const qsizetype mark = logSize();
    // The calls go together (one batch), then each row about a call posts
    // a writer of its own: each of them tries the front again.
    postBurst(calls);
    for (const CdrSideRow& row : sideRows)
        CdrSideRow::post(threads.database(), row);
    QVERIFY(settleDatabaseThread(*runner));

    const QByteArray waiting = "CdrRecorder: The call records and the rows about calls wait: the database refuses "
                               "writes (cannot execute INSERT in a read-only transaction). They are written once "
                               "writes succeed.\n";
    const QByteArray writable = "CdrRecorder: The database takes writes again: the waiting call records are written.\n";
    const auto storedRows = [this] {
        return selectValue(database, QStringLiteral("SELECT (SELECT count(*) FROM mv_calls) + (SELECT count(*) FROM "
                                                    "merovantis_calls) + (SELECT count(*) FROM merovantis_records)"))
            .toInt();
    };
    QCOMPARE(storedRows(), 0);
    if (!waits) {
        // Each is refused on its own, logged with its values, and dropped.
        QCOMPARE(CdrWriteBacklog::instance().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(logSince(mark).count("CdrRecorder: Insert failed "), 3, 30000);
        for (const QByteArray& line :
             {QByteArray("CDR: Unable to register a machine call from 'Local/600900901@from-campaign'"),
              QByteArray("CDR: Unable to register the failed call from 'Local/600900901@from-campaign'"),
              QByteArray("CDR: Unable to register the call from 'SIP/trunk-00000093' with uniqueid '1901.3'"),
              QByteArray("CDR: Unable to register the Night call from 'SIP/trunk-00000093' with uniqueid '1901.4'"),
              QByteArray("Error can't insert the record with channel SIP/trunk-00000096.")})
            QTRY_VERIFY2_WITH_TIMEOUT(logSince(mark).contains(line), line.constData(), 30000);
        QVERIFY(!logSince(mark).contains(waiting));
        QVERIFY(sql(lift));
        CdrRecorderDbAction::retryRefusedWrites(threads.database(), Clock::currentDateTime().addDays(1));
        QVERIFY(settleDatabaseThread(*runner));
        QCOMPARE(storedRows(), 0);
        return;
    }

    // Everything waits in its place; the waiting is told once.
    QCOMPARE(CdrWriteBacklog::instance().size(), int(calls.size() + sideRows.size()));
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains(waiting), 30000);
    // Tries that meet the refusal again store nothing and say nothing.
    for (int retry = 1; retry <= 2; ++retry) {
        CdrRecorderDbAction::retryRefusedWrites(
            threads.database(),
            Clock::currentDateTime().addMSecs(qint64(retry) * CdrWriteBacklog::refusedRetryMSecs));
        QVERIFY(settleDatabaseThread(*runner));
    }
    QCOMPARE(storedRows(), 0);
    QCOMPARE(CdrWriteBacklog::instance().size(), int(calls.size() + sideRows.size()));

    // Writes succeed again: the next due try stores everything, once.
    QVERIFY(sql(lift));
    CdrRecorderDbAction::retryRefusedWrites(threads.database(), Clock::currentDateTime().addDays(1));
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(), 9, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(CdrWriteBacklog::instance().size(), 0);
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1902.1"), QStringLiteral("1902.2"),
                                             QStringLiteral("1902.3")}));
    QStringList types;
    for (const QVariantList& row :
         selectRows(database, QStringLiteral("SELECT type, sourceuniqueid FROM merovantis_calls ORDER BY callid")))
        types << row.at(0).toString() + QLatin1Char(' ') + row.at(1).toString();
    QCOMPARE(types, (QStringList{QStringLiteral("Machine 901--1"), QStringLiteral("Failed 902-1"),
                                 QStringLiteral("Abandoned 1901.3"), QStringLiteral("Night 1901.4")}));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT string_agg(sourceuniqueid || ' ' || (finished IS NOT "
                                                  "NULL)::text, ', ' ORDER BY sourceuniqueid) FROM "
                                                  "merovantis_records"))
                 .toString(),
             QStringLiteral("1901.4 true, 1901.6 true"));

    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains(writable), 30000);
    const QByteArray log = logSince(mark);
    QCOMPARE(log.count(waiting), 1);
    QCOMPARE(log.count(writable), 1);
    QVERIFY2(log.indexOf(waiting) < log.indexOf(writable), log.constData());
    // No record was told refused.
    for (const char* failure : {"Insert failed", "Unable to register", "can't insert", "can't update"})
        QVERIFY2(!log.contains(failure), log.constData());
    QVERIFY(!CdrWriteBacklog::instance().refusesWrites());
}

void TestCdrRecorderDbAction::recordsStoredByTheOtherDaemonAreCountedNotWrittenAgain()
{
    // Two daemons followed the same calls for a moment at a takeover; the
    // one that holds the database stored them, each row about a call at the
    // moment of its own clock (a millisecond on). This one hands over what
    // it holds, each looked for first: nothing is stored twice, and what it
    // found is counted, not logged as inserted.
    QVERIFY(sql(QStringLiteral("TRUNCATE merovantis_calls, merovantis_records RESTART IDENTITY")));
    StoreFixture store(status.get());
    const CdrRecorderRow both = outgoingCall(store, 1);
    const CdrRecorderRow ownOnly = outgoingCall(store, 2);
    const QList<CdrSideRow> all = rowsAboutCalls();
    // The machine, the abandoned and the (answered) night call.
    const QList<CdrSideRow> sides{all.at(0), all.at(2), all.at(3)};
    post(both);
    for (CdrSideRow row : sides) {
        row.moment = row.moment.addMSecs(1);
        CdrSideRow::post(threads.database(), row);
    }
    QVERIFY(settleDatabaseThread(*runner));
    const CdrWriteBacklog::WriteCounts before = CdrWriteBacklog::instance().writeCounts();
    const qsizetype mark = logSize();

    CdrWriteBacklog::instance().setLookFirst(true);
    const auto done = qScopeGuard([] { CdrWriteBacklog::instance().setLookFirst(false); });
    postBurst({both, ownOnly});
    for (const CdrSideRow& row : sides)
        CdrSideRow::post(threads.database(), row);
    QVERIFY(settleDatabaseThread(*runner));

    QCOMPARE(storedUniqueIds(), (QStringList{both.uniqueId(), ownOnly.uniqueId()}));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT string_agg(type || ' ' || sourceuniqueid, ', ' ORDER BY "
                                                  "callid) FROM merovantis_calls"))
                 .toString(),
             QStringLiteral("Machine 901--1, Abandoned 1901.3, Night 1901.4"));
    QCOMPARE(selectValue(database, QStringLiteral("SELECT count(*) FROM merovantis_records")).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(logSince(mark).contains(bookedAndWrittenLines(ownOnly).constLast().toUtf8()), 30000);
    const QByteArray log = logSince(mark);
    QCOMPARE(log.count("inserted successfully!"), 1);
    QVERIFY(!log.contains("registered."));
    // The hand-over says how many in a line of its own.
    QVERIFY(!log.contains("found stored already"));
    const CdrWriteBacklog::WriteCounts after = CdrWriteBacklog::instance().writeCounts();
    QCOMPARE(after.written - before.written, 1);
    QCOMPARE(after.found - before.found, 1);
    QCOMPARE(after.sideFound - before.sideFound, 3);
    QCOMPARE(after.sideWritten - before.sideWritten, 0);
}

void TestCdrRecorderDbAction::causeFromTheCdrGoesOnlyWhereNoneIs()
{
    // The session ended without the Hangup of calls whose Cdr came: the
    // cause of the Cdr's disposition goes into their records, waiting or
    // stored, but never over a cause they have.
    StoreFixture store(status.get());
    const CdrRecorderRow stored = outgoingCall(store, 1);
    const CdrRecorderRow withCause = outgoingCall(store, 2);
    post(stored);
    post(withCause);
    QVERIFY(settleDatabaseThread(*runner));
    UpdateCdrHaungUpCause::trigger(threads.database(), withCause.uniqueId(), int(Channel::HangupUserBusy));
    QVERIFY(settleDatabaseThread(*runner));

    // A third waits: the database thread is held.
    const CdrRecorderRow waiting = outgoingCall(store, 3);
    const auto held = std::make_shared<QSemaphore>();
    const auto gate = std::make_shared<QSemaphore>();
    threads.database()->postAction(new HoldingDbAction(held, gate));
    QVERIFY(held->tryAcquire(1, TestDbThread::timeoutMSecs));
    post(waiting);
    CdrBacklogRowHolder& holder = CdrBacklogRowHolder::instance();
    for (const CdrRecorderRow& row : {stored, withCause, waiting})
        holder.causeWithoutHangup(row.uniqueId(), int(Channel::HangupNormalClearing));
    gate->release();
    QVERIFY(settleDatabaseThread(*runner));

    const auto disposition = [this](const CdrRecorderRow& row) {
        return selectValue(database, QStringLiteral("SELECT disposition FROM mv_calls WHERE sourceuniqueid = '%1'")
                                         .arg(row.uniqueId()))
            .toString();
    };
    QCOMPARE(disposition(stored), QString::number(int(Channel::HangupNormalClearing)));
    QCOMPARE(disposition(withCause), QString::number(int(Channel::HangupUserBusy)));
    QCOMPARE(disposition(waiting), QString::number(int(Channel::HangupNormalClearing)));
}

void TestCdrRecorderDbAction::callEndingDuringTheRetrievalTakesItsDestinationsUniqueId_data()
{
    QTest::addColumn<bool>("learnt");
    QTest::addColumn<QString>("destinationUniqueId");
    QTest::newRow("learnt from the Unlink or the Hangup") << true << QStringLiteral("1803.11");
    QTest::newRow("nothing learnt") << false << QStringLiteral("-");
}

void TestCdrRecorderDbAction::callEndingDuringTheRetrievalTakesItsDestinationsUniqueId()
{
    QFETCH(bool, learnt);
    QFETCH(QString, destinationUniqueId);
    // The call ended while the status retrieval ran: the store never saw its
    // destination, whose unique id came with the events after its Cdr.
    StoreFixture store(status.get());
    store.peer(QStringLiteral("SIP/201"));
    CdrRecorderRow row = baseRow();
    row.setUniqueId(QStringLiteral("1803.1"));
    row.setChannel(store.channel(QStringLiteral("SIP/201-00000031"), row.uniqueId()).channelWithInstanceId());
    row.setDestinationChannel(QStringLiteral("SIP/trunk-00000032"));
    row.setDestination(QStringLiteral("600100200"));
    CdrBacklogRowHolder& holder = CdrBacklogRowHolder::instance();
    holder.hold(row, false, 0, 6, QString(), 0, false);
    if (learnt)
        holder.learnUniqueId(QStringLiteral("SIP/trunk-00000032"), QStringLiteral("1803.11"));
    CdrBacklogRowHolder::releaseWith(status.get(), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds(), QStringList{row.uniqueId()}, 30000);
    QCOMPARE(selectValue(database, QStringLiteral("SELECT COALESCE(destinationuniqueid, '-') FROM mv_calls"))
                 .toString(),
             destinationUniqueId);
    // Forgotten at the release: nothing learnt then reaches a later call.
    holder.release(nullptr);
}

} // namespace tst_cdrrecorderdbaction

KESTROVANE_TEST_GUILESS_MAIN(tst_cdrrecorderdbaction::TestCdrRecorderDbAction)
#include "tst_cdrrecorderdbaction.moc"
