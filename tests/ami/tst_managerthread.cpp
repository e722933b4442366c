#include "ami/client/amiclient.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/keepaliveextension.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"

#include "support/ami/managerthreadextensions.h"
#include "support/ami/recordingtelephony.h"
#include "support/ami/retrievalextensions.h"
#include "support/ami/telephonyvalues.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedpbx.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace tst_managerthread {

namespace {

// Records the thread in which a signal reached it (directly connected).
class ThreadProbe : public QObject
{
    Q_OBJECT

public:
    QList<QThread*> threads;

public slots:
    void hit() { threads << QThread::currentThread(); }
};

} // namespace

class TestManagerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queriesBeforeTheFirstStart();
    void connectedOnlyAfterTheRetrieval();
    void failedLoginEndsTheRun();
    void failedRetrievalEndsTheLoop();
    void quitRequestsInTheEventLoop();
    void quitWhileConnectingIsDeferred_data();
    void quitWhileConnectingIsDeferred();
    void everyRunStartsAfresh();
    void deferredQuitSparesTheNextRun();
    void relaysArriveInTheMainThread_data();
    void relaysArriveInTheMainThread();
    void relaysKeepTheirOrderAcrossABatch();
    void trackerRecordingRequestReachesTheRecorder();
    void keepAliveQuitNamesItsRequester();
    void supportsWhisperSpy_data();
    void supportsWhisperSpy();
    void isUnknownNumber_data();
    void isUnknownNumber();

private:
    // Starts the thread, with the standard extensions on the simulated
    // Asterisk 11 of the recorded calls or with no extension at all, and
    // waits for connected().
    bool startConnected(ManagerThread& thread, bool standard = true);
    // managedQuit() and the end of the run.
    bool stop(ManagerThread& thread);
    // Starts the thread without extensions; its login gets no answer.
    bool startHeldInTheLogin(ManagerThread& thread);
    QString mainLog();

    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
    ManagerThreadExtensions m_extensions;
};

void TestManagerThread::initTestCase()
{
    registerMetaTypes();
}

