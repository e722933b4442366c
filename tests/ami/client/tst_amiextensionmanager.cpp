#include "ami/client/amiconnection.h"
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/protocol/amireader.h"
#include "ami/protocol/amiwriter.h"
#include "log/log.h"

#include "support/ami/amimessageaccess.h"
#include "support/asterisk/simulatedasterisk.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// Outside the file's namespace: the test compares their names as the daemon writes them.
// Every call an extension receives, in order, as "<name>:<what>".
static QStringList calls;

// An extension that records what reaches it and can send actions.
class RecordingExtension : public AmiExtension
{
    Q_OBJECT

public:
    RecordingExtension(AmiExtensionManager* manager, const QString& name, const QStringList& events)
        : AmiExtension(manager)
        , m_name(name)
        , m_events(events)
    {
    }

    QString name() const override { return m_name; }
    QStringList eventsAttended() const override { return m_events; }
    void attendEvent(const AmiEvent& event) override
    {
        calls << m_name + QStringLiteral(":event:") + event.eventName();
        events << event;
        if (completeOn == event.eventName() && event.origin() == AmiEvent::PendingAction)
            setActionCompleted(event.action());
    }
    void attendResponse(const AmiResponse& response) override
    {
        calls << m_name + QStringLiteral(":response");
        responses << response;
    }
    void actionFailed(const AmiResponse& response) override
    {
        calls << m_name + QStringLiteral(":failed");
        failures << response;
    }
    void slotConnected() override { calls << m_name + QStringLiteral(":connected"); }
    void slotDisconnected() override { calls << m_name + QStringLiteral(":disconnected"); }
    void slotReady() override { calls << m_name + QStringLiteral(":ready"); }

    void send(const AmiAction& action) { sendAction(action); }
    void reportError(const AmiError& error) { emit errorHappened(error); }

    QList<AmiEvent> events;
    QList<AmiResponse> responses;
    QList<AmiResponse> failures;
    QString completeOn; // completes the pending action on this event of origin 1

private:
    QString m_name;
    QStringList m_events;
};

class AlphaExtension : public RecordingExtension
{
    Q_OBJECT
public:
    explicit AlphaExtension(AmiExtensionManager* manager)
        : RecordingExtension(manager, QStringLiteral("AlphaExtension"), {QStringLiteral("Hangup")})
    {
    }
};

class BetaExtension : public RecordingExtension
{
    Q_OBJECT
public:
    explicit BetaExtension(AmiExtensionManager* manager)
        : RecordingExtension(manager, QStringLiteral("BetaExtension"), {QStringLiteral("Hangup")})
    {
    }
};

// Stands in for the keep-alive under its registry name.
class KeepAliveStandIn : public RecordingExtension
{
    Q_OBJECT
public:
    explicit KeepAliveStandIn(AmiExtensionManager* manager)
        : RecordingExtension(manager, QStringLiteral("KeepAliveExtension"), {})
    {
    }
};

class AlphaExtensionFactory : public AmiExtensionFactoryFor<AlphaExtension> {};
class BetaExtensionFactory : public AmiExtensionFactoryFor<BetaExtension> {};
class KeepAliveStandInFactory : public AmiExtensionFactoryFor<KeepAliveStandIn> {};

