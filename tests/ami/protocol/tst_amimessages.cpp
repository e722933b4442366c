#include "ami/protocol/amiaction.h"
#include "ami/protocol/amievent.h"
#include "ami/protocol/amiframeparser.h"
#include "ami/protocol/amiresponse.h"

#include "support/ami/amimessageaccess.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_amimessages {

using Headers = QHash<QString, QString>;

class TestAmiMessages : public QObject
{
    Q_OBJECT

private slots:
    void absentAndEmptyKeys();
    void keysAreCaseSensitive();
    void actionConstruction_data();
    void actionConstruction();
    void setParameterForms_data();
    void setParameterForms();
    void setMultiParameter_data();
    void setMultiParameter();
    void setMultiParameterEmptyRemovesKey();
    void responseSuccess_data();
    void responseSuccess();
    void responseClearKeepsActionIdentity();
    void eventClearKeepsActionAndOrigin();
    void actionEquality();
    void messageEquality();
    void freshEvent();
    void copiesAreIndependent();
};

void TestAmiMessages::absentAndEmptyKeys()
{
    AmiAction action(QStringLiteral("Ping"));
    action.setParameter(QStringLiteral("Empty"), QString());
    QVERIFY(action.value(QStringLiteral("Missing")).isNull());
    QVERIFY(!action.contains(QStringLiteral("Missing")));
    QVERIFY(action.contains(QStringLiteral("Empty")));
    QVERIFY(action.value(QStringLiteral("Empty")).isEmpty());
}

void TestAmiMessages::keysAreCaseSensitive()
{
    const AmiEvent event = AmiMessageAccess::event({{QStringLiteral("Event"), QStringLiteral("Hangup")},
                                                    {QStringLiteral("actionid"), QStringLiteral("x")}});
    QVERIFY(event.value(QStringLiteral("ActionID")).isNull());
    QVERIFY(!event.contains(QStringLiteral("ActionID")));
    QCOMPARE(event.value(QStringLiteral("actionid")), QStringLiteral("x"));

    AmiAction action(QStringLiteral("Status"));
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100"));
    action.setParameter(QStringLiteral("channel"), QStringLiteral("SIP/101"));
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/102"));
    QCOMPARE(action.allValues().size(), 3);
    QCOMPARE(action.value(QStringLiteral("Channel")), QStringLiteral("SIP/102"));
}

void TestAmiMessages::actionConstruction_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("keys");
    QTest::newRow("typed") << "Originate" << 1;
    QTest::newRow("empty type") << "" << 0;
    QTest::newRow("null type") << QString() << 0;
}

void TestAmiMessages::actionConstruction()
{
    QFETCH(QString, type);
    QFETCH(int, keys);
    const AmiAction action(type);
    QCOMPARE(action.allValues().size(), keys);
    QCOMPARE(action.actionType().isNull(), keys == 0);
    QCOMPARE(action.actionType(), type);
    QCOMPARE(action.id(), -1);
    QVERIFY(!action.hasAssociatedEvents());
    QVERIFY(action.userValues().isEmpty());
}

void TestAmiMessages::setParameterForms_data()
{
    QTest::addColumn<AmiAction>("action");
    QTest::addColumn<QString>("expected");

    const auto with = [](auto value) {
        AmiAction action(QStringLiteral("Test"));
        action.setParameter(QStringLiteral("Key"), value);
        return action;
    };
    QTest::newRow("text") << with(QStringLiteral("SIP/100-0000a1")) << "SIP/100-0000a1";
    QTest::newRow("C string as Latin-1") << with("caf\xe9") << QStringLiteral("caf\u00e9");
    QTest::newRow("negative int") << with(-5) << "-5";
    QTest::newRow("zero") << with(0) << "0";
    QTest::newRow("large int") << with(2147483647) << "2147483647";
    QTest::newRow("false") << with(false) << "false";
    QTest::newRow("true") << with(true) << "true";
}

void TestAmiMessages::setParameterForms()
{
    QFETCH(AmiAction, action);
    QFETCH(QString, expected);
    QCOMPARE(action.value(QStringLiteral("Key")), expected);
    QCOMPARE(action.actionType(), QStringLiteral("Test"));
}