void TestManagerThread::init()
{
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestManagerThread::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

bool TestManagerThread::startConnected(ManagerThread& thread, bool standard)
{
    if (standard) {
        SimulatedPbx::install(*m_asterisk);
        thread.setClientSetup(m_extensions.setup());
    } else {
        thread.setClientSetup([](AmiClient*) {});
    }
    QSignalSpy connected(&thread, &ManagerThread::connected);
    thread.start();
    return connected.wait() && thread.isConnected();
}

bool TestManagerThread::stop(ManagerThread& thread)
{
    thread.managedQuit();
    return QTest::qWaitFor([&thread] { return thread.isFinished(); }, 5000);
}

QString TestManagerThread::mainLog()
{
    Log::closeLog();
    return QString::fromUtf8(m_env->readLogFile(QStringLiteral("mainlog")));
}

void TestManagerThread::queriesBeforeTheFirstStart()
{
    ManagerThread thread;
    QVERIFY(!thread.isConnected());
    QCOMPARE(thread.version(), QString());
    QCOMPARE(thread.majorVersion(), -1);
    QCOMPARE(thread.minorVersion(), -1);
    QVERIFY(!thread.supportsAgents());
    QVERIFY(!thread.supportsWhisperSpy());
    QVERIFY(thread.asteriskStatus());
}

void TestManagerThread::connectedOnlyAfterTheRetrieval()
{
    ManagerThread thread;
    thread.setClientSetup([](AmiClient* client) { addRetrievalDoubles(client->extensionManager()); });
    QSignalSpy connected(&thread, &ManagerThread::connected);
    ThreadProbe probe;
    connect(&thread, &ManagerThread::connected, &probe, &ThreadProbe::hit, Qt::DirectConnection);
    thread.start();

    // The retrieval waits for the version: logged in, but not connected yet.
    QVERIFY(m_asterisk->waitForActions(2));
    QVERIFY(!thread.isConnected());
    m_asterisk->setReply("SIPpeers", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    m_asterisk->setReply("IAXpeerlist", "Response: Success\n\nEvent: PeerlistComplete\nActionID: ${ActionID}\n");
    m_asterisk->setReply("QueueStatus", "Response: Success\n\nEvent: QueueStatusComplete\nActionID: ${ActionID}\n");
    m_asterisk->setReply("Status", "Response: Success\n\nEvent: StatusComplete\nActionID: ${ActionID}\n");
    m_asterisk->setReply("ParkedCalls", "Response: Success\n\nEvent: ParkedCallsComplete\nActionID: ${ActionID}\n");
    m_asterisk->reply(m_asterisk->actions("CoreSettings").first(), "Response: Success\nAsteriskVersion: 1.6.2.24\n");

    QVERIFY(connected.wait());
    QCOMPARE(probe.threads, QList<QThread*>({QThread::currentThread()}));
    QVERIFY(thread.isConnected());
    QCOMPARE(thread.version(), QStringLiteral("1.6.2.24"));
    QCOMPARE(thread.majorVersion(), 1);
    QCOMPARE(thread.minorVersion(), 6);
    QVERIFY(!thread.supportsAgents());
    QVERIFY(thread.supportsWhisperSpy());
    QVERIFY(thread.supportsTransferToVoicemail());

    QVERIFY(stop(thread));
    QVERIFY(!thread.isConnected());
    QCOMPARE(thread.version(), QString());
    QCOMPARE(thread.minorVersion(), -1);
    const QString log = mainLog();
    QVERIFY(log.contains("] Connected successfully to AMI.\n"));
    QVERIFY(log.contains("] Scheudule request to quit manager thread from connection manager.\n"));
    QTRY_COMPARE(m_asterisk->openConnectionCount(), 0);
}

void TestManagerThread::failedLoginEndsTheRun()
{
    m_asterisk->setLoginRefused(true);
    ManagerThread thread;
    thread.setClientSetup([](AmiClient*) {});
    QSignalSpy errors(&thread, qOverload<Error::ErrorType>(&ManagerThread::connectionError));
    QSignalSpy connected(&thread, &ManagerThread::connected);
    thread.start();

    QTRY_VERIFY(thread.isFinished());
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<Error::ErrorType>(), Error::AuthenticationFailed);
    QVERIFY(connected.isEmpty());
    QVERIFY(!thread.isConnected());
    QVERIFY(!mainLog().contains("Connected successfully to AMI."));
}

void TestManagerThread::failedRetrievalEndsTheLoop()
{
    m_asterisk->setReply("CoreSettings", "Response: Error\nMessage: Permission denied\n");
    ManagerThread thread;
    thread.setClientSetup([](AmiClient* client) { addRetrievalDoubles(client->extensionManager()); });
    QSignalSpy errors(&thread, qOverload<const AmiError&>(&ManagerThread::connectionError));
    thread.start();

    QTRY_VERIFY(thread.isFinished());
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<AmiError>().errorDescription(), QStringLiteral("Permission denied"));
    QVERIFY(!thread.isConnected());
    QVERIFY(mainLog().contains("] Connection error to Asterisk Permission denied.\n"));
}

void TestManagerThread::quitRequestsInTheEventLoop()
{
    ManagerThread thread;
    thread.managedQuit();
    QVERIFY(startConnected(thread, false));
    thread.managedQuit();
    thread.managedQuit();
    QTRY_VERIFY(thread.isFinished());

    const QString log = mainLog();
    const qsizetype notRunning =
        log.indexOf("] Ignored request to quit manager thread from connection manager. Cause: the manager thread is "
                    "not running.\n");
    const qsizetype scheduled = log.indexOf("] Scheudule request to quit manager thread from connection manager.\n");
    const qsizetype quitting =
        log.indexOf("] Ignored request to quit manager thread from connection manager. Cause: currently quitting\n");
    QVERIFY2(notRunning >= 0 && scheduled > notRunning && quitting > scheduled, qPrintable(log));
}