namespace tst_amiextensionmanager {

namespace {

// A factory for a RecordingExtension of any name and events.
class RecordingExtensionFactory : public AmiExtensionFactory
{
public:
    RecordingExtensionFactory(const QString& name, const QStringList& events)
        : m_name(name)
        , m_events(events)
    {
    }
    AmiExtension* createInstance(AmiExtensionManager* manager) const override
    {
        return new RecordingExtension(manager, m_name, m_events);
    }

private:
    QString m_name;
    QStringList m_events;
};

RecordingExtension* add(AmiExtensionManager& manager, const QString& name, const QStringList& events = {})
{
    RecordingExtensionFactory factory(name, events);
    manager.addExtension(&factory);
    return static_cast<RecordingExtension*>(manager.extension(name));
}

// The connection, reader, writer and extension manager wired as the AMI
// client wires them, logged in to the simulated Asterisk.
struct Link {
    explicit Link(AmiExtensionManager& manager)
    {
        QObject::connect(&manager, &AmiExtensionManager::actionSent, &writer, &AmiWriter::sendAction);
        QObject::connect(&writer, &AmiWriter::actionRefused, &manager, &AmiExtensionManager::actionRefused);
        QObject::connect(&writer, &AmiWriter::linesWritten, &connection,
                         qOverload<const QStringList&>(&AmiConnection::write));
        QObject::connect(&connection, &AmiConnection::bytesRead, &reader, &AmiReader::readData);
        QObject::connect(&reader, &AmiReader::eventRead, &manager, &AmiExtensionManager::dispatchEvent);
        QObject::connect(&reader, &AmiReader::responseRead, &manager, &AmiExtensionManager::dispatchResponse);
    }
    AmiConnection connection{0, nullptr};
    AmiReader reader;
    AmiWriter writer;
};

} // namespace

class TestAmiExtensionManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registry_data();
    void registry();
    void replacedExtensionIsNeverCalledAgain();
    void parsers_data();
    void parsers();
    void actionIdRoundTrip_data();
    void actionIdRoundTrip();
    void associatedEvents_data();
    void associatedEvents();
    void emptyCallerPart();
    void numbersNeverRepeatPendingOnes();
    void unsentActions();
    void refusedActionFailsAtOnce();
    void dispatchOrder();
    void patterns_data();
    void patterns();
    void patternListenersFollowRegistrations();
    void disabledExtensionStillGetsResponses();
    void pong_data();
    void pong();
    void notificationsAndRelays();
    void externalPrefix();

private:
    TestEnvironment* m_env = nullptr;
    SimulatedAsterisk* m_asterisk = nullptr;
};

void TestAmiExtensionManager::initTestCase()
{
    qRegisterMetaType<AmiError>("AmiError");
}

void TestAmiExtensionManager::init()
{
    calls.clear();
    m_env = new TestEnvironment;
    m_asterisk = new SimulatedAsterisk;
    QVERIFY(m_asterisk->listen());
    m_asterisk->setAfterLoginScript(QString());
    m_env->writeConfig(m_asterisk->configSection());
}

void TestAmiExtensionManager::cleanup()
{
    Log::closeLog();
    delete m_asterisk;
    m_asterisk = nullptr;
    delete m_env;
    m_env = nullptr;
}

void TestAmiExtensionManager::registry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className"); // empty: must not resolve

    QTest::newRow("AlphaExtension") << "AlphaExtension" << "AlphaExtension";
    QTest::newRow("BetaExtension") << "BetaExtension" << "BetaExtension";
    QTest::newRow("KeepAliveExtension") << "KeepAliveExtension" << "KeepAliveStandIn";
    QTest::newRow("other letter case") << "alphaextension" << QString();
    QTest::newRow("part of a name") << "Alpha" << QString();
    QTest::newRow("never registered") << "CallStatusExtension" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestAmiExtensionManager::registry()
{
    QFETCH(QString, name);
    QFETCH(QString, className);

    AmiExtensionManager manager(0, nullptr);
    AlphaExtensionFactory alpha;
    BetaExtensionFactory beta;
    KeepAliveStandInFactory keepAlive;
    manager.addExtension(&alpha);
    manager.addExtension(&beta);
    manager.addExtension(&keepAlive);
    QTest::ignoreMessage(QtDebugMsg, "Warning: Tried to add a null extension!");
    manager.addExtension(nullptr);
    QCOMPARE(manager.extensionNames(), QStringList({"AlphaExtension", "BetaExtension", "KeepAliveExtension"}));

    AmiExtension* extension = manager.extension(name);
    if (className.isEmpty()) {
        QVERIFY(!extension);
        return;
    }
    QVERIFY(extension);
    QCOMPARE(extension->metaObject()->className(), className);
    QCOMPARE(extension->name(), name);
    QCOMPARE(extension->parent(), &manager);
    QCOMPARE(extension->manager(), &manager);
    // Extensions find each other through the same table.
    QCOMPARE(manager.extension("AlphaExtension")->extension(name), extension);
}

