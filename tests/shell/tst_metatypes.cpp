#include "model/campaignphone.h"
#include "model/agent.h"
#include "model/channel.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"
#include "users/user.h"
#include "users/usersessionchange.h"
#include "shell/metatypes.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_metatypes {

class TestMetaTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void registeredByName_data();
    void registeredByName();
    void valueSurvivesVariant();
};

void TestMetaTypes::initTestCase()
{
    registerMetaTypes();
}

void TestMetaTypes::registeredByName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QMetaType>("type");
    QTest::newRow("CampaignPhone") << QByteArray("CampaignPhone") << QMetaType::fromType<CampaignPhone>();
    QTest::newRow("CampaignPhone::Status") << QByteArray("CampaignPhone::Status")
                                           << QMetaType::fromType<CampaignPhone::Status>();
    QTest::newRow("Agent") << QByteArray("Agent") << QMetaType::fromType<Agent>();
    QTest::newRow("Channel") << QByteArray("Channel") << QMetaType::fromType<Channel>();
    QTest::newRow("Channel::FailureReason") << QByteArray("Channel::FailureReason")
                                            << QMetaType::fromType<Channel::FailureReason>();
    QTest::newRow("Channel::HangupCause") << QByteArray("Channel::HangupCause")
                                          << QMetaType::fromType<Channel::HangupCause>();
    QTest::newRow("ChannelInstance") << QByteArray("ChannelInstance") << QMetaType::fromType<ChannelInstance>();
    QTest::newRow("Peer") << QByteArray("Peer") << QMetaType::fromType<Peer>();
    QTest::newRow("QueueMember") << QByteArray("QueueMember") << QMetaType::fromType<QueueMember>();
    QTest::newRow("Queue") << QByteArray("Queue") << QMetaType::fromType<Queue>();
    QTest::newRow("User") << QByteArray("User") << QMetaType::fromType<User>();
    QTest::newRow("QHash<QString, User>") << QByteArray("QHash<QString, User>")
                                          << QMetaType::fromType<QHash<QString, User>>();
    QTest::newRow("QList<User>") << QByteArray("QList<User>") << QMetaType::fromType<QList<User>>();
    QTest::newRow("UserSessionChange") << QByteArray("UserSessionChange") << QMetaType::fromType<UserSessionChange>();
    QTest::newRow("QStringHash") << QByteArray("QStringHash") << QMetaType::fromType<QStringHash>();
    QTest::newRow("QStringSet") << QByteArray("QStringSet") << QMetaType::fromType<QStringSet>();
}

void TestMetaTypes::registeredByName()
{
    QFETCH(QByteArray, name);
    QFETCH(QMetaType, type);
    const QMetaType byName = QMetaType::fromName(name);
    QVERIFY2(byName.isValid(), name.constData());
    QCOMPARE(byName.id(), type.id());
}

void TestMetaTypes::valueSurvivesVariant()
{
    // Queued calls copy arguments through the meta-type system; a derived
    // value must keep its own fields on that path.
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(QStringLiteral("SIP/100-0a1b"));
    instance.setUniqueId(QStringLiteral("1700000000.7"));
    const QMetaType type = QMetaType::fromName("ChannelInstance");
    void* copy = type.create(&instance);
    const ChannelInstance& back = *static_cast<const ChannelInstance*>(copy);
    QCOMPARE(back.id(), QStringLiteral("0~SIP/100-0a1b"));
    QCOMPARE(back.uniqueId(), QStringLiteral("1700000000.7"));
    type.destroy(copy);
}

} // namespace tst_metatypes

KESTROVANE_TEST_GUILESS_MAIN(tst_metatypes::TestMetaTypes)
#include "tst_metatypes.moc"