void TestManagerThread::quitWhileConnectingIsDeferred_data()
{
    QTest::addColumn<bool>("loginAnswered");
    QTest::addColumn<QString>("outcome"); // the end of the line the last retry leaves

    QTest::newRow("login answered later") << true << "Scheudule request to quit manager thread from ";
    QTest::newRow("connection closed") << false << "Cause: the manager thread is not running.\n";
}

void TestManagerThread::quitWhileConnectingIsDeferred()
{
    QFETCH(bool, loginAnswered);
    QFETCH(QString, outcome);
    ManagerThread thread;
    QVERIFY(startHeldInTheLogin(thread));

    // Blocked in the login: deferred, and tried again until the run gets past it.
    thread.managedQuit();
    QVERIFY(thread.isRunning());
    QTRY_VERIFY(mainLog().count("] WARNING: The manager thread is running but we don't are at the event loop.\n")
                >= 2);
    if (loginAnswered)
        m_asterisk->setHoldAnswers(false);
    else
        m_asterisk->closeConnection();
    QTRY_VERIFY(thread.isFinished());

    QTRY_VERIFY(mainLog().contains(outcome));
    const QString log = mainLog();
    QCOMPARE(log.contains("] Connected successfully to AMI.\n"), loginAnswered);
    // Scheduled once; a closed connection also asks to quit by itself, so
    // two chains of retries may end there.
    if (loginAnswered)
        QCOMPARE(log.count(outcome), 1);
}

bool TestManagerThread::startHeldInTheLogin(ManagerThread& thread)
{
    m_asterisk->setHoldAnswers(true);
    thread.setClientSetup([](AmiClient*) {});
    thread.start();
    return m_asterisk->waitForActions(1);
}

void TestManagerThread::deferredQuitSparesTheNextRun()
{
    // A quit asked while the run is still logging in is tried again until
    // the run reaches its loop; the run ends first (its connection closed)
    // and the next run starts at once, as after a loss of AMI: the retries
    // must not end that next run.
    ManagerThread thread;
    QVERIFY(startHeldInTheLogin(thread));
    thread.managedQuit();
    m_asterisk->closeConnection();
    // Ended without the event loop turning: no retry has run yet.
    QVERIFY(thread.wait(QDeadlineTimer(30000)));
    const qsizetype before = mainLog().size();
    m_asterisk->setHoldAnswers(false);
    thread.prepareRun();
    thread.start();

    // Every retry scheduled so far is due before this marker.
    bool retriesDue = false;
    QTimer::singleShot(200, [&retriesDue] { retriesDue = true; });
    QVERIFY(QTest::qWaitFor([&] { return retriesDue && thread.isConnected(); }, 30000));
    QVERIFY(thread.isRunning());
    QVERIFY2(!mainLog().mid(before).contains(QStringLiteral("Scheudule request to quit manager thread")),
             qPrintable(mainLog().mid(before)));
    QVERIFY(stop(thread));
}

void TestManagerThread::everyRunStartsAfresh()
{
    ManagerThread thread;
    QVERIFY(startConnected(thread));
    QPointer<AmiExtension> first = m_extensions.extension("ParkExtension");
    QVERIFY(first);
    QVERIFY(stop(thread));
    QVERIFY(first.isNull());

    Peer stale(QStringLiteral("999"));
    stale.setServerId(0);
    stale.setChannelType(Channel::TypeSip);
    thread.asteriskStatus()->addPeer(stale);
    QVERIFY(thread.asteriskStatus()->peers().contains(QStringLiteral("0~SIP/999")));

    // The store is cleared, then filled by the new run's retrieval.
    QVERIFY(startConnected(thread));
    QVERIFY(!thread.asteriskStatus()->peers().contains(QStringLiteral("0~SIP/999")));
    QCOMPARE(thread.asteriskStatus()->peers().count(), SimulatedPbx::devices().count());
    QVERIFY(m_extensions.extension("ParkExtension"));
    QVERIFY(stop(thread));
    QCOMPARE(m_asterisk->connectionCount(), 2);
}

