#include "ami/client/amiextension.h"
#include "log/log.h"

#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_extensionharness {

// Sends what the test asks and keeps what comes back.
class ProbeExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit ProbeExtension(AmiExtensionManager* manager)
        : AmiExtension(manager)
    {
    }

    QString name() const override { return QStringLiteral("ProbeExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("QueueMember"), QStringLiteral("Hangup")}; }
    void attendEvent(const AmiEvent& event) override
    {
        events << event;
        if (event.origin() == AmiEvent::PendingAction && event.eventName() == QLatin1String("QueueMember")
            && event.value(QStringLiteral("Last")) == QLatin1String("yes"))
            setActionCompleted(event.action());
    }
    void attendResponse(const AmiResponse& response) override { responses << response; }
    void actionFailed(const AmiResponse& response) override { failures << response; }

    void send(const AmiAction& action)
    {
        sendAction(action);
        sendReturned = true;
    }

    QList<AmiEvent> events;
    QList<AmiResponse> responses;
    QList<AmiResponse> failures;
    bool sendReturned = false;
};

class TestExtensionHarness : public QObject
{
    Q_OBJECT

private slots:
    void actionIdsOnTheWayOutAndBack_data();
    void actionIdsOnTheWayOutAndBack();
    void refusal();
    void eventOrigins();
    void commandOutputThroughTheReader();
    void automaticAnswersComeAfterTheSend();
    void mainLogEntries();
};

void TestExtensionHarness::actionIdsOnTheWayOutAndBack_data()
{
    QTest::addColumn<QString>("ownActionId");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<bool>("answerCarriesActionId");

    QTest::newRow("caller part") << "Kestrovane-12-3"
                                 << "Action: Originate\r\nChannel: SIP/100\r\nActionID: Merovantis-1-Kestrovane-12-3\r\n\r\n"
                                 << true;
    QTest::newRow("none") << QString() << "Action: Originate\r\nChannel: SIP/100\r\nActionID: Merovantis-1\r\n\r\n"
                          << false;
}

void TestExtensionHarness::actionIdsOnTheWayOutAndBack()
{
    QFETCH(QString, ownActionId);
    QFETCH(QString, wire);
    QFETCH(bool, answerCarriesActionId);

    ExtensionHarness h;
    auto* probe = h.add<ProbeExtension>();
    QVERIFY(probe);
    QCOMPARE(h.extension<ProbeExtension>(QStringLiteral("ProbeExtension")), probe);

    AmiAction originate(QStringLiteral("Originate"));
    originate.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100"));
    if (!ownActionId.isNull())
        originate.setParameter(QStringLiteral("ActionID"), ownActionId);
    originate.setUserValue(QStringLiteral("Description"), QStringLiteral("dial"));
    probe->send(originate);

    QCOMPARE(h.wireText(), wire);
    QCOMPARE(h.actions(QStringLiteral("Originate")).size(), 1);
    QVERIFY(h.actions(QStringLiteral("Ping")).isEmpty());

    QVERIFY(h.answerLast(QStringLiteral("Originate"), {{QStringLiteral("Message"), QStringLiteral("Originate successfully queued")}}));
    QVERIFY(!h.answerLast(QStringLiteral("Ping")));
    QCOMPARE(probe->responses.size(), 1);
    const AmiResponse answer = probe->responses.first();
    QCOMPARE(answer.contains(QStringLiteral("ActionID")), answerCarriesActionId);
    QCOMPARE(answer.value(QStringLiteral("ActionID")), ownActionId);
    QCOMPARE(answer.actionParameter(QStringLiteral("Channel")), QStringLiteral("SIP/100"));
    QCOMPARE(answer.actionUserValue(QStringLiteral("Description")).toString(), QStringLiteral("dial"));
    QCOMPARE(answer.message(), QStringLiteral("Originate successfully queued"));
    QVERIFY(!h.manager()->isPending(1));
}

void TestExtensionHarness::refusal()
{
    ExtensionHarness h;
    auto* probe = h.add<ProbeExtension>();
    probe->send(AmiAction(QStringLiteral("Park")));
    QVERIFY(h.refuseLast(QStringLiteral("Park"), QStringLiteral("Permission denied")));
    QVERIFY(probe->responses.isEmpty());
    QCOMPARE(probe->failures.size(), 1);
    QCOMPARE(probe->failures.first().message(), QStringLiteral("Permission denied"));
    QCOMPARE(probe->failures.first().actionType(), QStringLiteral("Park"));

    // A header the writer refuses: nothing on the wire, the failure at once.
    h.autoAnswer(QStringLiteral("Redirect"));
    AmiAction redirect(QStringLiteral("Redirect"));
    redirect.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100-1\r\nAction: Hangup"));
    probe->send(redirect);
    QCOMPARE(probe->failures.size(), 2);
    QCOMPARE(probe->failures.last().actionType(), QStringLiteral("Redirect"));
    QVERIFY(h.written().last().wire.isEmpty());
    QVERIFY(!h.wireText().contains(QStringLiteral("Redirect")));
    QVERIFY(!h.manager()->isPending(h.lastAction().id()));
    QCoreApplication::processEvents();
    QVERIFY(probe->responses.isEmpty());
}

// The answer of an action with associated events: its events come with
// origin 1 and the action until the extension completes it, then origin 2;
// events of nobody's action have origin 0.
void TestExtensionHarness::eventOrigins()
{
    ExtensionHarness h;
    auto* probe = h.add<ProbeExtension>();
    AmiAction status(QStringLiteral("QueueStatus"));
    status.setAssociatedEvents(true);
    probe->send(status);
    QVERIFY(h.answerLast(QStringLiteral("QueueStatus")));
    QVERIFY(h.eventForLast(QStringLiteral("QueueStatus"), QStringLiteral("QueueMember"), {{"Last", "no"}}));
    QVERIFY(h.eventForLast(QStringLiteral("QueueStatus"), QStringLiteral("QueueMember"), {{"Last", "yes"}}));
    QVERIFY(h.eventForLast(QStringLiteral("QueueStatus"), QStringLiteral("QueueMember"), {{"Last", "late"}}));
    h.event(QStringLiteral("Hangup"), {{"Channel", "SIP/100-00000001"}});
    h.receive(QStringLiteral("Event: Hangup\nChannel: SIP/200-00000002\nActionID: Merovantis-77-x\n"));

    QCOMPARE(probe->events.size(), 5);
    QCOMPARE(probe->events.at(0).origin(), AmiEvent::PendingAction);
    QCOMPARE(probe->events.at(0).actionType(), QStringLiteral("QueueStatus"));
    QVERIFY(!probe->events.at(0).contains(QStringLiteral("ActionID")));
    QCOMPARE(probe->events.at(1).origin(), AmiEvent::PendingAction);
    QCOMPARE(probe->events.at(2).origin(), AmiEvent::EndedAction);
    QVERIFY(!probe->events.at(2).hasAction());
    QCOMPARE(probe->events.at(3).origin(), AmiEvent::Unrequested);
    QCOMPARE(probe->events.at(3).value(QStringLiteral("Channel")), QStringLiteral("SIP/100-00000001"));
    QCOMPARE(probe->events.at(4).origin(), AmiEvent::EndedAction);
    QCOMPARE(probe->events.at(4).value(QStringLiteral("ActionID")), QStringLiteral("x"));
}

void TestExtensionHarness::commandOutputThroughTheReader()
{
    ExtensionHarness h;
    auto* probe = h.add<ProbeExtension>();
    AmiAction command(QStringLiteral("Command"));
    command.setParameter(QStringLiteral("Command"), QStringLiteral("sip show peers"));
    probe->send(command);
    QVERIFY(h.replyToLast(QStringLiteral("Command"),
                          SimulatedAsteriskScript::commandResponse({QStringLiteral("Name/username  Host"),
                                                                    QStringLiteral("100/100  10.0.0.5")})));
    QCOMPARE(probe->responses.size(), 1);
    const AmiResponse answer = probe->responses.first();
    QCOMPARE(answer.actionParameter(QStringLiteral("Command")), QStringLiteral("sip show peers"));
    QCOMPARE(answer.attachment(), QStringList({"Name/username  Host", "100/100  10.0.0.5"}));
    QVERIFY(!answer.contains(QStringLiteral("ActionID")));
}

void TestExtensionHarness::automaticAnswersComeAfterTheSend()
{
    ExtensionHarness h;
    auto* probe = h.add<ProbeExtension>();
    h.autoAnswer(QStringLiteral("Ping"), {{QStringLiteral("Ping"), QStringLiteral("Pong")}});
    bool answeredInsideSend = false;
    connect(&h, &ExtensionHarness::actionWritten, this, [&] { answeredInsideSend = !probe->responses.isEmpty(); });

    probe->send(AmiAction(QStringLiteral("Ping")));
    probe->send(AmiAction(QStringLiteral("Ping")));
    probe->send(AmiAction(QStringLiteral("Logoff")));
    QVERIFY(probe->sendReturned);
    QVERIFY(!answeredInsideSend);
    QVERIFY(probe->responses.isEmpty());
    QTRY_COMPARE(probe->responses.size(), 2);
    QCOMPARE(probe->responses.at(0).value(QStringLiteral("Ping")), QStringLiteral("Pong"));
    QCOMPARE(probe->responses.at(1).action().id(), 2);
    // The Logoff stays unanswered.
    QVERIFY(h.manager()->isPending(3));

    h.setResponder(QStringLiteral("Ping"), {});
    probe->send(AmiAction(QStringLiteral("Ping")));
    QVERIFY(h.manager()->isPending(4));
}

void TestExtensionHarness::mainLogEntries()
{
    ExtensionHarness h;
    Log::append(QStringLiteral("first"), Log::MainLog);
    Log::append(QStringLiteral("two\n\nparagraphs"), Log::MainLog);
    Log::append(QStringLiteral("elsewhere"), Log::WebServiceLog);
    QCOMPARE(h.mainLogEntries(), QStringList({"first", "two\n\nparagraphs"}));
    Log::append(QStringLiteral("after reading"), Log::MainLog);
    QCOMPARE(h.mainLogEntries(), QStringList({"first", "two\n\nparagraphs", "after reading"}));
}

} // namespace tst_extensionharness

KESTROVANE_TEST_GUILESS_MAIN(tst_extensionharness::TestExtensionHarness)
#include "tst_extensionharness.moc"
