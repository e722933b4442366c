#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/calltracker/calleventtools.h"
#include "model/asteriskstatus.h"

#include "support/ami/amimessageaccess.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_calleventtools {

namespace {

Peer device(const QString& name, const QString& number, const QString& callerIdName = QString())
{
    Peer peer(name);
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    peer.setInternal(true);
    peer.setCallerIdNumber(number);
    peer.setCallerIdName(callerIdName);
    return peer;
}

ChannelInstance live(const QString& text)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    return instance;
}

} // namespace

typedef QHash<QString, QString> Headers;

class TestCallEventTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void getCallerId_data();
    void getCallerId();
    void findCallerIdOnDevice_data();
    void findCallerIdOnDevice();
    void agentChannelShowsItsDevice();

private:
    AsteriskStatus* m_store = nullptr;
    AmiExtensionManager* m_manager = nullptr;
};

void TestCallEventTools::init()
{
    m_store = new AsteriskStatus;
    m_manager = new AmiExtensionManager(0, m_store);
    ManagerData data;
    data.setExternalPrefix(QStringLiteral("0"));
    m_manager->setManagerData(data);
    m_store->addPeer(device(QStringLiteral("201"), QStringLiteral("201"), QStringLiteral("Reception")));
    m_store->addPeer(device(QStringLiteral("0100"), QStringLiteral("0100")));
}

void TestCallEventTools::cleanup()
{
    delete m_manager;
    delete m_store;
}

void TestCallEventTools::getCallerId_data()
{
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QString>("callerId");
    QTest::newRow("number header") << Headers{{"CallerIDNum", "612"}, {"CallerID", "700"}} << "612";
    QTest::newRow("old header") << Headers{{"CallerID", "700"}} << "700";
    QTest::newRow("empty number header wins over the old one")
        << Headers{{"CallerIDNum", ""}, {"CallerID", "700"}, {"CallerIDName", "Ana"}} << "Ana";
    QTest::newRow("unknown number, name") << Headers{{"CallerIDNum", "<unknown>"}, {"CallerIDName", "Ana"}} << "Ana";
    QTest::newRow("unknown number and name") << Headers{{"CallerIDNum", "<unknown>"}, {"CallerIDName", "s"}}
                                             << "Unknown";
    QTest::newRow("no header") << Headers{} << "Unknown";
}

void TestCallEventTools::getCallerId()
{
    QFETCH(Headers, headers);
    QFETCH(QString, callerId);
    CallEventTools tools(m_manager);
    QCOMPARE(tools.getCallerId(AmiMessageAccess::event(headers)), callerId);
}

void TestCallEventTools::findCallerIdOnDevice_data()
{
    QTest::addColumn<QString>("eventCallerId");
    QTest::addColumn<QString>("callerId");
    QTest::newRow("own click-to-call") << "201_Kestrovane" << "Asterisk PBX";
    QTest::newRow("another device's click-to-call") << "202_Kestrovane" << "202_Kestrovane";
    QTest::newRow("merovantis suffix") << "0612_Merovantis" << "612";
    QTest::newRow("outside number loses the prefix") << "0612345678" << "612345678";
    QTest::newRow("a device's extension keeps it") << "0100" << "0100";
    QTest::newRow("unknown") << "<unknown>" << "Unknown";
}

void TestCallEventTools::findCallerIdOnDevice()
{
    QFETCH(QString, eventCallerId);
    QFETCH(QString, callerId);
    CallEventTools tools(m_manager);
    const AmiEvent event = AmiMessageAccess::event({{"CallerIDNum", eventCallerId}});
    QCOMPARE(tools.findCallerId(m_store->peerFromId(QStringLiteral("0~SIP/201")), event), callerId);
    // A channel of the device takes the same way.
    QCOMPARE(tools.findCallerId(live(QStringLiteral("SIP/201-0000000a")), event), callerId);
}

void TestCallEventTools::agentChannelShowsItsDevice()
{
    CallEventTools tools(m_manager);
    Agent agent;
    agent.setServerId(0);
    agent.setAgentNumber(QStringLiteral("1001"));
    agent.setAgentName(QStringLiteral("Marta"));
    m_store->addAgent(agent);
    const AmiEvent event = AmiMessageAccess::event({{"CallerIDNum", "612"}});

    // Logged in nowhere: the agent's name, whatever the event says.
    QCOMPARE(tools.findCallerId(live(QStringLiteral("Agent/1001")), event), QStringLiteral("Marta"));

    agent.setLoggedInPeerIds({QStringLiteral("0~SIP/201"), QStringLiteral("0~SIP/0100")});
    m_store->addAgent(agent);
    QCOMPARE(tools.findCallerId(live(QStringLiteral("Agent/1001")), event), QStringLiteral("\"Reception\" <201>"));

    QCOMPARE(tools.findCallerId(live(QStringLiteral("Agent/9999")), event), QString());
}

} // namespace tst_calleventtools

KESTROVANE_TEST_GUILESS_MAIN(tst_calleventtools::TestCallEventTools)
#include "tst_calleventtools.moc"