void TestManagerThread::relaysArriveInTheMainThread_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QByteArray>("relayed"); // a signal of the manager thread, or "store:" one of the status store
    QTest::addColumn<QStringList>("expected");

    const QVariant a = QVariant::fromValue(liveChannel("SIP/100-00000001"));
    const QVariant b = QVariant::fromValue(liveChannel("SIP/200-00000002"));
    const QString ida = "0~SIP/100-00000001";
    const QString idb = "0~SIP/200-00000002";
    const QVariant queue = QVariant::fromValue(Queue(0, "sales"));
    Channel failed(0, Channel::TypeLocal, "555@kestrovane-candidates");
    Peer agent(QStringLiteral("100"));
    agent.setServerId(0);
    agent.setChannelType(Channel::TypeSip);

    auto same = [](const char* signature) { return QByteArray(signature); };
    QTest::newRow("channelRenamed") << "CallStatusExtension" << same("channelRenamed(ChannelInstance,ChannelInstance)")
                                    << QVariantList{a, b} << same("channelRenamed(ChannelInstance,ChannelInstance)")
                                    << QStringList{ida, idb};
    QTest::newRow("dialerCallAnswered") << "CallStatusExtension"
                                        << same("dialerCallAnswered(ChannelInstance,ChannelInstance,int)")
                                        << QVariantList{a, b, 512}
                                        << same("dialerCallAnswered(ChannelInstance,ChannelInstance,int)")
                                        << QStringList{ida, idb, "512"};
    QTest::newRow("hungUp") << "CallStatusExtension" << same("hungUp(ChannelInstance,Channel::HangupCause)")
                            << QVariantList{a, QVariant::fromValue(Channel::HangupUserBusy)}
                            << same("hungUp(ChannelInstance,Channel::HangupCause)") << QStringList{ida, "4"};
    for (const char* name : {"incomingCallAnswered", "linkedCall", "outgoingCallAnswered", "receivingIncomingCall",
                             "receivingOutgoingCall"}) {
        const QByteArray signature = QByteArray(name) + "(ChannelInstance,ChannelInstance)";
        QTest::newRow(name) << "CallStatusExtension" << signature << QVariantList{a, b} << signature
                            << QStringList{ida, idb};
    }
    for (const char* name : {"insertNightCall", "insertOverFlowCall"}) {
        const QByteArray signature = QByteArray(name) + "(ChannelInstance,QString)";
        QTest::newRow(name) << "CallStatusExtension" << signature << QVariantList{a, "sales"} << signature
                            << QStringList{ida, "sales"};
    }
    QTest::newRow("receivingDialerCall") << "CallStatusExtension"
                                         << same("receivingDialerCall(ChannelInstance,ChannelInstance,int)")
                                         << QVariantList{a, b, 9}
                                         << same("receivingDialerCall(ChannelInstance,ChannelInstance,int)")
                                         << QStringList{ida, idb, "9"};
    QTest::newRow("updateCdrHangUpCause") << "CallStatusExtension" << same("updateCdrHangUpCause(QString,int)")
                                          << QVariantList{"1700000000.7", 3} << same("updateCdrHangUpCause(QString,int)")
                                          << QStringList{"1700000000.7", "3"};
    QTest::newRow("dialer origination") << "CallStatusExtension" << same("callOriginated(ChannelInstance,QString)")
                                        << QVariantList{a, "Kestrovane-512-3"}
                                        << same("callOriginated(ChannelInstance,int,int)")
                                        << QStringList{ida, "512", "3"};
    QTest::newRow("dialer origination failed")
        << "CallStatusExtension" << same("callOriginateFailed(Channel,QString,Channel::FailureReason)")
        << QVariantList{QVariant::fromValue(failed), "Kestrovane-7-1", QVariant::fromValue(Channel::UserBusy)}
        << same("callOriginateFailed(Channel,int,int,Channel::FailureReason)")
        << QStringList{failed.id(), "7", "1", "4"};
    QTest::newRow("gotVariable") << "ChannelVariableExtension" << same("gotVariable(ChannelInstance,QString,QString)")
                                 << QVariantList{a, "PHONEID", "512"}
                                 << same("gotVariable(ChannelInstance,QString,QString)")
                                 << QStringList{ida, "PHONEID", "512"};
    for (const char* name : {"answeringMachineDetected", "faxDetected", "humanWaiting"}) {
        const QByteArray signature = QByteArray(name) + "(int,ChannelInstance)";
        QTest::newRow(name) << "KestrovaneExtension" << signature << QVariantList{512, a} << signature
                            << QStringList{"512", ida};
    }
    QTest::newRow("callAutoAttended") << "KestrovaneExtension" << same("callAutoAttended(int)") << QVariantList{512}
                                      << same("callAutoAttended(int)") << QStringList{"512"};
    QTest::newRow("callIdFromPhoneId") << "KestrovaneExtension" << same("callIdFromPhoneId(int,int)")
                                       << QVariantList{77, 512} << same("callIdFromPhoneId(int,int)")
                                       << QStringList{"77", "512"};
    QTest::newRow("transferToAttendantFailed")
        << "KestrovaneExtension" << same("transferToAttendantFailed(int,ChannelInstance,Peer)")
        << QVariantList{512, a, QVariant::fromValue(agent)}
        << same("transferToAttendantFailed(int,ChannelInstance,Peer)") << QStringList{"512", ida, "0~SIP/100"};
    QTest::newRow("callParked") << "ParkExtension" << same("callParked(ChannelInstance)") << QVariantList{a}
                                << same("callParked(ChannelInstance)") << QStringList{ida};
    QTest::newRow("callUnparked") << "ParkExtension" << same("callUnparked(ChannelInstance,ChannelInstance,QString)")
                                  << QVariantList{a, b, "701"}
                                  << same("callUnparked(ChannelInstance,ChannelInstance,QString)")
                                  << QStringList{ida, idb, "701"};
    QTest::newRow("parkedCallGaveUp") << "ParkExtension" << same("parkedCallGaveUp(ChannelInstance,QString)")
                                      << QVariantList{a, "701"} << same("parkedCallGaveUp(ChannelInstance,QString)")
                                      << QStringList{ida, "701"};
    for (const char* name : {"incomingCallDetails", "outgoingCallDetails"}) {
        const QByteArray signature = QByteArray(name) + "(ChannelInstance,ChannelInstance,QDateTime)";
        QTest::newRow(name) << "PreviousCallsExtension" << signature
                            << QVariantList{a, b, QDateTime(QDate(2024, 3, 4), QTime(23, 15, 30))} << signature
                            << QStringList{ida, idb, "2024-03-04 23:15:30"};
    }
    for (const char* name : {"queueJoined", "queueLeft"}) {
        const QByteArray signature = QByteArray(name) + "(Queue,ChannelInstance)";
        QTest::newRow(name) << "QueueExtension" << signature << QVariantList{queue, a} << signature
                            << QStringList{"0~sales", ida};
    }
    QTest::newRow("queueUpdated") << "QueueExtension" << same("queueUpdated(Queue)") << QVariantList{queue}
                                  << same("store:queueUpdated(Queue)") << QStringList{"0~sales"};
    QTest::newRow("userEvent") << "UserEventExtension" << same("userEvent(ChannelInstance,QString,QStringHash,bool)")
                               << QVariantList{a, "KestrovaneUserPopup",
                                               QVariant::fromValue(QStringHash{{"Agent", "1001"}}), true}
                               << same("userEvent(ChannelInstance,QString,QStringHash,bool)")
                               << QStringList{ida, "KestrovaneUserPopup", "Agent=1001", "true"};
    QTest::newRow("keep-alive error") << "KeepAliveExtension" << same("errorHappened(Error::ErrorType)")
                                      << QVariantList{QVariant::fromValue(Error::NetworkFailure)}
                                      << same("connectionError(Error::ErrorType)")
                                      << QStringList{QString::number(int(Error::NetworkFailure))};
    for (const char* name : {"recordStarted", "recordStopped"}) {
        const QByteArray signature = QByteArray(name) + "(ChannelInstance)";
        QTest::newRow(name) << "RecordExtension" << signature << QVariantList{a} << signature << QStringList{ida};
    }
}

