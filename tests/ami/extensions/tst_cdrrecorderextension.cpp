#include "ami/extensions/cdrrecorderextension.h"
#include "ami/extensions/versionextension.h"
#include "users/userlist.h"
#include "base/clock.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/db/databasethreads.h"
#include "support/ami/versionfixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_cdrrecorderextension {

namespace {

struct Posted {
    CdrRecorderRow row;
    int serverId;
    int minorVersion;
    QString externalPrefix;
    int microVersion;
};

QList<Posted> posted;

void capture(const CdrRecorderRow& row, int serverId, int minorVersion, const QString& externalPrefix,
             int microVersion)
{
    posted << Posted{row, serverId, minorVersion, externalPrefix, microVersion};
}

QString time(const QDateTime& moment)
{
    return moment.isNull() ? QStringLiteral("null") : moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString text(const QString& value)
{
    return value.isNull() ? QStringLiteral("unset") : value;
}

// The row's fields, one "name=value" each, in the row's order.
QStringList fields(const CdrRecorderRow& row)
{
    return {"accountCode=" + text(row.accountCode()),
            "source=" + text(row.source()),
            "destination=" + text(row.destination()),
            "destinationContext=" + text(row.destinationContext()),
            "callerId=" + text(row.callerId()),
            "channel=" + text(row.channel()),
            "destinationChannel=" + text(row.destinationChannel()),
            "lastApplication=" + text(row.lastApplication()),
            "lastData=" + text(row.lastData()),
            "joinTime=" + time(row.joinTime()),
            "startTime=" + time(row.startTime()),
            "answerTime=" + time(row.answerTime()),
            "endTime=" + time(row.endTime()),
            "billableSeconds=" + QString::number(row.billableSeconds()),
            "campaignId=" + QString::number(row.campaignId()),
            "duration=" + QString::number(row.duration()),
            "disposition=" + text(row.disposition()),
            "AMAFlags=" + text(row.AMAFlags()),
            "uniqueId=" + text(row.uniqueId()),
            "userField=" + text(row.userField()),
            "type=" + text(row.type()),
            "queue=" + text(row.queue()),
            "separator=" + (row.separator().isNull() ? QStringLiteral("null") : QString(row.separator())),
            "dialedNumber=" + text(row.dialedNumber()),
            "destinationContextReal=" + text(row.destinationContextReal()),
            "destinationUniqueId=" + text(row.destinationUniqueId()),
            "xepId=" + text(row.xepId())};
}

// The fields the capture leaves at the defaults of a new row.
const QStringList untouched = {"joinTime=null",      "campaignId=0",           "type=unset",
                               "queue=unset",        "dialedNumber=unset",     "destinationContextReal=unset",
                               "destinationUniqueId=unset", "xepId=unset"};

QStringList withUntouched(QStringList expected)
{
    for (const QString& field : untouched) {
        const QString name = field.section(QLatin1Char('='), 0, 0);
        for (QString& line : expected) {
            if (line.section(QLatin1Char('='), 0, 0) == name)
                line = field;
        }
    }
    return expected;
}

const QString answeredCall = QStringLiteral(
    "Event: Cdr\nPrivilege: cdr,all\nAccountCode: ana\nSource: 201\nDestination: 600100200\n"
    "DestinationContext: kestrovane-candidate-call-14\nCallerID: \"Ana\" <201>\n"
    "Channel: SIP/201-0000000a\nDestinationChannel: SIP/trunk-0000000b\nLastApplication: Dial\n"
    "LastData: SIP/trunk/600100200,30,tT\nStartTime: 2024-03-05 14:00:05\nAnswerTime: 2024-03-05 14:00:12\n"
    "EndTime: 2024-03-05 14:03:59\nDuration: 234\nBillableSeconds: 227\nDisposition: ANSWERED\n"
    "AMAFlags: DOCUMENTATION\nUniqueID: 1709647205.10\nUserField: 1709647205.10_201_12\n");

void setUsers(const QList<User>& users)
{
    QVERIFY(QMetaObject::invokeMethod(UserList::instance(), "updateUserList", Qt::DirectConnection,
                                      Q_ARG(QList<User>, users)));
}

} // namespace

class TestCdrRecorderExtension : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void versions_data();
    void versions();
    void withoutVersionExtension();
    void mapping_data();
    void mapping();
    void onlyTheExactName();
    void externalPrefixReadAtEachRow();
    void accountCodeFromTheUserList_data();
    void accountCodeFromTheUserList();
    void abandonedQueueCall();
    void replayOfRealSessions_data();
    void replayOfRealSessions();
    void withoutWriter();
    void rowsWaitForTheFirstUserLoad();
    void rowsWaitNoLongerThanTheLimit();
    void rowsWaitInTheHolderUntilTheUsersCome();
    void rowsWaitForTheStoreOfTheSession_data();
    void rowsWaitForTheStoreOfTheSession();
    void heldRowsAreClassifiedOnceTheStoreIsWhole();
    void cdrWithoutItsHangupTakesItsDispositionAtTheSessionsEnd_data();
    void cdrWithoutItsHangupTakesItsDispositionAtTheSessionsEnd();
    void uniqueIdsAreLearntWhileTheStoreIsBuilt();

private:
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
};

