#include "ami/extensions/channelvariableextension.h"
#include "shell/metatypes.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_channelvariableextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString channelName = QStringLiteral("SIP/100-0a1b2c3d");

} // namespace

class TestChannelVariableExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void request_data();
    void request();
    void value_data();
    void value();
    void channelGoneBeforeTheAnswer();
    void globalAnswerIsDropped();
    void refusal_data();
    void refusal();
    void slotInvokedByName();
};

void TestChannelVariableExtension::initTestCase()
{
    registerMetaTypes();
}

void TestChannelVariableExtension::request_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("logged");

    QTest::newRow("channel") << true
                             << "Action: GetVar\r\nChannel: SIP/100-0a1b2c3d\r\nVariable: CALLID\r\n"
                                "ActionID: Merovantis-1\r\n\r\n"
                             << "Getting the channel variable 'CALLID' for the channel '0~SIP/100-0a1b2c3d'.";
    QTest::newRow("invalid channel") << false << "Action: GetVar\r\nVariable: CALLID\r\nActionID: Merovantis-1\r\n\r\n"
                                     << "Getting the channel variable 'CALLID' for the channel ''.";
}

void TestChannelVariableExtension::request()
{
    QFETCH(bool, valid);
    QFETCH(QString, wire);
    QFETCH(QString, logged);

    ExtensionHarness h;
    const ChannelInstance channel = StoreFixture(h.status()).channel(channelName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<ChannelVariableExtension>();

    extension->getChannelVariable(valid ? channel : ChannelInstance(), QStringLiteral("CALLID"));

    QCOMPARE(h.wireText(), wire);
    QCOMPARE(h.mainLogEntries(), QStringList {logged});
}

void TestChannelVariableExtension::value_data()
{
    QTest::addColumn<QString>("answered");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain value") << "1234" << "1234";
    QTest::newRow("not set") << "(null)" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("null inside a longer text") << "x(null)" << "x(null)";
    QTest::newRow("null in capitals") << "(NULL)" << "(NULL)";
    QTest::newRow("null with a blank") << "(null) " << "(null) ";
}

void TestChannelVariableExtension::value()
{
    QFETCH(QString, answered);
    QFETCH(QString, value);

    ExtensionHarness h;
    const ChannelInstance stored = StoreFixture(h.status()).channel(channelName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<ChannelVariableExtension>();
    QSignalSpy got(extension, &ChannelVariableExtension::gotVariable);
    QSignalSpy failed(extension, &ChannelVariableExtension::couldntGetVariable);

    extension->getChannelVariable(stored, QStringLiteral("callid"));
    // Asterisk names the variable as it knows it.
    QVERIFY(h.answerLast(QStringLiteral("GetVar"), {{"Variable", "CALLID"}, {"Value", answered}}));

    QCOMPARE(got.count(), 1);
    const ChannelInstance instance = got.first().at(0).value<ChannelInstance>();
    QCOMPARE(instance.id(), stored.id());
    QCOMPARE(instance.uniqueId(), QStringLiteral("1700000000.1"));
    QCOMPARE(got.first().at(1).toString(), QStringLiteral("CALLID"));
    QCOMPARE(got.first().at(2).toString(), value);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(h.mainLogEntries().last(),
             QStringLiteral("Channel variable 'CALLID' obtained from channel '0~SIP/100-0a1b2c3d'. Value: %1").arg(value));
    QVERIFY(h.errors().isEmpty());
}

void TestChannelVariableExtension::channelGoneBeforeTheAnswer()
{
    ExtensionHarness h;
    auto* extension = h.add<ChannelVariableExtension>();
    QSignalSpy got(extension, &ChannelVariableExtension::gotVariable);
    // A valid channel the store does not (or no longer) hold.
    ChannelInstance gone;
    gone.setServerId(0);
    gone.setChannel(QStringLiteral("SIP/300-00000009"));
    gone.setUniqueId(QStringLiteral("1700000000.9"));

    extension->getChannelVariable(gone, QStringLiteral("CALLID"));
    QVERIFY(h.answerLast(QStringLiteral("GetVar"), {{"Variable", "CALLID"}, {"Value", "77"}}));

    QCOMPARE(got.count(), 1);
    const ChannelInstance instance = got.first().at(0).value<ChannelInstance>();
    QCOMPARE(instance.id(), QStringLiteral("0~SIP/300-00000009"));
    QCOMPARE(instance.uniqueId(), QString());
    QCOMPARE(got.first().at(2).toString(), QStringLiteral("77"));
}

void TestChannelVariableExtension::globalAnswerIsDropped()
{
    ExtensionHarness h;
    auto* extension = h.add<ChannelVariableExtension>();
    QSignalSpy got(extension, &ChannelVariableExtension::gotVariable);
    QSignalSpy failed(extension, &ChannelVariableExtension::couldntGetVariable);

    extension->getChannelVariable(ChannelInstance(), QStringLiteral("VERSION"));
    QVERIFY(h.answerLast(QStringLiteral("GetVar"), {{"Variable", "VERSION"}, {"Value", "3"}}));

    QCOMPARE(got.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(h.mainLogEntries(), QStringList {"Getting the channel variable 'VERSION' for the channel ''."});
}

void TestChannelVariableExtension::refusal_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("description");

    const QString unsupported = QStringLiteral(
        "Couldn't get the channel variable 'CALLID' for the channel '%1' because Asterisk doesn't support it.");
    const QString noChannel = QStringLiteral(
        "Couldn't get the channel variable 'CALLID' for the channel '%1' because there's no such channel.");
    const QString other = QStringLiteral("Couldn't get the channel variable 'CALLID' for the channel '%1': %2");
    const QString standardDenied =
        AmiError::standardError(AmiError::PermissionDenied, 0, QString()).errorDescription();

    QTest::newRow("permission denied")
        << true << "Permission denied" << 1
        << "Couldn't get the channel variable 'CALLID' for the channel 'SIP/100-0a1b2c3d'. Permission denied."
        << standardDenied;
    QTest::newRow("unknown command") << true << "Invalid/unknown command" << 2 << unsupported.arg(channelName)
                                     << unsupported.arg(channelName);
    QTest::newRow("unknown command with more text")
        << true << "Invalid/unknown command: GetVar. Use Action: ListCommands to show available commands." << 2
        << unsupported.arg(channelName) << unsupported.arg(channelName);
    QTest::newRow("no such channel") << true << "No such channel" << 4 << noChannel.arg(channelName)
                                     << noChannel.arg(channelName);
    QTest::newRow("invalid channel: empty channel in the texts")
        << false << "No such channel" << 4 << noChannel.arg("") << noChannel.arg("");
    QTest::newRow("other letter case is another message")
        << true << "permission denied" << 0 << other.arg(channelName, "permission denied")
        << other.arg(channelName, "permission denied");
    QTest::newRow("trailing text is another message")
        << true << "No such channel here" << 0 << other.arg(channelName, "No such channel here")
        << other.arg(channelName, "No such channel here");
    QTest::newRow("any other message") << true << "Missing variable" << 0 << other.arg(channelName, "Missing variable")
                                       << other.arg(channelName, "Missing variable");
}

void TestChannelVariableExtension::refusal()
{
    QFETCH(bool, valid);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QFETCH(QString, description);

    ExtensionHarness h;
    const ChannelInstance channel = StoreFixture(h.status()).channel(channelName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<ChannelVariableExtension>();
    QStringList emitted;
    connect(extension, &AmiExtension::errorHappened, this, [&] { emitted << QStringLiteral("errorHappened"); });
    connect(extension, &AmiExtension::warningHappened, this, [&] { emitted << QStringLiteral("warningHappened"); });
    connect(extension, &ChannelVariableExtension::couldntGetVariable, this,
            [&] { emitted << QStringLiteral("couldntGetVariable"); });
    connect(extension, &ChannelVariableExtension::gotVariable, this, [&] { emitted << QStringLiteral("gotVariable"); });

    extension->getChannelVariable(valid ? channel : ChannelInstance(), QStringLiteral("CALLID"));
    const int loggedBefore = h.mainLogEntries().size();
    QVERIFY(h.refuseLast(QStringLiteral("GetVar"), message));

    QCOMPARE(emitted, QStringList({"errorHappened", "couldntGetVariable"}));
    QCOMPARE(h.mainLogEntries().mid(loggedBefore), QStringList {logged});
    QCOMPARE(h.errors().size(), 1);
    const AmiError error = h.errors().first();
    QCOMPARE(error.errorCode(), code);
    QCOMPARE(error.serverId(), 0);
    QCOMPARE(error.extensionName(), QStringLiteral("ChannelVariableExtension"));
    QCOMPARE(error.errorDescription(), description);
}

void TestChannelVariableExtension::slotInvokedByName()
{
    // The manager thread reaches the slot only by name and argument type
    // names, in a queued call.
    ExtensionHarness h;
    const ChannelInstance channel = StoreFixture(h.status()).channel(channelName, QStringLiteral("1700000000.1"));
    auto* extension = h.add<ChannelVariableExtension>();

    QVERIFY(QMetaObject::invokeMethod(extension, "getChannelVariable", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, channel), Q_ARG(QString, QStringLiteral("CALLID"))));
    QVERIFY(h.written().isEmpty());
    QTRY_COMPARE(h.written().size(), 1);
    QCOMPARE(h.lastAction().value(QStringLiteral("Channel")), channelName);
}

} // namespace tst_channelvariableextension

KESTROVANE_TEST_GUILESS_MAIN(tst_channelvariableextension::TestChannelVariableExtension)
#include "tst_channelvariableextension.moc"