void TestManagerThread::relaysArriveInTheMainThread()
{
    QFETCH(QString, extension);
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, arguments);
    QFETCH(QByteArray, relayed);
    QFETCH(QStringList, expected);

    ManagerThread thread;
    QVERIFY(startConnected(thread));
    QObject* receiver = &thread;
    if (relayed.startsWith("store:")) {
        receiver = thread.asteriskStatus();
        relayed = relayed.mid(6);
    }
    QSignalSpy spy(receiver, QByteArray("2" + relayed).constData());
    QVERIFY(spy.isValid());
    ThreadProbe probe;
    QVERIFY(connect(receiver, QByteArray("2" + relayed).constData(), &probe, SLOT(hit()), Qt::DirectConnection));

    // Emitted by the extension in the manager thread.
    AmiExtension* source = m_extensions.extension(extension);
    const QMetaMethod method = source->metaObject()->method(source->metaObject()->indexOfSignal(signal));
    QVERIFY(method.isValid());
    QGenericArgument values[4];
    for (int i = 0; i < arguments.size(); ++i)
        values[i] = QGenericArgument(method.parameterMetaType(i).name(), arguments.at(i).constData());
    QVERIFY(method.invoke(source, Qt::QueuedConnection, values[0], values[1], values[2], values[3]));

    QVERIFY(spy.wait());
    QCOMPARE(spy.size(), 1);
    QStringList received;
    for (const QVariant& value : spy.first())
        received << telephonyArgumentText(value);
    QCOMPARE(received, expected);
    QCOMPARE(probe.threads, QList<QThread*>({QThread::currentThread()}));
    QVERIFY(stop(thread));
}