void TestCdrRecorderExtension::init()
{
    posted.clear();
    CdrRecorderExtension::setRowWriter(&capture);
    UserList::instance()->clear();
}

void TestCdrRecorderExtension::cleanup()
{
    CdrRecorderExtension::setRowWriter(nullptr);
    CdrRecorderExtension::setWaitForUsers(false);
    CdrRecorderExtension::setRowHolder(nullptr);
    Clock::reset();
}

void TestCdrRecorderExtension::versions_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("micro");
    QTest::newRow("not known") << QStringList() << QChar(',') << 6 << 0;
    QTest::newRow("1.4.21") << QStringList{"1.4.21"} << QChar('|') << 4 << 21;
    QTest::newRow("1.2.17") << QStringList{"1.2.17"} << QChar('|') << 2 << 17;
    QTest::newRow("1.6.2") << QStringList{"1.6.2"} << QChar(',') << 6 << 2;
    QTest::newRow("1.8.5 passes as 6") << QStringList{"1.8.5"} << QChar(',') << 6 << 5;
    QTest::newRow("11.25.3") << QStringList{"11.25.3"} << QChar(',') << 6 << 3;
    QTest::newRow("1.4 then 1.8 keeps the bar") << QStringList{"1.4.21", "1.8.5"} << QChar('|') << 4 << 5;
    QTest::newRow("1.4 then 2.0 keeps the bar") << QStringList{"1.4.21", "2.0.1"} << QChar('|') << 4 << 1;
    QTest::newRow("1.8 then 1.4") << QStringList{"1.8.5", "1.4.21"} << QChar('|') << 4 << 21;
}

void TestCdrRecorderExtension::versions()
{
    QFETCH(QStringList, reports);
    QFETCH(QChar, separator);
    QFETCH(int, minor);
    QFETCH(int, micro);

    ExtensionHarness h;
    auto* version = addAsteriskVersion(h, QString());
    h.add<CdrRecorderExtension>();
    h.setManagerVersion(QStringLiteral("1.1"));
    for (const QString& report : reports) {
        version->queryAsteriskVersion();
        QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), report}}));
    }
    h.receive(answeredCall);
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().row.separator(), separator);
    QCOMPARE(posted.first().minorVersion, minor);
    QCOMPARE(posted.first().microVersion, micro);
    QCOMPARE(posted.first().serverId, 0);
}

void TestCdrRecorderExtension::withoutVersionExtension()
{
    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    // A version extension added later is not followed.
    auto* version = addAsteriskVersion(h, QStringLiteral("1.4.21"));
    QCOMPARE(version->asteriskMinorVersion(), 4);
    h.receive(answeredCall);
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().row.separator(), QChar(','));
    QCOMPARE(posted.first().minorVersion, 6);
    QCOMPARE(posted.first().microVersion, 0);
}