void TestAmiExtensionManager::replacedExtensionIsNeverCalledAgain()
{
    AmiExtensionManager manager(0, nullptr);
    manager.setActionNumberSource([] { return 1; });
    RecordingExtension* first = add(manager, "Tracker", {"Hangup", "Queue.*"});
    QPointer<RecordingExtension> firstGuard(first);
    first->send(AmiAction("Status"));

    QTest::ignoreMessage(QtDebugMsg,
                         "Warning: adding \"Tracker\", though it had already been added before. Deleting the old one.");
    RecordingExtension* second = add(manager, "Tracker", {"Hangup"});
    QVERIFY(firstGuard.isNull());
    QCOMPARE(manager.extension("Tracker"), second);

    AmiEvent hangup = AmiMessageAccess::event({{"Event", "Hangup"}});
    manager.dispatchEvent(hangup);
    manager.dispatchEvent(AmiMessageAccess::event({{"Event", "QueueParams"}}));
    // The answer to the old extension's action has nobody to go to.
    manager.dispatchResponse(AmiMessageAccess::response({{"Response", "Success"}, {"ActionID", "Merovantis-1"}}));
    QCOMPARE(calls, QStringList({"Tracker:event:Hangup"}));
}

void TestAmiExtensionManager::parsers_data()
{
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("callerPart");
    QTest::addColumn<int>("number");

    QTest::newRow("number only") << "Merovantis-42" << true << QString() << 42;
    QTest::newRow("caller part") << "Merovantis-42-Kestrovane-12-3" << true << "Kestrovane-12-3" << 42;
    QTest::newRow("hyphen, nothing after") << "Merovantis-42-" << true << QString() << 42;
    QTest::newRow("no number before a hyphen") << "Merovantis-abc-x" << true << "x" << -1;
    QTest::newRow("no number at all") << "Merovantis-abc" << true << QString() << 0;
    QTest::newRow("lower-case prefix") << "merovantis-42" << false << "merovantis-42" << -1;
    QTest::newRow("dialer's own") << "Kestrovane-12-3" << false << "Kestrovane-12-3" << -1;
    QTest::newRow("empty") << QString() << false << QString() << -1;
}

void TestAmiExtensionManager::parsers()
{
    QFETCH(QString, actionId);
    QFETCH(bool, ours);
    QFETCH(QString, callerPart);
    QFETCH(int, number);
    QCOMPARE(AmiExtensionManager::isMerovantisActionId(actionId), ours);
    QCOMPARE(AmiExtensionManager::removeMerovantisActionId(actionId), callerPart);
    QCOMPARE(AmiExtensionManager::findMerovantisActionId(actionId), number);
}

void TestAmiExtensionManager::actionIdRoundTrip_data()
{
    QTest::addColumn<QString>("callerPart");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("success");

    QTest::newRow("no caller part, success") << QString() << "Response: Success\nMessage: Channel status will follow\n"
                                             << true;
    QTest::newRow("dialer's id, success") << "Kestrovane-12-3" << "Response: Success\nMessage: Originate successfully queued\n"
                                          << true;
    QTest::newRow("dialer's id, error") << "Kestrovane-12-3" << "Response: Error\nMessage: Permission denied\n" << false;
    QTest::newRow("no caller part, error") << QString() << "Response: Error\nMessage: No such channel\n" << false;
}