// Signals of several extensions emitted in one go reach the main thread in
// the order in which they were emitted, all of them, each once.
void TestManagerThread::relaysKeepTheirOrderAcrossABatch()
{
    ManagerThread thread;
    QVERIFY(startConnected(thread));
    QStringList received;
    connect(&thread, &ManagerThread::hungUp, this, [&received](const ChannelInstance& channel) {
        received << channel.channelWithInstanceId();
    });
    connect(&thread, qOverload<Error::ErrorType>(&ManagerThread::connectionError), this,
            [&received](Error::ErrorType error) { received << QString::number(int(error)); });

    auto* tracker = m_extensions.extension<CallStatusExtension>();
    auto* keepAlive = m_extensions.extension<KeepAliveExtension>();
    QVERIFY(tracker && keepAlive);
    QStringList expected;
    QMetaObject::invokeMethod(
        tracker,
        [tracker, keepAlive] {
            for (int i = 0; i < 50; ++i) {
                emit tracker->hungUp(liveChannel(QStringLiteral("SIP/100-%1").arg(i)), Channel::HangupNormalClearing);
                if (i == 20)
                    emit keepAlive->errorHappened(Error::SocketTimeout);
            }
        },
        Qt::QueuedConnection);
    for (int i = 0; i < 50; ++i) {
        expected << QStringLiteral("SIP/100-%1").arg(i);
        if (i == 20)
            expected << QString::number(int(Error::SocketTimeout));
    }
    QTRY_COMPARE(received.size(), expected.size());
    QCOMPARE(received, expected);
    QVERIFY(stop(thread));
}