void TestCdrRecorderExtension::mapping_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("answered call") << answeredCall
                                   << withUntouched({"accountCode=ana",
                                                     "source=201",
                                                     "destination=600100200",
                                                     "destinationContext=kestrovane-candidate-call-14",
                                                     "callerId=\"Ana\" <201>",
                                                     "channel=SIP/201-0000000a",
                                                     "destinationChannel=SIP/trunk-0000000b",
                                                     "lastApplication=Dial",
                                                     "lastData=SIP/trunk/600100200,30,tT",
                                                     "joinTime=",
                                                     "startTime=2024-03-05 14:00:05",
                                                     "answerTime=2024-03-05 14:00:12",
                                                     "endTime=2024-03-05 14:03:59",
                                                     "billableSeconds=227",
                                                     "campaignId=",
                                                     "duration=234",
                                                     "disposition=ANSWERED",
                                                     "AMAFlags=DOCUMENTATION",
                                                     "uniqueId=1709647205.10",
                                                     "userField=1709647205.10_201_12",
                                                     "type=",
                                                     "queue=",
                                                     "separator=,",
                                                     "dialedNumber=",
                                                     "destinationContextReal=",
                                                     "destinationUniqueId=",
                                                     "xepId="});
    QTest::newRow("unanswered, odd numbers, headers missing")
        << "Event: Cdr\nAccountCode: luis\nSource: 201\nDestination: 202\nChannel: SIP/201-0000000c\n"
           "StartTime: 2024-03-05 14:10:00\nAnswerTime: \nEndTime: 14:10:30\nDuration: 30s\n"
           "BillableSeconds: \nDisposition: NO ANSWER\nUniqueID: 1709647800.12\n"
        << withUntouched({"accountCode=luis",
                          "source=201",
                          "destination=202",
                          "destinationContext=",
                          "callerId=",
                          "channel=SIP/201-0000000c",
                          "destinationChannel=",
                          "lastApplication=",
                          "lastData=",
                          "joinTime=",
                          "startTime=2024-03-05 14:10:00",
                          "answerTime=null",
                          "endTime=null",
                          "billableSeconds=0",
                          "campaignId=",
                          "duration=0",
                          "disposition=NO ANSWER",
                          "AMAFlags=",
                          "uniqueId=1709647800.12",
                          "userField=",
                          "type=",
                          "queue=",
                          "separator=,",
                          "dialedNumber=",
                          "destinationContextReal=",
                          "destinationUniqueId=",
                          "xepId="});
}

void TestCdrRecorderExtension::mapping()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expected);

    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    h.receive(script);
    QCOMPARE(posted.size(), 1);
    QCOMPARE(fields(posted.first().row), expected);
    QVERIFY(h.written().isEmpty());
}

void TestCdrRecorderExtension::onlyTheExactName()
{
    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    h.event(QStringLiteral("cdr"), {{QStringLiteral("AccountCode"), QStringLiteral("ana")}});
    h.event(QStringLiteral("CDR"), {{QStringLiteral("AccountCode"), QStringLiteral("ana")}});
    h.event(QStringLiteral("Cdrs"), {{QStringLiteral("AccountCode"), QStringLiteral("ana")}});
    QVERIFY(posted.isEmpty());
    h.event(QStringLiteral("Cdr"), {{QStringLiteral("AccountCode"), QStringLiteral("ana")}});
    QCOMPARE(posted.size(), 1);
}

void TestCdrRecorderExtension::externalPrefixReadAtEachRow()
{
    ExtensionHarness h;
    ManagerData settings;
    settings.setExternalPrefix(QStringLiteral("0"));
    h.setManagerData(settings);
    h.add<CdrRecorderExtension>();
    h.receive(answeredCall);
    settings.setExternalPrefix(QStringLiteral("99"));
    h.setManagerData(settings);
    h.receive(answeredCall);
    QCOMPARE(posted.size(), 2);
    QCOMPARE(posted.at(0).externalPrefix, QStringLiteral("0"));
    QCOMPARE(posted.at(1).externalPrefix, QStringLiteral("99"));
}