void TestAmiExtensionManager::actionIdRoundTrip()
{
    QFETCH(QString, callerPart);
    QFETCH(QString, answer);
    QFETCH(bool, success);

    AmiExtensionManager manager(0, nullptr);
    Link link(manager);
    QVERIFY(link.connection.connectToHost());
    RecordingExtension* extension = add(manager, "Caller");
    m_asterisk->queueReply("Originate", answer);

    AmiAction action("Originate");
    action.setParameter("Channel", "Local/600@from-kestrovane");
    action.setUserValue("campaign", 7);
    if (!callerPart.isNull())
        action.setParameter("ActionID", callerPart);
    extension->send(action);

    QVERIFY(m_asterisk->waitForActions(2));
    const SimulatedAsteriskAction received = m_asterisk->receivedActions().at(1);
    const QRegularExpression form(QStringLiteral("^Merovantis-(\\d+)") + (callerPart.isNull() ? QString() : "-" + callerPart)
                                  + "$");
    const QRegularExpressionMatch match = form.match(received.actionId());
    QVERIFY2(match.hasMatch(), qPrintable(received.actionId()));
    const int number = match.captured(1).toInt();
    QCOMPARE(received.value("Channel"), QStringLiteral("Local/600@from-kestrovane"));
    QCOMPARE(received.keys().count("ActionID"), 1);

    QTRY_COMPARE(extension->responses.size() + extension->failures.size(), 1);
    const AmiResponse response = success ? extension->responses.first() : extension->failures.first();
    QCOMPARE(response.success(), success);
    QCOMPARE(response.contains("ActionID"), !callerPart.isNull());
    QCOMPARE(response.value("ActionID"), callerPart);
    // The attached action is the action as sent: number, caller's ActionID, user values.
    QCOMPARE(response.action().id(), number);
    QCOMPARE(response.actionType(), QStringLiteral("Originate"));
    QCOMPARE(response.actionParameter("ActionID"), callerPart);
    QCOMPARE(response.actionUserValue("campaign"), QVariant(7));
    QVERIFY(!manager.isPending(number));
}

void TestAmiExtensionManager::associatedEvents_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QList<AmiEvent::Origin>>("origins"); // of QueueParams, QueueStatusComplete, then a late QueueParams

    QTest::newRow("success keeps it pending until completed")
        << "Response: Success\nMessage: Queue status will follow\n" << QList<AmiEvent::Origin>({AmiEvent::PendingAction, AmiEvent::PendingAction, AmiEvent::EndedAction});
    QTest::newRow("error completes it at once") << "Response: Error\nMessage: Permission denied\n"
                                                << QList<AmiEvent::Origin>({AmiEvent::EndedAction, AmiEvent::EndedAction, AmiEvent::EndedAction});
}

void TestAmiExtensionManager::associatedEvents()
{
    QFETCH(QString, answer);
    QFETCH(QList<AmiEvent::Origin>, origins);

    AmiExtensionManager manager(0, nullptr);
    Link link(manager);
    QVERIFY(link.connection.connectToHost());
    RecordingExtension* queues = add(manager, "Queues", {"QueueParams", "QueueStatusComplete"});
    queues->completeOn = "QueueStatusComplete";
    m_asterisk->queueReply("QueueStatus", answer + "\nEvent: QueueParams\nQueue: sales\nActionID: ${ActionID}\n\n"
                                                   "Event: QueueStatusComplete\nActionID: ${ActionID}\n");

    AmiAction action("QueueStatus");
    action.setAssociatedEvents(true);
    queues->send(action);
    QTRY_COMPARE(queues->events.size(), 2);
    const SimulatedAsteriskAction received = m_asterisk->actions("QueueStatus").first();
    m_asterisk->reply(received, "Event: QueueParams\nQueue: support\nActionID: ${ActionID}\n");
    QTRY_COMPARE(queues->events.size(), 3);

    const int number = AmiExtensionManager::findMerovantisActionId(received.actionId());
    for (int i = 0; i < 3; ++i) {
        const AmiEvent& event = queues->events.at(i);
        QCOMPARE(event.origin(), origins.at(i));
        QVERIFY(!event.contains("ActionID"));
        QCOMPARE(event.hasAction(), origins.at(i) == AmiEvent::PendingAction);
        QCOMPARE(event.action().id(), origins.at(i) == AmiEvent::PendingAction ? number : -1);
    }
    QVERIFY(!manager.isPending(number));
}