void TestManagerThread::trackerRecordingRequestReachesTheRecorder()
{
    ManagerThread thread;
    QVERIFY(startConnected(thread));
    auto* tracker = m_extensions.extension<CallStatusExtension>();
    QVERIFY(tracker);
    const ChannelInstance call = liveChannel("SIP/100-00000001", "1700000000.1");
    QMetaObject::invokeMethod(tracker, [tracker, call] { emit tracker->startRecord(call, "sale-512", 1); },
                              Qt::QueuedConnection);

    // Through the manager thread to the recording extension, which asks
    // Asterisk to record.
    QTRY_COMPARE(m_asterisk->actions("Monitor").size(), 1);
    const SimulatedAsteriskAction monitor = m_asterisk->actions("Monitor").first();
    QCOMPARE(monitor.value("Channel"), QStringLiteral("SIP/100-00000001"));
    QCOMPARE(monitor.value("File"), QStringLiteral("sale-512"));
    QCOMPARE(monitor.value("Mix"), QStringLiteral("1"));
    QVERIFY(stop(thread));
}

void TestManagerThread::keepAliveQuitNamesItsRequester()
{
    ManagerThread thread;
    QVERIFY(startConnected(thread));
    auto* keepAlive = m_extensions.extension<KeepAliveExtension>();
    QVERIFY(keepAlive);
    QMetaObject::invokeMethod(keepAlive, [keepAlive] { emit keepAlive->requestQuitThread(); }, Qt::QueuedConnection);
    QTRY_VERIFY(thread.isFinished());
    QVERIFY(mainLog().contains("] Scheudule request to quit manager thread from KeepAliveExtension.\n"));
}

void TestManagerThread::supportsWhisperSpy_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("supported");

    QTest::newRow("1.4.21.2") << "1.4.21.2" << true;
    QTest::newRow("1.6.2") << "1.6.2" << true;
    QTest::newRow("11.25.3") << "11.25.3" << true;
    QTest::newRow("2.0") << "2.0" << true;
    QTest::newRow("1.2.9") << "1.2.9" << false;
    QTest::newRow("1.3") << "1.3" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no dot") << "11" << false;
    QTest::newRow("words first") << "Asterisk 1.6.2" << false;
    QTest::newRow("SVN build") << "SVN-branch-1.6.2-r1234" << false;
}

void TestManagerThread::supportsWhisperSpy()
{
    QFETCH(QString, version);
    QFETCH(bool, supported);
    QCOMPARE(ManagerThread::supportsWhisperSpy(version), supported);
}

void TestManagerThread::isUnknownNumber_data()
{
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<bool>("unknown");

    QTest::newRow("empty") << "" << true;
    QTest::newRow("s") << "s" << true;
    QTest::newRow("S") << "S" << false;
    QTest::newRow("null") << "null" << true;
    QTest::newRow("NULL") << "NULL" << false;
    QTest::newRow("null with more") << "nullify" << false;
    QTest::newRow("(null)") << "(null)" << true;
    QTest::newRow("(NULL) <100>") << "(NULL) <100>" << true;
    QTest::newRow("unknown") << "unknown" << true;
    QTest::newRow("UNKNOWN caller") << "UNKNOWN caller" << true;
    QTest::newRow("<Unknown>") << "<Unknown>" << true;
    QTest::newRow("<unknown> <555>") << "<unknown> <555>" << true;
    QTest::newRow("number") << "5551234" << false;
    QTest::newRow("blank before unknown") << " unknown" << false;
    QTest::newRow("name") << "\"Ana\" <100>" << false;
}

void TestManagerThread::isUnknownNumber()
{
    QFETCH(QString, callerId);
    QFETCH(bool, unknown);
    QCOMPARE(ManagerThread::isUnknownNumber(callerId), unknown);
    QCOMPARE(ManagerThread::cleanUnknownNumber(callerId), unknown ? QStringLiteral("Unknown") : callerId);
}

} // namespace tst_managerthread

KESTROVANE_TEST_GUILESS_MAIN(tst_managerthread::TestManagerThread)
#include "tst_managerthread.moc"