void TestCdrRecorderExtension::accountCodeFromTheUserList_data()
{
    QTest::addColumn<int>("loginStatus");
    QTest::addColumn<QString>("userExtension");
    QTest::addColumn<QString>("accountCode");
    QTest::newRow("logged in") << int(User::LoggedIn) << "201" << "ana";
    QTest::newRow("on a break") << int(User::BreakMode) << "201" << "ana";
    QTest::newRow("logged out") << int(User::LoggedOut) << "201" << "";
    QTest::newRow("nobody at the extension") << int(User::LoggedIn) << "202" << "";
}

void TestCdrRecorderExtension::accountCodeFromTheUserList()
{
    QFETCH(int, loginStatus);
    QFETCH(QString, userExtension);
    QFETCH(QString, accountCode);

    setUsers({User(QStringLiteral("ana"), userExtension, QStringLiteral("from-internal"),
                   User::LoginStatus(loginStatus))});
    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    h.receive(QString(answeredCall).replace(QStringLiteral("AccountCode: ana"), QStringLiteral("AccountCode: ")));
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().row.accountCode(), accountCode);
    QStringList log{"Warnning: AccountCode for Cdr Event from channel source 201 is empty, trying to get the user "
                    "trough the UserList"};
    if (accountCode.isEmpty())
        log << "Fail! No user obtained from channel source 201";
    else
        log << "Succes! User obtained from channel source 201. User: ana";
    QCOMPARE(h.mainLogEntries(), log);
}

void TestCdrRecorderExtension::abandonedQueueCall()
{
    setUsers({User(QStringLiteral("ana"), QStringLiteral("600100200"), QString(), User::LoggedIn)});
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 20, 45));
    Clock::setFixed(now);
    ExtensionHarness h;
    auto* version = addAsteriskVersion(h, QString());
    auto* recorder = h.add<CdrRecorderExtension>();
    version->queryAsteriskVersion();
    QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), QStringLiteral("1.4.21")}}));
    const int logged = int(h.mainLogEntries().size());

    ChannelInstance caller;
    caller.setServerId(0);
    caller.setChannel(QStringLiteral("SIP/trunk-0000000d"));
    caller.setCallerIdName(QStringLiteral("Ana"));
    caller.setCallerIdNumber(QStringLiteral("600100200"));
    caller.setContext(QStringLiteral("from-trunk"));
    caller.setUniqueId(QStringLiteral("1709648400.13"));
    caller.addQueueId(QStringLiteral("0~support"));
    caller.addQueueId(QStringLiteral("0~sales"));
    caller.setJoinDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 20, 5)));
    // As the queue extension calls it: directly, by name.
    QVERIFY(QMetaObject::invokeMethod(recorder, "registerAbandonedCall", Qt::DirectConnection,
                                      Q_ARG(ChannelInstance, caller)));

    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().minorVersion, 4);
    QCOMPARE(fields(posted.first().row), withUntouched({"accountCode=unset",
                                                        "source=\"Ana\" <600100200>",
                                                        "destination=unset",
                                                        "destinationContext=from-trunk",
                                                        "callerId=\"Ana\" <600100200>",
                                                        "channel=SIP/trunk-0000000d",
                                                        "destinationChannel=unset",
                                                        "lastApplication=Queue",
                                                        "lastData=sales",
                                                        "joinTime=",
                                                        "startTime=2024-03-05 14:20:05",
                                                        "answerTime=null",
                                                        "endTime=2024-03-05 14:20:45",
                                                        "billableSeconds=0",
                                                        "campaignId=",
                                                        "duration=0",
                                                        "disposition=unset",
                                                        "AMAFlags=unset",
                                                        "uniqueId=1709648400.13",
                                                        "userField=unset",
                                                        "type=",
                                                        "queue=",
                                                        "separator=|",
                                                        "dialedNumber=",
                                                        "destinationContextReal=",
                                                        "destinationUniqueId=",
                                                        "xepId="}));
    // The account code is not looked up for an abandoned caller.
    QCOMPARE(h.mainLogEntries().size(), logged);
}

