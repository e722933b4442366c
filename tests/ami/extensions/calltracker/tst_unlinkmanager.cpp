#include "ami/extensions/calltracker/unlinkcommand.h"
#include "ami/extensions/calltracker/unlinkmanager.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tst_unlinkmanager {

namespace {

ChannelInstance channel(const QString& text, int relationId)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    if (relationId != -1)
        instance.setRelationId(relationId);
    return instance;
}

// Runs the deletions that released commands asked for.
int liveCommands(const UnlinkManager& manager)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return int(manager.findChildren<UnlinkCommand*>().size());
}

QString pairText(const QList<QVariant>& request)
{
    return request.at(0).value<ChannelInstance>().channelWithInstanceId() + QLatin1Char('+')
        + request.at(1).value<ChannelInstance>().channelWithInstanceId();
}

} // namespace

class TestUnlinkManager : public QObject
{
    Q_OBJECT

private slots:
    void firesAfterTheDelay();
    void pairsWithoutRelationAreKeptApart();
    void replacedUnlinkIsReleasedAtOnce();
    void firingBothChannelsOfOneRelationFiresOnce();
    void differentRelationsCancelNothing();
    void destroyedManagerFiresNothing();
};

void TestUnlinkManager::firesAfterTheDelay()
{
    UnlinkManager manager;
    QCOMPARE(manager.delay(), 1000);
    manager.setDelay(1);
    QSignalSpy requests(&manager, &UnlinkManager::hangupChannelRelationRequested);
    manager.createUnlinkCommand(channel("SIP/1-a", 4), channel("SIP/2-b", 4));
    QCOMPARE(manager.pendingCount(), 1);
    QVERIFY(requests.wait());
    QCOMPARE(pairText(requests.constFirst()), QStringLiteral("SIP/1-a+SIP/2-b"));
    // Nobody released it in answer: the manager does so itself.
    QCOMPARE(manager.pendingCount(), 0);
    QCOMPARE(liveCommands(manager), 0);
}

void TestUnlinkManager::pairsWithoutRelationAreKeptApart()
{
    UnlinkManager manager;
    QSignalSpy requests(&manager, &UnlinkManager::hangupChannelRelationRequested);
    manager.createUnlinkCommand(channel("SIP/1-a", -1), channel("SIP/2-b", -1));
    manager.createUnlinkCommand(channel("SIP/3-c", -1), channel("SIP/4-d", -1));
    QCOMPARE(manager.pendingCount(), 2);

    // A re-link of the second pair (in either order) cancels its own unlink only.
    QVERIFY(manager.disableUnlinkCommand(channel("SIP/4-d", -1), channel("SIP/3-c", -1)));
    QVERIFY(!manager.disableUnlinkCommand(channel("SIP/4-d", -1), channel("SIP/3-c", -1)));
    QCOMPARE(manager.pendingCount(), 1);

    // A channel of another pair, without relation, fires nothing.
    manager.fireUnlinkCommand(channel("SIP/3-c", -1));
    QCOMPARE(requests.count(), 0);
    manager.fireUnlinkCommand(channel("SIP/2-b", -1));
    QCOMPARE(requests.count(), 1);
    QCOMPARE(pairText(requests.constFirst()), QStringLiteral("SIP/1-a+SIP/2-b"));
    QCOMPARE(manager.pendingCount(), 0);
}

void TestUnlinkManager::replacedUnlinkIsReleasedAtOnce()
{
    UnlinkManager manager;
    QSignalSpy requests(&manager, &UnlinkManager::hangupChannelRelationRequested);
    manager.createUnlinkCommand(channel("SIP/1-a", 7), channel("SIP/2-b", 7));
    manager.createUnlinkCommand(channel("SIP/1-a", 7), channel("SIP/3-c", 7));
    QCOMPARE(manager.pendingCount(), 1);
    // The replaced command is gone, so it can never fire.
    QCOMPARE(liveCommands(manager), 1);
    manager.fireUnlinkCommand(channel("SIP/9-z", 7));
    QCOMPARE(requests.count(), 1);
    QCOMPARE(pairText(requests.constFirst()), QStringLiteral("SIP/1-a+SIP/3-c"));
}

void TestUnlinkManager::firingBothChannelsOfOneRelationFiresOnce()
{
    UnlinkManager manager;
    QSignalSpy requests(&manager, &UnlinkManager::hangupChannelRelationRequested);
    const ChannelInstance first = channel("SIP/1-a", 3);
    const ChannelInstance second = channel("SIP/2-b", 3);
    manager.createUnlinkCommand(first, second);
    manager.fireUnlinkCommand(first, second);
    QCOMPARE(requests.count(), 1);

    manager.createUnlinkCommand(channel("SIP/1-a", -1), channel("SIP/2-b", -1));
    manager.fireUnlinkCommand(channel("SIP/2-b", -1), channel("SIP/1-a", -1));
    QCOMPARE(requests.count(), 2);
    QCOMPARE(liveCommands(manager), 0);
}

void TestUnlinkManager::differentRelationsCancelNothing()
{
    UnlinkManager manager;
    manager.createUnlinkCommand(channel("SIP/1-a", 3), channel("SIP/2-b", 3));
    QVERIFY(!manager.disableUnlinkCommand(channel("SIP/1-a", 3), channel("SIP/2-b", 4)));
    QVERIFY(!manager.disableUnlinkCommand(channel("SIP/1-a", -1), channel("SIP/2-b", -1)));
    QCOMPARE(manager.pendingCount(), 1);
}

void TestUnlinkManager::destroyedManagerFiresNothing()
{
    auto manager = std::make_unique<UnlinkManager>();
    manager->setDelay(1);
    manager->createUnlinkCommand(channel("SIP/1-a", 3), channel("SIP/2-b", 3));
    const QPointer<UnlinkCommand> pending = manager->findChildren<UnlinkCommand*>().value(0);
    QVERIFY(pending);
    manager.reset();
    // Gone with its timer: there is nothing left that could fire.
    QVERIFY(!pending);
}

} // namespace tst_unlinkmanager

KESTROVANE_TEST_GUILESS_MAIN(tst_unlinkmanager::TestUnlinkManager)
#include "tst_unlinkmanager.moc"
