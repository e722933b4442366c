#include "model/queue.h"
#include "model/queuemember.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_queue {

class TestQueue : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void joinAndLeave();
    void members();
    void copiesAreIndependent();
};

void TestQueue::construction_data()
{
    QTest::addColumn<int>("serverId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("id");
    QTest::newRow("default") << -1 << QString() << false << "-1~";
    QTest::newRow("named") << 0 << "sales" << true << "0~sales";
    QTest::newRow("no server") << -1 << "sales" << false << "-1~sales";
    QTest::newRow("empty name") << 0 << "" << false << "0~";
}

void TestQueue::construction()
{
    QFETCH(int, serverId);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, id);
    const Queue queue(serverId, name);
    QCOMPARE(queue.isValid(), valid);
    QCOMPARE(queue.id(), id);
    QCOMPARE(queue.abandoned(), 0);
    QCOMPARE(queue.completed(), 0);
    QCOMPARE(queue.callCount(), 0);
    QVERIFY(queue.isEmpty());
}

void TestQueue::joinAndLeave()
{
    Queue queue(0, QStringLiteral("sales"));
    queue.join(QStringLiteral("0~SIP/200-1"));
    queue.join(QStringLiteral("0~SIP/300-2"));
    queue.join(QStringLiteral("0~SIP/200-1"));
    QCOMPARE(queue.calls(), QStringList({"0~SIP/200-1", "0~SIP/300-2", "0~SIP/200-1"}));
    QCOMPARE(queue.callCount(), 3);
    QCOMPARE(queue.callAt(1), QStringLiteral("0~SIP/300-2"));
    QVERIFY(queue.isEmpty());

    queue.leave(QStringLiteral("0~SIP/200-1"));
    QCOMPARE(queue.calls(), QStringList({"0~SIP/300-2"}));
    queue.leave(QStringLiteral("0~SIP/unknown-9"));
    QCOMPARE(queue.callCount(), 1);
}

void TestQueue::members()
{
    Queue queue(0, QStringLiteral("sales"));
    queue.addMember(QueueMember(QStringLiteral("0~SIP/100"), QueueMember::MemberNotInUse, false, QStringLiteral("1")));
    queue.addMember(QueueMember(QStringLiteral("0~Agent/1001")));
    QCOMPARE(queue.memberCount(), 2);
    QVERIFY(!queue.isEmpty());
    QVERIFY(queue.isMember(QStringLiteral("0~SIP/100")));
    QVERIFY(queue.containsMember(QStringLiteral("0~Agent/1001")));

    queue.addMember(QueueMember(QStringLiteral("0~SIP/100"), QueueMember::MemberInUse, true, QStringLiteral("5")));
    QCOMPARE(queue.memberCount(), 2);
    const QueueMember replaced = queue.member(QStringLiteral("0~SIP/100"));
    QCOMPARE(replaced.status(), QueueMember::MemberInUse);
    QVERIFY(replaced.isPaused());
    QCOMPARE(replaced.priority(), QStringLiteral("5"));

    const QueueMember unknown = queue.member(QStringLiteral("0~SIP/999"));
    QVERIFY(unknown.channelId().isNull());
    QCOMPARE(unknown.status(), QueueMember::MemberUnknown);
    QVERIFY(!unknown.isPaused());
    QVERIFY(unknown.priority().isNull());

    queue.removeMember(QStringLiteral("0~SIP/999"));
    queue.removeMember(QStringLiteral("0~SIP/100"));
    QCOMPARE(queue.members().keys(), QStringList({"0~Agent/1001"}));
}

void TestQueue::copiesAreIndependent()
{
    Queue queue(0, QStringLiteral("sales"));
    queue.addMember(QueueMember(QStringLiteral("0~SIP/100")));
    queue.join(QStringLiteral("0~SIP/200-1"));
    const Queue copy = queue;
    queue.setCompleted(4);
    queue.leave(QStringLiteral("0~SIP/200-1"));
    queue.removeMember(QStringLiteral("0~SIP/100"));
    QCOMPARE(copy.completed(), 0);
    QCOMPARE(copy.callCount(), 1);
    QVERIFY(copy.isMember(QStringLiteral("0~SIP/100")));

    QueueMember member(QStringLiteral("0~SIP/100"));
    const QueueMember memberCopy = member;
    member.setPaused(true);
    member.setChannelId(QStringLiteral("0~SIP/101"));
    QVERIFY(!memberCopy.isPaused());
    QCOMPARE(memberCopy.channelId(), QStringLiteral("0~SIP/100"));
}

} // namespace tst_queue

KESTROVANE_TEST_GUILESS_MAIN(tst_queue::TestQueue)
#include "tst_queue.moc"