void TestCdrRecorderExtension::replayOfRealSessions_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("firstUniqueId");
    QTest::newRow("session") << "asterisk-11.25.3-session.txt" << "1797237123.3";
    QTest::newRow("sip calls") << "asterisk-11.25.3-sip-calls.txt" << QString();
}

void TestCdrRecorderExtension::replayOfRealSessions()
{
    QFETCH(QString, file);
    QFETCH(QString, firstUniqueId);

    AmiCapture capture;
    QVERIFY(capture.load(AmiCapture::path(file)));
    int cdrEvents = 0;
    for (const AmiCapture::Message& message : capture.messages())
        cdrEvents += message.lines.value(0) == QLatin1String("Event: Cdr") ? 1 : 0;
    QVERIFY(cdrEvents > 0);

    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    h.receive(SimulatedAsteriskScript::readCaptureFile(AmiCapture::path(file)));
    QCOMPARE(posted.size(), cdrEvents);
    // Every event gives a row, even the failed originate's, whose texts are all empty.
    for (const Posted& row : std::as_const(posted)) {
        QVERIFY(!row.row.uniqueId().isNull());
        QVERIFY(row.row.startTime().isValid());
        QVERIFY(row.row.endTime().isValid());
        QVERIFY(row.row.duration() >= 0);
    }
    if (!firstUniqueId.isEmpty()) {
        const CdrRecorderRow first = posted.first().row;
        QCOMPARE(first.uniqueId(), firstUniqueId);
        QCOMPARE(first.destination(), QStringLiteral("601"));
        QCOMPARE(first.channel(), QStringLiteral("Local/601@local-test-00000001;2"));
        QCOMPARE(first.lastData(), QStringLiteral("Local/600@local-test/n,10"));
        QCOMPARE(first.userField(), QStringLiteral("test601"));
        QCOMPARE(first.answerTime(), QDateTime(QDate(2026, 12, 14), QTime(8, 32, 3)));
    }
}

void TestCdrRecorderExtension::withoutWriter()
{
    CdrRecorderExtension::setRowWriter(nullptr);
    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    QTest::ignoreMessage(QtWarningMsg, "CdrRecorderExtension: no call-record writer; the record of "
                                       "\"1709647205.10\" is lost");
    h.receive(answeredCall);
    QVERIFY(posted.isEmpty());
}

void TestCdrRecorderExtension::rowsWaitForTheFirstUserLoad()
{
    // Right after a connection the user list is empty: a call that ends then
    // waits for the load and is booked to its user.
    CdrRecorderExtension::setWaitForUsers(true);
    ExtensionHarness h;
    auto* recorder = h.add<CdrRecorderExtension>();
    h.manager()->setReady();
    const QString unbooked = QString(answeredCall).replace(QStringLiteral("AccountCode: ana"), QStringLiteral("AccountCode: "));
    h.receive(unbooked);
    h.receive(QString(unbooked).replace(QStringLiteral("1709647205.10"), QStringLiteral("1709647205.11")));
    QVERIFY(posted.isEmpty());
    QCOMPARE(recorder->waitingRows(), 2);

    setUsers({User(QStringLiteral("ana"), QStringLiteral("201"), QStringLiteral("from-internal"), User::LoggedIn)});
    QTRY_COMPARE(posted.size(), 2);
    QCOMPARE(posted.at(0).row.uniqueId(), QStringLiteral("1709647205.10"));
    QCOMPARE(posted.at(1).row.uniqueId(), QStringLiteral("1709647205.11"));
    QCOMPARE(posted.at(0).row.accountCode(), QStringLiteral("ana"));
    QCOMPARE(posted.at(1).row.accountCode(), QStringLiteral("ana"));
    QCOMPARE(recorder->waitingRows(), 0);

    // Loaded once: later rows go at once, even with the list emptied.
    UserList::instance()->clear();
    h.receive(answeredCall);
    QCOMPARE(posted.size(), 3);
}

