#include "ami/extensions/auditextension.h"
#include "ami/extensions/versionextension.h"
#include "shell/metatypes.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTest>

namespace tst_auditextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString victimName = QStringLiteral("SIP/100-0a1b2c3d");
const QString victimId = QStringLiteral("0~SIP/100-0a1b2c3d");

// The caller's own part of a wire ActionID ("Merovantis-7-Spy-x" gives
// "Spy-x", "Merovantis-7" an empty text).
QString ownActionId(const AmiAction& action)
{
    static const QRegularExpression numbered(QStringLiteral("^Merovantis-\\d+-?"));
    QString id = action.value(QStringLiteral("ActionID"));
    return id.remove(numbered);
}

QList<Headers> sentHeaders(const ExtensionHarness& h)
{
    QList<Headers> sent;
    for (const AmiAction& action : h.actions()) {
        Headers headers = action.allValues();
        headers.remove(QStringLiteral("ActionID"));
        sent << headers;
    }
    return sent;
}

// Adds the version extension; a non-empty `version` is what Asterisk answers.
void addVersionExtension(ExtensionHarness& h, const QString& version)
{
    auto* extension = h.add<VersionExtension>();
    if (!version.isEmpty()) {
        extension->queryAsteriskVersion();
        QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), version}}));
    }
    h.clearActions();
}

} // namespace

class TestAuditExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void spy_data();
    void spy();
    void spyNeedsValidChannels_data();
    void spyNeedsValidChannels();
    void acusticNotice();
    void acusticNoticeCallerId_data();
    void acusticNoticeCallerId();
    void playback_data();
    void playback();
    void answersAreIgnored();
    void slotsInvokedByName();
};

void TestAuditExtension::initTestCase()
{
    registerMetaTypes();
}

void TestAuditExtension::spy_data()
{
    QTest::addColumn<bool>("versionExtension");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QString>("logged");

    const QString listen = QStringLiteral("Spying channel 'SIP/100-0a1b2c3d' on 'SIP/200'.");
    const QString whisper = QStringLiteral("Spying channel 'SIP/100-0a1b2c3d' on 'SIP/200' using the whisper mode.");
    QTest::newRow("1.4 whisper") << true << "1.4.21" << 1 << "SIP/100-0a1b2c3d|qw" << "Whisper 100" << whisper;
    QTest::newRow("1.4 listen") << true << "1.4.21" << 0 << "SIP/100-0a1b2c3d|q" << "Spy 100" << listen;
    QTest::newRow("1.5 keeps the old separator") << true << "1.5.0" << 1 << "SIP/100-0a1b2c3d|qw" << "Whisper 100"
                                                 << whisper;
    QTest::newRow("1.6 whisper") << true << "1.6.2.9" << 1 << "SIP/100-0a1b2c3d,qw" << "Whisper 100" << whisper;
    QTest::newRow("1.6 listen") << true << "1.6.2.9" << 0 << "SIP/100-0a1b2c3d,q" << "Spy 100" << listen;
    QTest::newRow("11 whisper") << true << "11.25.3" << 1 << "SIP/100-0a1b2c3d,qw" << "Whisper 100" << whisper;
    QTest::newRow("other mode only listens") << true << "11.25.3" << 2 << "SIP/100-0a1b2c3d,q" << "Spy 100" << listen;
    QTest::newRow("version not known yet") << true << "" << 1 << "SIP/100-0a1b2c3d|qw" << "Whisper 100" << whisper;
    QTest::newRow("no version extension") << false << "" << 0 << "SIP/100-0a1b2c3d|q" << "Spy 100" << listen;
}

