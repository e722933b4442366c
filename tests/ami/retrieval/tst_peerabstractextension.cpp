#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/retrieval/peerabstractextension.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_peerabstractextension {

// A stand-in peer extension as the status retrieval sees one: found by the registry
// name of its channel type, answering through the base's signals.
class StandInSipPeerExtension : public PeerAbstractExtension
{
    Q_OBJECT

public:
    explicit StandInSipPeerExtension(AmiExtensionManager* manager)
        : PeerAbstractExtension(manager)
    {
    }
    QString name() const override { return QStringLiteral("SipPeerExtension"); }
    Channel::ChannelType channelType() const override { return Channel::TypeSip; }
    void attendPeerEntryEvent(const AmiEvent&) override {}

public slots:
    void queryPeerInfo(const QString& peerName) override
    {
        Peer peer(peerName);
        peer.setServerId(serverId());
        peer.setChannelType(channelType());
        peer.setContext(QStringLiteral("from-internal"));
        emit peerRead(peer);
    }
    void queryPeerList() override { emit peerNamesRead({QStringLiteral("100")}); }
};

class StandInSipPeerExtensionFactory : public AmiExtensionFactoryFor<StandInSipPeerExtension> {};

class TestPeerAbstractExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void retrievalStoresReadPeer();
};

void TestPeerAbstractExtension::initTestCase()
{
    registerMetaTypes();
}

void TestPeerAbstractExtension::retrievalStoresReadPeer()
{
    AsteriskStatus status;
    AmiExtensionManager manager(0, &status);
    StandInSipPeerExtensionFactory factory;
    manager.addExtension(&factory);

    // What the retrieval does: look the extension up by name, take it as a
    // peer extension, ask, store what it reads.
    auto* peers = qobject_cast<PeerAbstractExtension*>(manager.extension(QStringLiteral("SipPeerExtension")));
    QVERIFY(peers);
    QSignalSpy updated(&status, &AsteriskStatus::peerUpdated);
    connect(peers, &PeerAbstractExtension::peerNamesRead, peers, [peers](const QStringList& names) {
        for (const QString& name : names)
            peers->queryPeerInfo(name);
    });
    connect(peers, &PeerAbstractExtension::peerRead, peers, &PeerAbstractExtension::savePeer);
    QMetaObject::invokeMethod(peers, "queryPeerList", Qt::QueuedConnection);

    QVERIFY(updated.wait());
    const Peer stored = status.peers().peerFromId(QStringLiteral("0~SIP/100"));
    QVERIFY(stored.isValid());
    QCOMPARE(stored.context(), QStringLiteral("from-internal"));

    // Without a store nothing is stored, and nothing breaks.
    AmiExtensionManager storeless(0, nullptr);
    storeless.addExtension(&factory);
    auto* lonely = qobject_cast<PeerAbstractExtension*>(storeless.extension(QStringLiteral("SipPeerExtension")));
    lonely->savePeer(stored);
    QVERIFY(!lonely->asteriskStatus());
}

} // namespace tst_peerabstractextension

KESTROVANE_TEST_GUILESS_MAIN(tst_peerabstractextension::TestPeerAbstractExtension)
#include "tst_peerabstractextension.moc"