void TestAmiExtensionManager::emptyCallerPart()
{
    // "Merovantis-<n>-": the event loses its ActionID, the response keeps an empty one.
    AmiExtensionManager manager(0, nullptr);
    RecordingExtension* extension = add(manager, "Caller", {"Custom"});
    QSignalSpy sent(&manager, &AmiExtensionManager::actionSent);
    extension->send(AmiAction("Custom"));
    const QString actionId = sent.first().first().value<AmiAction>().value("ActionID") + "-";

    manager.dispatchEvent(AmiMessageAccess::event({{"Event", "Custom"}, {"ActionID", actionId}}));
    manager.dispatchResponse(AmiMessageAccess::response({{"Response", "Success"}, {"ActionID", actionId}}));
    QVERIFY(!extension->events.first().contains("ActionID"));
    QCOMPARE(extension->events.first().origin(), AmiEvent::PendingAction);
    QVERIFY(extension->responses.first().contains("ActionID"));
    QCOMPARE(extension->responses.first().value("ActionID"), QStringLiteral(""));
}

void TestAmiExtensionManager::numbersNeverRepeatPendingOnes()
{
    AmiExtensionManager manager(0, nullptr);
    RecordingExtension* extension = add(manager, "Caller");
    QList<int> draws{5, 5, 5, 6, 5};
    manager.setActionNumberSource([&draws] { return draws.takeFirst(); });
    QSignalSpy sent(&manager, &AmiExtensionManager::actionSent);

    AmiAction first("Status");
    first.setParameter("Channel", "SIP/100-1");
    extension->send(first);
    extension->send(AmiAction("Status"));
    QCOMPARE(sent.at(0).first().value<AmiAction>().value("ActionID"), QStringLiteral("Merovantis-5"));
    QCOMPARE(sent.at(1).first().value<AmiAction>().value("ActionID"), QStringLiteral("Merovantis-6"));
    QCOMPARE(sent.at(1).first().value<AmiAction>().id(), 6);

    // The answer to 5 reaches the first caller with the first action attached.
    manager.dispatchResponse(AmiMessageAccess::response({{"Response", "Success"}, {"ActionID", "Merovantis-5"}}));
    QCOMPARE(extension->responses.first().actionParameter("Channel"), QStringLiteral("SIP/100-1"));
    // Once answered, 5 may be drawn again.
    extension->send(AmiAction("Status"));
    QCOMPARE(sent.at(2).first().value<AmiAction>().value("ActionID"), QStringLiteral("Merovantis-5"));
    QVERIFY(draws.isEmpty());
}

void TestAmiExtensionManager::unsentActions()
{
    AmiExtensionManager manager(0, nullptr);
    QSignalSpy sent(&manager, &AmiExtensionManager::actionSent);
    manager.sendAction(AmiAction(), nullptr);
    AmiAction typeless;
    typeless.setParameter("Channel", "SIP/100");
    manager.sendAction(typeless, nullptr);
    QVERIFY(sent.isEmpty());

    // Without an owner the action still goes out; its answer reaches nobody.
    manager.sendAction(AmiAction("Ping"), nullptr);
    QCOMPARE(sent.size(), 1);
    manager.dispatchResponse(AmiMessageAccess::response(
        {{"Response", "Success"}, {"ActionID", sent.first().first().value<AmiAction>().value("ActionID")}}));
    QVERIFY(calls.isEmpty());
}

void TestAmiExtensionManager::refusedActionFailsAtOnce()
{
    AmiExtensionManager manager(0, nullptr);
    Link link(manager);
    QVERIFY(link.connection.connectToHost());
    RecordingExtension* extension = add(manager, "Caller");

    AmiAction smuggler("Redirect");
    smuggler.setParameter("Channel", "SIP/100-1\r\nAction: Hangup");
    smuggler.setParameter("ActionID", "mine");
    extension->send(smuggler);
    QCOMPARE(extension->failures.size(), 1);
    const AmiResponse failure = extension->failures.first();
    QVERIFY(!failure.success());
    QVERIFY(!failure.message().isEmpty());
    QCOMPARE(failure.value("ActionID"), QStringLiteral("mine"));
    QCOMPARE(failure.actionType(), QStringLiteral("Redirect"));
    QVERIFY(!manager.isPending(failure.action().id()));

    // Nothing of it reached Asterisk: the next action is the first after the login.
    extension->send(AmiAction("Ping"));
    QVERIFY(m_asterisk->waitForActions(2));
    QCOMPARE(m_asterisk->receivedActions().at(1).type(), QStringLiteral("Ping"));
    QTRY_COMPARE(extension->responses.size(), 1);
    QCOMPARE(extension->failures.size(), 1);
}