void TestCdrRecorderExtension::rowsWaitNoLongerThanTheLimit()
{
    CdrRecorderExtension::setWaitForUsers(true);
    ExtensionHarness h;
    auto* recorder = h.add<CdrRecorderExtension>();
    recorder->setWaitLimit(50);
    h.receive(answeredCall);
    QVERIFY(posted.isEmpty());
    // The database may stay away: the rows go without the users.
    QTRY_COMPARE(posted.size(), 1);
    QCOMPARE(posted.first().row.uniqueId(), QStringLiteral("1709647205.10"));
}

// Keeps the rows as the daemon's backlog does, and books them at the release.
class RecordingHolder : public CdrRowHolder
{
public:
    void hold(const CdrRecorderRow& row, bool book, int, int, const QString&, int, bool storeWhole) override
    {
        held.append({row, book});
        whole.append(storeWhole);
    }
    void classifyHeld() override
    {
        ++classifications;
        whole.fill(true);
    }
    void release(void (*bookToUser)(CdrRecorderRow& row)) override
    {
        ++releases;
        for (auto& [row, book] : held) {
            if (book)
                bookToUser(row);
            released << row;
        }
        held.clear();
    }
    void learnUniqueId(const QString& channel, const QString& uniqueId) override
    {
        learnt << channel + QLatin1Char('=') + uniqueId;
    }
    void causeWithoutHangup(const QString& uniqueId, int cause) override
    {
        causes << uniqueId + QLatin1Char('=') + QString::number(cause);
    }

    QList<std::pair<CdrRecorderRow, bool>> held;
    // Whether each row was classified from a whole store (when held, or since).
    QList<bool> whole;
    QList<CdrRecorderRow> released;
    int releases = 0;
    int classifications = 0;
    QStringList learnt;
    QStringList causes;
};

void TestCdrRecorderExtension::rowsWaitInTheHolderUntilTheUsersCome()
{
    RecordingHolder holder;
    CdrRecorderExtension::setRowHolder(&holder);
    CdrRecorderExtension::setWaitForUsers(true);
    ExtensionHarness h;
    auto* recorder = h.add<CdrRecorderExtension>();
    h.manager()->setReady();
    const QString unbooked =
        QString(answeredCall).replace(QStringLiteral("AccountCode: ana"), QStringLiteral("AccountCode: "));
    h.receive(unbooked);
    QCOMPARE(holder.held.size(), 1);
    QVERIFY(holder.held.first().second);
    // The store is whole: classified from it at once, only the users wait.
    QCOMPARE(holder.whole, QList<bool>{true});
    QCOMPARE(recorder->waitingRows(), 1);
    QCOMPARE(holder.releases, 0);
    QVERIFY(posted.isEmpty());

    setUsers({User(QStringLiteral("ana"), QStringLiteral("201"), QStringLiteral("from-internal"), User::LoggedIn)});
    QTRY_COMPARE(holder.releases, 1);
    QCOMPARE(holder.released.size(), 1);
    QCOMPARE(holder.released.first().accountCode(), QStringLiteral("ana"));
    QCOMPARE(recorder->waitingRows(), 0);
    CdrRecorderExtension::setRowHolder(nullptr);
}

void TestCdrRecorderExtension::rowsWaitForTheStoreOfTheSession_data()
{
    QTest::addColumn<bool>("usersFirst"); // the users are loaded before the Cdr comes
    QTest::addColumn<bool>("withHolder");

    QTest::newRow("users loaded, rows wait here") << true << false;
    QTest::newRow("users loaded, rows wait in the holder") << true << true;
    QTest::newRow("users loaded after the store, in the holder") << false << true;
}