void TestAuditExtension::spy()
{
    QFETCH(bool, versionExtension);
    QFETCH(QString, version);
    QFETCH(int, mode);
    QFETCH(QString, data);
    QFETCH(QString, callerId);
    QFETCH(QString, logged);

    ExtensionHarness h;
    if (versionExtension)
        addVersionExtension(h, version);
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    const Peer spy = store.peer(QStringLiteral("SIP/200"));
    const ChannelInstance victim = store.channel(victimName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<AuditExtension>();
    const int loggedBefore = h.mainLogEntries().size();

    extension->spy(victim, spy, mode);

    const Headers originate {{"Action", "Originate"}, {"Channel", "SIP/200"},   {"CallerID", callerId},
                             {"Application", "ChanSpy"}, {"Data", data}, {"Async", "true"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {originate});
    QCOMPARE(ownActionId(h.lastAction()), QStringLiteral("Spy-") + victimId);
    QCOMPARE(h.mainLogEntries().mid(loggedBefore), QStringList {logged});

    // The call model tells the new channel by its caller id.
    ChannelInstance spyChannel;
    spyChannel.setCallerIdNumber(callerId);
    QVERIFY(spyChannel.isSpyChannel());
}

void TestAuditExtension::spyNeedsValidChannels_data()
{
    QTest::addColumn<bool>("victimValid");
    QTest::addColumn<bool>("spyValid");
    QTest::newRow("invalid victim") << false << true;
    QTest::newRow("invalid spy") << true << false;
    QTest::newRow("both invalid") << false << false;
}

void TestAuditExtension::spyNeedsValidChannels()
{
    QFETCH(bool, victimValid);
    QFETCH(bool, spyValid);

    ExtensionHarness h;
    StoreFixture store(h.status());
    const Peer spy = store.peer(QStringLiteral("SIP/200"));
    const ChannelInstance victim = store.channel(victimName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<AuditExtension>();

    for (int mode : {0, 1})
        extension->spy(victimValid ? victim : ChannelInstance(), spyValid ? spy : Peer(), mode);

    QVERIFY(h.written().isEmpty());
    QVERIFY(h.mainLogEntries().isEmpty());
    QVERIFY(h.warnings().isEmpty());
}

void TestAuditExtension::acusticNotice()
{
    ExtensionHarness h;
    addVersionExtension(h, QStringLiteral("1.8.32.3"));
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    const ChannelInstance victim = store.channel(victimName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<AuditExtension>();
    const int loggedBefore = h.mainLogEntries().size();

    QStringList loggedWhenSent;
    connect(&h, &ExtensionHarness::actionWritten, this,
            [&] { loggedWhenSent = h.mainLogEntries().mid(loggedBefore); });
    extension->sendAcusticNotice(victim);

    const Headers originate {{"Action", "Originate"},
                             {"Channel", "Local/100@kestrovane-programed-notice"},
                             {"CallerID", "Whisper 100"},
                             {"Application", "ChanSpy"},
                             {"Data", "SIP/100-0a1b2c3d,w"},
                             {"Async", "true"}};
    QCOMPARE(sentHeaders(h), QList<Headers> {originate});
    QCOMPARE(ownActionId(h.lastAction()), QStringLiteral("Spy-") + victimId);
    const QStringList logged {QStringLiteral("Sending an acustic notice to the 0~SIP/100-0a1b2c3d.")};
    QCOMPARE(loggedWhenSent, logged);
    QCOMPARE(h.mainLogEntries().mid(loggedBefore), logged);
}

void TestAuditExtension::acusticNoticeCallerId_data()
{
    QTest::addColumn<bool>("victimValid");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("logged");

    const QString refused = QStringLiteral(
        "ERROR: Refused to send an acustic notice to the 0~SIP/100-0a1b2c3d: its caller id number '%1' can't be dialled.");
    QTest::newRow("extension") << true << "100" << "Local/100@kestrovane-programed-notice"
                               << "Sending an acustic notice to the 0~SIP/100-0a1b2c3d.";
    QTest::newRow("outside number") << true << "+34912345678" << "Local/+34912345678@kestrovane-programed-notice"
                                    << "Sending an acustic notice to the 0~SIP/100-0a1b2c3d.";
    QTest::newRow("no number") << true << "" << "" << refused.arg("");
    QTest::newRow("other context") << true << "100@from-trunk" << "" << refused.arg("100@from-trunk");
    QTest::newRow("anonymous") << true << "anonymous" << "" << refused.arg("anonymous");
    QTest::newRow("local channel options") << true << "100/n" << "" << refused.arg("100/n");
    QTest::newRow("invalid victim") << false << "100" << "" << "";
}

void TestAuditExtension::acusticNoticeCallerId()
{
    QFETCH(bool, victimValid);
    QFETCH(QString, number);
    QFETCH(QString, channel);
    QFETCH(QString, logged);

    ExtensionHarness h;
    ChannelInstance victim = StoreFixture(h.status()).channel(victimName, QStringLiteral("1700000000.1"));
    victim.setCallerIdNumber(number);
    auto* extension = h.add<AuditExtension>();

    extension->sendAcusticNotice(victimValid ? victim : ChannelInstance());

    QCOMPARE(h.lastAction().value(QStringLiteral("Channel")), channel);
    QCOMPARE(h.written().size(), channel.isEmpty() ? 0 : 1);
    QCOMPARE(h.mainLogEntries(), logged.isEmpty() ? QStringList() : QStringList {logged});
    const bool refused = victimValid && channel.isEmpty();
    QCOMPARE(h.warnings().size(), refused ? 1 : 0);
    if (refused) {
        QCOMPARE(h.warnings().first().extensionName(), QStringLiteral("AuditExtension"));
        QCOMPARE(h.warnings().first().errorDescription(), logged);
    }
}

void TestAuditExtension::playback_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("number1");
    QTest::addColumn<QString>("number2");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("logged");

    const QStringList none;
    const QStringList both {"Local/100@playback", "Local/612345678@playback"};
    const QString badFile =
        QStringLiteral("ERROR: Refused to play '%1': the sound file must be a plain name, without folders.");
    const QString badNumber = QStringLiteral(
        "ERROR: Refused to play 'legal-notice' on the channel '%1': its caller id number '%2' can't be dialled.");

    QTest::newRow("both legs") << "legal-notice" << "100" << "612345678" << both << none;
    QTest::newRow("name with dots and underscores") << "notice_2.v1" << "100" << "612345678" << both << none;
    QTest::newRow("folder") << "custom/legal" << "100" << "612345678" << none << QStringList {badFile.arg("custom/legal")};
    QTest::newRow("absolute path") << "/etc/passwd" << "100" << "612345678" << none
                                   << QStringList {badFile.arg("/etc/passwd")};
    QTest::newRow("parent folder") << "../../lib/x" << "100" << "612345678" << none
                                   << QStringList {badFile.arg("../../lib/x")};
    QTest::newRow("second file") << "a&b" << "100" << "612345678" << none << QStringList {badFile.arg("a&b")};
    QTest::newRow("options") << "a,skip" << "100" << "612345678" << none << QStringList {badFile.arg("a,skip")};
    QTest::newRow("no file") << "" << "100" << "612345678" << none << QStringList {badFile.arg("")};
    QTest::newRow("second leg without a usable number")
        << "legal-notice" << "100" << "anonymous" << QStringList {"Local/100@playback"}
        << QStringList {badNumber.arg("0~SIP/trunk-00000002", "anonymous")};
    QTest::newRow("first leg without a number")
        << "legal-notice" << "" << "612345678" << QStringList {"Local/612345678@playback"}
        << QStringList {badNumber.arg("0~SIP/100-00000001", "")};
    QTest::newRow("number that picks another context")
        << "legal-notice" << "100" << "612@default" << QStringList {"Local/100@playback"}
        << QStringList {badNumber.arg("0~SIP/trunk-00000002", "612@default")};
}

void TestAuditExtension::playback()
{
    QFETCH(QString, file);
    QFETCH(QString, number1);
    QFETCH(QString, number2);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, logged);

    ExtensionHarness h;
    StoreFixture store(h.status());
    ChannelInstance agentLeg = store.channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.1"));
    ChannelInstance outsideLeg = store.channel(QStringLiteral("SIP/trunk-00000002"), QStringLiteral("1700000000.2"));
    agentLeg.setCallerIdNumber(number1);
    outsideLeg.setCallerIdNumber(number2);
    auto* extension = h.add<AuditExtension>();

    extension->playback(agentLeg, outsideLeg, file);

    QList<Headers> expected;
    for (const QString& channel : std::as_const(channels))
        expected << Headers {{"Action", "Originate"}, {"Channel", channel}, {"Application", "Playback"}, {"Data", file}};
    QCOMPARE(sentHeaders(h), expected);
    // Numbered by the framework, nothing of their own.
    for (const AmiAction& action : h.actions())
        QCOMPARE(ownActionId(action), QString());
    QCOMPARE(h.mainLogEntries(), logged);
    QCOMPARE(h.warnings().size(), logged.size());
    for (int i = 0; i < logged.size(); ++i)
        QCOMPARE(h.warnings().at(i).errorDescription(), logged.at(i));
}

void TestAuditExtension::answersAreIgnored()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    const Peer spy = store.peer(QStringLiteral("SIP/200"));
    const ChannelInstance victim = store.channel(victimName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<AuditExtension>();

    extension->spy(victim, spy, 1);
    extension->playback(victim, victim, QStringLiteral("welcome"));
    const QStringList logged = h.mainLogEntries();
    const QList<AmiAction> sent = h.actions();
    QCOMPARE(sent.size(), 3);
    h.refuse(sent.at(0), QStringLiteral("Originate failed"));
    h.answer(sent.at(1));
    h.refuse(sent.at(2), QStringLiteral("Permission denied"));

    QCOMPARE(h.written().size(), 3);
    QCOMPARE(h.mainLogEntries(), logged);
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.warnings().isEmpty());
}

void TestAuditExtension::slotsInvokedByName()
{
    // The manager thread reaches these slots only by name and argument type
    // names, in queued calls.
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"));
    const Peer spy = store.peer(QStringLiteral("SIP/200"));
    const ChannelInstance victim = store.channel(victimName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<AuditExtension>();

    QVERIFY(QMetaObject::invokeMethod(extension, "spy", Qt::QueuedConnection, Q_ARG(ChannelInstance, victim),
                                      Q_ARG(Peer, spy), Q_ARG(int, 1)));
    QVERIFY(QMetaObject::invokeMethod(extension, "sendAcusticNotice", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, victim)));
    QVERIFY(QMetaObject::invokeMethod(extension, "playback", Qt::QueuedConnection, Q_ARG(ChannelInstance, victim),
                                      Q_ARG(ChannelInstance, victim), Q_ARG(QString, QStringLiteral("welcome"))));
    QVERIFY(h.written().isEmpty());

    QTRY_COMPARE(h.written().size(), 4);
    QStringList channels;
    for (const AmiAction& action : h.actions())
        channels << action.value(QStringLiteral("Channel"));
    QCOMPARE(channels, QStringList({"SIP/200", "Local/100@kestrovane-programed-notice", "Local/100@playback",
                                    "Local/100@playback"}));
}

} // namespace tst_auditextension

KESTROVANE_TEST_GUILESS_MAIN(tst_auditextension::TestAuditExtension)
#include "tst_auditextension.moc"