void TestAmiExtensionManager::dispatchOrder()
{
    AmiExtensionManager manager(0, nullptr);
    Link link(manager);
    QVERIFY(link.connection.connectToHost());
    add(manager, "Pattern", {"Hang.*"});
    add(manager, "First", {"Hangup", "Newchannel"});
    add(manager, "Second", {"Hangup"});
    // Exact names compare with letter case, patterns without: once exact, twice by pattern.
    add(manager, "Twice", {"Hangup", "HANGUP", "Hang.*", "HANG.*"});

    m_asterisk->send("Event: Hangup\nPrivilege: call,all\nChannel: SIP/100-00000001\nCause: 16\n\n"
                     "Event: Newchannel\nPrivilege: call,all\n");
    QTRY_COMPARE(calls.size(), 7);
    QCOMPARE(calls, QStringList({"Twice:event:Hangup", "Second:event:Hangup", "First:event:Hangup",
                                 "Pattern:event:Hangup", "Twice:event:Hangup", "Twice:event:Hangup",
                                 "First:event:Newchannel"}));
    const AmiEvent hangup = static_cast<RecordingExtension*>(manager.extension("First"))->events.first();
    QCOMPARE(hangup.value("Cause"), QStringLiteral("16"));
    QCOMPARE(hangup.origin(), AmiEvent::Unrequested);
}

void TestAmiExtensionManager::patterns_data()
{
    QTest::addColumn<QString>("eventName");
    QTest::addColumn<bool>("matches");
    QTest::newRow("UserEvent") << "UserEvent" << true;
    QTest::newRow("UserEventFoo") << "UserEventFoo" << true;
    QTest::newRow("lower case") << "userevent" << true;
    QTest::newRow("prefix before") << "MyUserEvent" << false;
    QTest::newRow("other") << "Hangup" << false;
}

void TestAmiExtensionManager::patterns()
{
    QFETCH(QString, eventName);
    QFETCH(bool, matches);
    AmiExtensionManager manager(0, nullptr);
    RecordingExtension* users = add(manager, "Users", {"UserEvent.*"});
    // A foreign ActionID is handed on untouched, with origin 0.
    manager.dispatchEvent(AmiMessageAccess::event({{"Event", eventName}, {"ActionID", "client-7"}}));
    QCOMPARE(users->events.size(), matches ? 1 : 0);
    if (matches) {
        QCOMPARE(users->events.first().value("ActionID"), QStringLiteral("client-7"));
        QCOMPARE(users->events.first().origin(), AmiEvent::Unrequested);
    }
}

void TestAmiExtensionManager::patternListenersFollowRegistrations()
{
    // Each dispatch reaches exactly the pattern listeners registered at
    // that moment, however often the same event name came before.
    AmiExtensionManager manager(0, nullptr);
    const AmiEvent params = AmiMessageAccess::event({{"Event", "QueueParams"}});
    RecordingExtension* queues = add(manager, "Queues", {"Queue.*"});
    manager.dispatchEvent(params);
    QCOMPARE(calls, QStringList({"Queues:event:QueueParams"}));

    calls.clear();
    add(manager, "More", {"QUEUE.*", "Hangup"});
    manager.dispatchEvent(params);
    QCOMPARE(calls, QStringList({"Queues:event:QueueParams", "More:event:QueueParams"}));

    calls.clear();
    delete queues;
    manager.dispatchEvent(params);
    QCOMPARE(calls, QStringList({"More:event:QueueParams"}));

    calls.clear();
    QTest::ignoreMessage(QtDebugMsg,
                         "Warning: adding \"More\", though it had already been added before. Deleting the old one.");
    add(manager, "More", {"Hangup"});
    manager.dispatchEvent(params);
    QVERIFY(calls.isEmpty());
    add(manager, "Late", {"Q.*Params"});
    manager.dispatchEvent(params);
    QCOMPARE(calls, QStringList({"Late:event:QueueParams"}));
}