void TestCdrRecorderExtension::rowsWaitForTheStoreOfTheSession()
{
    // A Cdr that comes during the status retrieval (a call in progress at
    // the login ends) waits until the store is whole, users or not.
    QFETCH(bool, usersFirst);
    QFETCH(bool, withHolder);
    RecordingHolder holder;
    if (withHolder)
        CdrRecorderExtension::setRowHolder(&holder);
    CdrRecorderExtension::setWaitForUsers(true);
    const QList<User> users{
        User(QStringLiteral("ana"), QStringLiteral("201"), QStringLiteral("from-internal"), User::LoggedIn)};
    if (usersFirst)
        setUsers(users);
    ExtensionHarness h;
    auto* recorder = h.add<CdrRecorderExtension>();
    h.receive(answeredCall);
    QCOMPARE(recorder->waitingRows(), 1);
    QVERIFY(posted.isEmpty());
    QCOMPARE(holder.releases, 0);
    if (!usersFirst) {
        // The users alone do not release it.
        setUsers(users);
        QCOMPARE(recorder->waitingRows(), 1);
        QCOMPARE(holder.releases, 0);
    }

    if (withHolder)
        QCOMPARE(holder.whole, QList<bool>{false});
    h.manager()->setReady();
    QCOMPARE(recorder->waitingRows(), 0);
    if (withHolder) {
        QCOMPARE(holder.releases, 1);
        QCOMPARE(holder.released.size(), 1);
        QCOMPARE(holder.released.first().uniqueId(), QStringLiteral("1709647205.10"));
    } else {
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().row.uniqueId(), QStringLiteral("1709647205.10"));
    }
    // Whole from then on: the next row goes at once.
    h.receive(QString(answeredCall).replace(QStringLiteral("1709647205.10"), QStringLiteral("1709647205.11")));
    QCOMPARE(recorder->waitingRows(), 0);
    QCOMPARE(posted.size(), withHolder ? 1 : 2);
    CdrRecorderExtension::setRowHolder(nullptr);
}

void TestCdrRecorderExtension::heldRowsAreClassifiedOnceTheStoreIsWhole()
{
    // The store becomes whole before the users come (the database is away):
    // the rows held during the retrieval are classified from it then, and
    // the later ones as they come; the users still release them.
    RecordingHolder holder;
    CdrRecorderExtension::setRowHolder(&holder);
    CdrRecorderExtension::setWaitForUsers(true);
    ExtensionHarness h;
    auto* recorder = h.add<CdrRecorderExtension>();
    h.receive(answeredCall);
    QCOMPARE(holder.whole, QList<bool>{false});
    QCOMPARE(holder.classifications, 0);
    h.manager()->setReady();
    QCOMPARE(holder.classifications, 1);
    QCOMPARE(holder.whole, QList<bool>{true});
    QCOMPARE(holder.releases, 0);
    h.receive(QString(answeredCall).replace(QStringLiteral("1709647205.10"), QStringLiteral("1709647205.11")));
    QCOMPARE(holder.whole, (QList<bool>{true, true}));
    QCOMPARE(recorder->waitingRows(), 2);
    QVERIFY(posted.isEmpty());

    setUsers({User(QStringLiteral("ana"), QStringLiteral("201"), QStringLiteral("from-internal"), User::LoggedIn)});
    QTRY_COMPARE(holder.releases, 1);
    QCOMPARE(holder.released.size(), 2);
    QCOMPARE(recorder->waitingRows(), 0);
    CdrRecorderExtension::setRowHolder(nullptr);
}

void TestCdrRecorderExtension::cdrWithoutItsHangupTakesItsDispositionAtTheSessionsEnd_data()
{
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("hangup"); // "after", "before" the Cdr, or "never"
    QTest::addColumn<QStringList>("causes");

    const QString uniqueId = QStringLiteral("1709647205.10");
    const auto cause = [&uniqueId](Channel::HangupCause cause) {
        return QStringList{uniqueId + QLatin1Char('=') + QString::number(int(cause))};
    };
    QTest::newRow("answered, no Hangup") << "ANSWERED" << "never" << cause(Channel::HangupNormalClearing);
    QTest::newRow("busy, no Hangup") << "BUSY" << "never" << cause(Channel::HangupUserBusy);
    QTest::newRow("no answer, no Hangup") << "NO ANSWER" << "never" << cause(Channel::HangupNoAnswer);
    QTest::newRow("congestion, no Hangup") << "CONGESTION" << "never" << cause(Channel::HangupCongestion);
    QTest::newRow("failed, no Hangup") << "FAILED" << "never" << cause(Channel::HangupUnknown);
    QTest::newRow("a disposition of no cause") << "DOCUMENTATION" << "never" << QStringList();
    QTest::newRow("its Hangup after it") << "ANSWERED" << "after" << QStringList();
    QTest::newRow("its Hangup before it") << "ANSWERED" << "before" << QStringList();
}