void TestAmiMessages::setMultiParameter_data()
{
    QTest::addColumn<Headers>("pairs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("name and one pair")
        << Headers {{QString(), QStringLiteral("UserEventName")}, {QStringLiteral("Channel"), QStringLiteral("SIP/100")}}
        << "UserEventName|Channel: SIP/100";
    QTest::newRow("name only") << Headers {{QString(), QStringLiteral("UserEventName")}} << "UserEventName";
    QTest::newRow("name kept unstripped")
        << Headers {{QString(), QStringLiteral(" Name ")}, {QStringLiteral("A"), QStringLiteral("1")}} << " Name |A: 1";
    QTest::newRow("empty name still leads")
        << Headers {{QString(), QString()}, {QStringLiteral("A"), QStringLiteral("1")}} << "|A: 1";
    QTest::newRow("no name") << Headers {{QStringLiteral("A"), QStringLiteral("1")}} << "A: 1";
    QTest::newRow("pairs in key order")
        << Headers {{QStringLiteral("Queue"), QStringLiteral("sales")},
                    {QStringLiteral("Agent"), QStringLiteral("100")},
                    {QStringLiteral("Member"), QStringLiteral("SIP/101")}}
        << "Agent: 100|Member: SIP/101|Queue: sales";
    QTest::newRow("line breaks removed, ends trimmed")
        << Headers {{QString(), QStringLiteral("Evt")},
                    {QStringLiteral(" Data\r\n"), QStringLiteral(" one\r\nAction: Originate\n ")}}
        << "Evt|Data: oneAction: Originate";
    QTest::newRow("empty key or value skipped")
        << Headers {{QStringLiteral("A"), QString()}, {QStringLiteral("B"), QStringLiteral("2")}} << "B: 2";
}

void TestAmiMessages::setMultiParameter()
{
    QFETCH(Headers, pairs);
    QFETCH(QString, expected);
    AmiAction action(QStringLiteral("UserEvent"));
    action.setMultiParameter(QStringLiteral("UserEvent"), pairs);
    QCOMPARE(action.value(QStringLiteral("UserEvent")), expected);
}

void TestAmiMessages::setMultiParameterEmptyRemovesKey()
{
    AmiAction action(QStringLiteral("UserEvent"));
    action.setParameter(QStringLiteral("UserEvent"), QStringLiteral("old"));
    action.setMultiParameter(QStringLiteral("UserEvent"), {});
    QVERIFY(!action.contains(QStringLiteral("UserEvent")));
    QCOMPARE(action.actionType(), QStringLiteral("UserEvent"));
}

void TestAmiMessages::responseSuccess_data()
{
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<bool>("success");
    QTest::newRow("Success") << Headers {{QStringLiteral("Response"), QStringLiteral("Success")}} << true;
    QTest::newRow("Error") << Headers {{QStringLiteral("Response"), QStringLiteral("Error")}} << false;
    QTest::newRow("lower-case error") << Headers {{QStringLiteral("Response"), QStringLiteral("error")}} << true;
    QTest::newRow("Failure") << Headers {{QStringLiteral("Response"), QStringLiteral("Failure")}} << true;
    QTest::newRow("no Response key") << Headers {{QStringLiteral("Message"), QStringLiteral("x")}} << true;
    QTest::newRow("key in other case") << Headers {{QStringLiteral("response"), QStringLiteral("Error")}} << true;
}

void TestAmiMessages::responseSuccess()
{
    QFETCH(Headers, headers);
    QFETCH(bool, success);
    QCOMPARE(AmiMessageAccess::response(headers).success(), success);
}

void TestAmiMessages::responseClearKeepsActionIdentity()
{
    AmiAction action(QStringLiteral("QueueStatus"));
    action.setParameter(QStringLiteral("Queue"), QStringLiteral("sales"));
    action.setAssociatedEvents(true);
    action.setUserValue(QStringLiteral("request"), 42);
    AmiMessageAccess::setId(action, 17);

    AmiResponse response = AmiMessageAccess::response(
        {{QStringLiteral("Response"), QStringLiteral("Success")}, {QStringLiteral("Message"), QStringLiteral("ok")}},
        {QStringLiteral("output")});
    AmiMessageAccess::attach(response, action);
    QCOMPARE(response.actionType(), QStringLiteral("QueueStatus"));
    QCOMPARE(response.actionParameter(QStringLiteral("Queue")), QStringLiteral("sales"));
    QCOMPARE(response.actionUserValue(QStringLiteral("request")), QVariant(42));
    QCOMPARE(response.message(), QStringLiteral("ok"));

    response.clear();
    QVERIFY(response.allValues().isEmpty());
    QVERIFY(response.attachment().isEmpty());
    QVERIFY(response.action().allValues().isEmpty());
    QCOMPARE(response.action().id(), 17);
    QVERIFY(response.action().hasAssociatedEvents());
    QCOMPARE(response.actionUserValue(QStringLiteral("request")), QVariant(42));
}

void TestAmiMessages::eventClearKeepsActionAndOrigin()
{
    AmiAction action(QStringLiteral("Status"));
    AmiMessageAccess::setId(action, 3);
    AmiEvent event = AmiMessageAccess::event({{QStringLiteral("Event"), QStringLiteral("Status")}});
    AmiMessageAccess::attach(event, action, AmiEvent::PendingAction);

    event.clear();
    QVERIFY(event.allValues().isEmpty());
    QCOMPARE(event.origin(), AmiEvent::PendingAction);
    QVERIFY(event.hasAction());
    QCOMPARE(event.action(), action);
    QCOMPARE(event.actionType(), QStringLiteral("Status"));
}

void TestAmiMessages::actionEquality()
{
    AmiAction a(QStringLiteral("Hangup"));
    a.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100-1"));
    AmiAction b = a;
    QCOMPARE(a, b);

    AmiMessageAccess::setId(b, 9);
    QVERIFY(a != b);
    b = a;
    b.setAssociatedEvents(true);
    QVERIFY(a != b);
    b = a;
    b.setUserValue(QStringLiteral("k"), 1);
    QVERIFY(a != b);
    b = a;
    b.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100-2"));
    QVERIFY(a != b);
}

void TestAmiMessages::messageEquality()
{
    const Headers headers {{QStringLiteral("Event"), QStringLiteral("Hangup")}};
    const AmiEvent event = AmiMessageAccess::event(headers);
    const AmiEvent copy(event);
    QCOMPARE(copy, event);
    AmiEvent other = AmiMessageAccess::event(headers);
    AmiMessageAccess::setOrigin(other, AmiEvent::EndedAction);
    QVERIFY(other != event);
    AmiMessageAccess::attach(other, AmiAction(QStringLiteral("Status")), AmiEvent::Unrequested);
    QVERIFY(other != event);

    const AmiResponse response = AmiMessageAccess::response(headers, {QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(AmiResponse(response), response);
    QVERIFY(AmiMessageAccess::response(headers, {QStringLiteral("a")}) != response);
    AmiResponse attached = response;
    AmiMessageAccess::attach(attached, AmiAction(QStringLiteral("Ping")));
    QVERIFY(attached != response);
}

void TestAmiMessages::freshEvent()
{
    const AmiEvent event;
    QCOMPARE(event.origin(), AmiEvent::Unrequested);
    QVERIFY(!event.hasAction());
    QVERIFY(event.eventName().isNull());
    QCOMPARE(event.action().id(), -1);
}

void TestAmiMessages::copiesAreIndependent()
{
    AmiAction original(QStringLiteral("Setvar"));
    original.setParameter(QStringLiteral("Variable"), QStringLiteral("A"));
    original.setUserValue(QStringLiteral("u"), 1);
    AmiAction copy = original;
    copy.setParameter(QStringLiteral("Variable"), QStringLiteral("B"));
    copy.setUserValue(QStringLiteral("u"), 2);
    QCOMPARE(original.value(QStringLiteral("Variable")), QStringLiteral("A"));
    QCOMPARE(original.userValue(QStringLiteral("u")), QVariant(1));
    QVERIFY(!original.userValue(QStringLiteral("missing")).isValid());
}

} // namespace tst_amimessages

KESTROVANE_TEST_GUILESS_MAIN(tst_amimessages::TestAmiMessages)
#include "tst_amimessages.moc"