void TestAmiExtensionManager::disabledExtensionStillGetsResponses()
{
    AmiExtensionManager manager(0, nullptr);
    Link link(manager);
    QVERIFY(link.connection.connectToHost());
    RecordingExtension* tracker = add(manager, "Calls", {"Hangup", "Hang.*"});
    tracker->disableEvents();
    QVERIFY(!tracker->eventsEnabled());
    m_asterisk->queueReply("Status", "Response: Success\nMessage: Channel status will follow\n\n"
                                     "Event: Hangup\nPrivilege: call,all\n");
    tracker->send(AmiAction("Status"));
    QTRY_COMPARE(tracker->responses.size(), 1);

    tracker->enableEvents();
    m_asterisk->send("Event: Hangup\nPrivilege: call,all\n");
    QTRY_COMPARE(tracker->events.size(), 2);
    QCOMPARE(calls, QStringList({"Calls:response", "Calls:event:Hangup", "Calls:event:Hangup"}));
}

void TestAmiExtensionManager::pong_data()
{
    QTest::addColumn<QString>("ping");
    QTest::addColumn<bool>("handed");
    QTest::newRow("Pong") << "Pong" << true;
    QTest::newRow("pong in lower case") << "pong" << false;
}

void TestAmiExtensionManager::pong()
{
    QFETCH(QString, ping);
    QFETCH(bool, handed);
    AmiExtensionManager manager(0, nullptr);
    KeepAliveStandInFactory factory;
    manager.addExtension(&factory);
    auto* keepAlive = static_cast<RecordingExtension*>(manager.extension("KeepAliveExtension"));
    if (handed)
        QTest::ignoreMessage(QtDebugMsg, "WARNING: Handlind a response of a Ping. This version of Asterisk is likely buggy");

    manager.dispatchResponse(AmiMessageAccess::response({{"Response", "Success"}, {"Ping", ping}}));
    manager.dispatchResponse(AmiMessageAccess::response({{"Response", "Success"}, {"ActionID", "foreign"}}));
    QCOMPARE(keepAlive->responses.size(), handed ? 1 : 0);
    if (handed) {
        QCOMPARE(keepAlive->responses.first().value("Ping"), ping);
        QCOMPARE(keepAlive->responses.first().action().id(), -1);
    }
}

void TestAmiExtensionManager::notificationsAndRelays()
{
    AmiExtensionManager manager(0, nullptr);
    RecordingExtension* one = add(manager, "One");
    add(manager, "Two");
    manager.setConnected();
    manager.setReady();
    manager.setDisconnected();
    QCOMPARE(calls, QStringList({"One:connected", "Two:connected", "One:ready", "Two:ready", "One:disconnected",
                                 "Two:disconnected"}));

    QSignalSpy errors(&manager, &AmiExtensionManager::errorHappened);
    const AmiError error = AmiError::standardError(AmiError::PermissionDenied, 0, "One");
    one->reportError(error);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<AmiError>(), error);
}

void TestAmiExtensionManager::externalPrefix()
{
    AmiExtensionManager manager(0, nullptr);
    ManagerData data;
    data.setExternalPrefix("0");
    manager.setManagerData(data);
    RecordingExtension* extension = add(manager, "Reader");

    m_env->writeConfig("[AsteriskServer]\nExternalPrefix=5\n");
    manager.updateExternalPrefix();
    QCOMPARE(extension->managerData().externalPrefix(), QStringLiteral("0"));

    m_env->writeConfig("[General]\nExternalPrefix=9\n[AsteriskServer]\nExternalPrefix=5\n");
    QVERIFY(QMetaObject::invokeMethod(&manager, "updateExternalPrefix", Qt::QueuedConnection));
    QTRY_COMPARE(extension->managerData().externalPrefix(), QStringLiteral("9"));
}

} // namespace tst_amiextensionmanager

KESTROVANE_TEST_GUILESS_MAIN(tst_amiextensionmanager::TestAmiExtensionManager)
#include "tst_amiextensionmanager.moc"