void TestCdrRecorderExtension::cdrWithoutItsHangupTakesItsDispositionAtTheSessionsEnd()
{
    QFETCH(QString, disposition);
    QFETCH(QString, hangup);
    QFETCH(QStringList, causes);

    // Asterisk 11 sends a call's Cdr before its Hangups; a session cut in
    // between leaves the call without a Hangup for good.
    RecordingHolder holder;
    CdrRecorderExtension::setRowHolder(&holder);
    const QString hangupEvent = QStringLiteral("Event: Hangup\nChannel: SIP/201-0000000a\nUniqueid: 1709647205.10\n"
                                               "Cause: 16\n");
    {
        ExtensionHarness h;
        auto* recorder = h.add<CdrRecorderExtension>();
        if (hangup == QLatin1String("before")) {
            // As the call tracker leaves it: the entry waits for its Cdr.
            ChannelInstance ended = h.status()->channelInstance(QStringLiteral("SIP/201-0000000a"), 0);
            h.status()->channelHungUp(ended, Channel::HangupNormalClearing, QDateTime::currentDateTime());
            h.receive(hangupEvent);
        }
        h.receive(QString(answeredCall).replace(QStringLiteral("Disposition: ANSWERED"),
                                                QStringLiteral("Disposition: ") + disposition));
        QCOMPARE(posted.size(), 1);
        if (hangup == QLatin1String("after"))
            h.receive(hangupEvent);
        QCOMPARE(recorder->cdrsWithoutHangup(), hangup == QLatin1String("never") ? 1 : 0);
        QVERIFY(holder.causes.isEmpty());
    }
    // The session (its client and extensions) is over.
    QCOMPARE(holder.causes, causes);
}

void TestCdrRecorderExtension::uniqueIdsAreLearntWhileTheStoreIsBuilt()
{
    // The call tracker follows no event during the status retrieval: the
    // unique ids the Unlink and the Hangup carry reach the row holder then,
    // and only then.
    RecordingHolder holder;
    CdrRecorderExtension::setRowHolder(&holder);
    CdrRecorderExtension::setWaitForUsers(true);
    ExtensionHarness h;
    h.add<CdrRecorderExtension>();
    const QString unlink = QStringLiteral("Event: Bridge\nBridgestate: Unlink\nChannel1: SIP/201-0000000a\n"
                                          "Channel2: SIP/trunk-0000000b\nUniqueid1: 1709647205.10\n"
                                          "Uniqueid2: 1709647205.11\n");
    const QString hangup = QStringLiteral("Event: Hangup\nChannel: SIP/trunk-0000000b\nUniqueid: 1709647205.11\n"
                                          "Cause: 16\n");
    const QString link = QString(unlink).replace(QStringLiteral("Unlink"), QStringLiteral("Link"));
    h.receive(link);
    h.receive(unlink);
    h.receive(hangup);
    QCOMPARE(holder.learnt, (QStringList{QStringLiteral("SIP/201-0000000a=1709647205.10"),
                                         QStringLiteral("SIP/trunk-0000000b=1709647205.11"),
                                         QStringLiteral("SIP/trunk-0000000b=1709647205.11")}));
    holder.learnt.clear();
    h.manager()->setReady();
    h.receive(unlink);
    h.receive(hangup);
    QVERIFY(holder.learnt.isEmpty());
}

} // namespace tst_cdrrecorderextension

KESTROVANE_TEST_GUILESS_MAIN(tst_cdrrecorderextension::TestCdrRecorderExtension)
#include "tst_cdrrecorderextension.moc"
