#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/usereventextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"
#include "shell/metatypes.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/ami/versionfixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_kestrovaneextension {

namespace {

typedef QHash<QString, QString> Headers;

const QString dialerChannel = QStringLiteral("Local/0600100200@sales-00000012;1");

// The dialer's extension with its partners, as a connection has them after
// login: the version extension (unless `version` is null), the user-event
// extension and the store with one device, SIP/100, whose extension is 100.
// The external prefix is "0".
struct Dialer {
    explicit Dialer(const QString& version = QStringLiteral("1.8.32.3"), bool autoPickup = true)
    {
        ManagerData settings;
        settings.setExternalPrefix(QStringLiteral("0"));
        settings.setAutoPickup(autoPickup);
        h.setManagerData(settings);
        StoreFixture(h.status()).peer(QStringLiteral("SIP/100"));
        if (!version.isNull())
            addAsteriskVersion(h, version);
        extension = h.add<KestrovaneExtension>();
        h.add<UserEventExtension>();
        h.manager()->setReady();
        QObject::connect(extension, &KestrovaneExtension::answeringMachineDetected, extension,
                         [this](int phoneId, const ChannelInstance& channel) {
                             emitted << QStringLiteral("answeringMachineDetected %1 %2").arg(phoneId).arg(
                                 channel.channelWithInstanceId());
                         });
        QObject::connect(extension, &KestrovaneExtension::faxDetected, extension,
                         [this](int phoneId, const ChannelInstance& channel) {
                             emitted << QStringLiteral("faxDetected %1 %2").arg(phoneId).arg(
                                 channel.channelWithInstanceId());
                         });
        QObject::connect(extension, &KestrovaneExtension::humanWaiting, extension,
                         [this](int phoneId, const ChannelInstance& channel) {
                             emitted << QStringLiteral("humanWaiting %1 %2").arg(phoneId).arg(
                                 channel.channelWithInstanceId());
                         });
        QObject::connect(extension, &KestrovaneExtension::callAutoAttended, extension,
                         [this](int phoneId) { emitted << QStringLiteral("callAutoAttended %1").arg(phoneId); });
        QObject::connect(extension, &KestrovaneExtension::callIdFromPhoneId, extension,
                         [this](int callId, int phoneId) {
                             emitted << QStringLiteral("callIdFromPhoneId %1 %2").arg(callId).arg(phoneId);
                         });
        QObject::connect(extension, &KestrovaneExtension::originateRefused, extension,
                         [this](int phoneId, int sequenceId, const QString& message) {
                             emitted << QStringLiteral("originateRefused %1 %2 %3").arg(phoneId).arg(sequenceId).arg(
                                 message);
                         });
        QObject::connect(extension, &KestrovaneExtension::transferToAttendantFailed, extension,
                         [this](int phoneId, const ChannelInstance& call, const Peer& agent) {
                             emitted << QStringLiteral("transferToAttendantFailed %1 %2 %3")
                                            .arg(phoneId)
                                            .arg(call.channelWithInstanceId(), agent.channel());
                         });
        logStart = int(h.mainLogEntries().size());
    }

    // The main log since the dialer was set up.
    QStringList log() const { return h.mainLogEntries().mid(logStart); }
    void skipLog() { logStart = int(h.mainLogEntries().size()); }

    // A dialer call to 600100200 from the campaign context "sales", and
    // Asterisk creating its Local channel
    // Local/0600100200@sales-<instance>;1 and ;2, with the unique ids
    // <uniqueIdBase>1 and <uniqueIdBase>2, as Asterisk 11 reports them.
    void dial(int phoneId, int sequenceId, const QString& instance = QStringLiteral("00000012"),
              const QString& uniqueIdBase = QStringLiteral("1700000000.4"))
    {
        extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), phoneId, sequenceId, QString(),
                                 0);
        for (int side = 1; side <= 2; ++side)
            newChannel(QStringLiteral("Local/0600100200@sales-%1;%2").arg(instance).arg(side),
                       uniqueIdBase + QString::number(side));
    }
    void newChannel(const QString& channel, const QString& uniqueId)
    {
        h.receive(QStringLiteral("Event: Newchannel\nPrivilege: call,all\nChannel: %1\nChannelState: 0\n"
                                 "ChannelStateDesc: Down\nCallerIDNum: \nCallerIDName: \nAccountCode: \n"
                                 "Exten: 0600100200\nContext: sales\nUniqueid: %2\n")
                      .arg(channel, uniqueId));
    }

    // A user event as the dialplan raises it on Asterisk 1.6 and later.
    void userEvent(const QString& name, const QString& channel, const Headers& headers)
    {
        QString script = QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: %1\nChannel: %2\n")
                             .arg(name, channel);
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
            script += it.key() + QStringLiteral(": ") + it.value() + QLatin1Char('\n');
        h.receive(script);
    }

    ExtensionHarness h;
    KestrovaneExtension* extension = nullptr;
    QStringList emitted;
    int logStart = 0;
};

// The headers of a sent action with the ActionID as its sender set it: the
// manager's number removed, no ActionID when the sender set none.
Headers sent(const AmiAction& action)
{
    Headers headers = action.allValues();
    const QString own = AmiExtensionManager::removeMerovantisActionId(headers.take(QStringLiteral("ActionID")));
    if (!own.isEmpty())
        headers.insert(QStringLiteral("ActionID"), own);
    return headers;
}

ChannelInstance liveChannel(ExtensionHarness& h, const QString& text)
{
    return StoreFixture(h.status()).channel(text, QStringLiteral("1700000000.40"));
}

} // namespace

class TestKestrovaneExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void originate_data();
    void originate();
    void originateLogsTheNumberAsReceived();
    void originateRefusesSeparators_data();
    void originateRefusesSeparators();
    void emptyNumber_data();
    void emptyNumber();
    void queueCall_data();
    void queueCall();
    void autoAttendant();
    void transferToAttendant_data();
    void transferToAttendant();
    void transferNeedsValidCallAndAgent();
    void queuedInvocationsByName();
    void refusedTransfer_data();
    void refusedTransfer();
    void dialplanEvents_data();
    void dialplanEvents();
    void foreignEventsIgnored_data();
    void foreignEventsIgnored();
    void callOfAnEarlierConnectionFollowed_data();
    void callOfAnEarlierConnectionFollowed();
    void eventsSentThroughTheManagerIgnored_data();
    void eventsSentThroughTheManagerIgnored();
    void ownCallLearnedFromAsterisk_data();
    void ownCallLearnedFromAsterisk();
    void callsOfOneNumberToldApartByTheirAnswers();
    void failedOriginationsAreForgotten_data();
    void failedOriginationsAreForgotten();
    void refusedOriginationIsReported_data();
    void refusedOriginationIsReported();
    void userEventsAsAsterisk11SendsThem();
    void originationsAreForgottenAfterADay();
    void withoutUserEventExtension();
};

void TestKestrovaneExtension::initTestCase()
{
    registerMetaTypes();
}

void TestKestrovaneExtension::cleanup()
{
    Clock::reset();
}

void TestKestrovaneExtension::originate_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("ttsFile");
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QString>("account");
    QTest::addColumn<Headers>("expected");

    const Headers base{{"Action", "Originate"},
                       {"Channel", "Local/0600100200@sales/n"},
                       {"Exten", "0600100200"},
                       {"Priority", "1"},
                       {"Timeout", "30000"},
                       {"Async", "true"},
                       {"ActionID", "Kestrovane-7-2"}};
    const auto with = [&base](const Headers& changes, const QStringList& removed = {}) {
        Headers headers = base;
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            headers.insert(it.key(), it.value());
        for (const QString& key : removed)
            headers.remove(key);
        return headers;
    };
    const QString tts = QStringLiteral("offer.wav");
    const auto speech = [](const QString& separator) {
        return QStringLiteral("DATAFILE=offer.wav%1AutoAttendantContext=automatic-attendant%1PHONEID=7").arg(separator);
    };

    QTest::newRow("1.4 with speech")
        << "1.4.21" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech("|")}});
    QTest::newRow("1.4 without speech") << "1.4.21" << "600100200" << 7 << 0 << "" << "" << ""
                                        << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=7"}});
    QTest::newRow("1.3 with speech")
        << "1.3.0" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech("|")}});
    QTest::newRow("1.2 with speech")
        << "1.2.17" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-12"}, {"Variable", speech("|")}});
    QTest::newRow("1.2 without speech") << "1.2.17" << "600100200" << 7 << 0 << "" << "" << ""
                                        << with({{"Context", "kestrovane-candidate-call-12"}, {"Variable", "PHONEID=7"}});
    QTest::newRow("1.6 with speech")
        << "1.6.2.9" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech(",")}});
    QTest::newRow("1.8 with speech")
        << "1.8.32.3" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech(",")}});
    QTest::newRow("11 without speech") << "11.25.3" << "600100200" << 7 << 0 << "" << "" << ""
                                       << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=7"}});
    QTest::newRow("version not known")
        << "" << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech(",")}});
    QTest::newRow("no version extension")
        << QString() << "600100200" << 7 << 0 << tts << "" << ""
        << with({{"Context", "kestrovane-candidate-call-tts-14"}, {"Variable", speech(",")}});
    QTest::newRow("timeout in milliseconds")
        << "1.8.32.3" << "600100200" << 7 << 45 << "" << "" << ""
        << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=7"}, {"Timeout", "45000"}});
    QTest::newRow("negative timeout")
        << "1.8.32.3" << "600100200" << 7 << -5 << "" << "" << ""
        << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=7"}, {"Timeout", "-5000"}});
    QTest::newRow("phone id -1 has no ActionID of its own")
        << "1.8.32.3" << "600100200" << -1 << 0 << "" << "" << ""
        << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=-1"}}, {"ActionID"});
    QTest::newRow("caller id and account code")
        << "1.8.32.3" << "600100200" << 7 << 0 << "" << "\"Sales\" <910000000>" << "campaign12"
        << with({{"Context", "kestrovane-candidate-call-14"},
                 {"Variable", "PHONEID=7"},
                 {"CallerID", "\"Sales\" <910000000>"},
                 {"Account", "campaign12"}});
    QTest::newRow("number cleaned") << "1.8.32.3" << " (600) 100-200 " << 7 << 0 << "" << "" << ""
                                    << with({{"Context", "kestrovane-candidate-call-14"}, {"Variable", "PHONEID=7"}});
    QTest::newRow("a device's extension gets no prefix")
        << "1.8.32.3" << "100" << 7 << 0 << "" << "" << ""
        << with({{"Context", "kestrovane-candidate-call-14"},
                 {"Variable", "PHONEID=7"},
                 {"Channel", "Local/100@sales/n"},
                 {"Exten", "100"}});
}

void TestKestrovaneExtension::originate()
{
    QFETCH(QString, version);
    QFETCH(QString, number);
    QFETCH(int, phoneId);
    QFETCH(int, timeout);
    QFETCH(QString, ttsFile);
    QFETCH(QString, callerId);
    QFETCH(QString, account);
    QFETCH(Headers, expected);

    Dialer dialer(version);
    dialer.extension->originateCall(number, QStringLiteral("sales"), phoneId, 2, callerId, timeout, ttsFile,
                                    QStringLiteral("automatic-attendant"), account);
    QCOMPARE(dialer.h.written().size(), 1);
    QCOMPARE(sent(dialer.h.lastAction()), expected);
}

void TestKestrovaneExtension::originateLogsTheNumberAsReceived()
{
    Dialer dialer;
    dialer.extension->originateCall(QStringLiteral("600 100 200"), QStringLiteral("sales"), 7, 2, QString(), 0);
    QCOMPARE(dialer.h.lastAction().value(QStringLiteral("Channel")), QStringLiteral("Local/0600100200@sales/n"));
    QCOMPARE(dialer.log(), QStringList{"Originating a call to the telephone id 7 at '600 100 200' through context "
                                       "'sales'."});
}

void TestKestrovaneExtension::originateRefusesSeparators_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("ttsFile");
    QTest::addColumn<QString>("attendantContext");
    QTest::addColumn<QString>("refusal"); // "<what> '<value as logged>' <separator>"; empty: originated

    QTest::newRow("1.4, the separator in the number")
        << "1.4.21" << "600100200|AutoPickup=true" << "sales" << "" << "" << "number '0600100200|AutoPickup=true' |";
    QTest::newRow("11, the separator in the number")
        << "11.25.3" << "600100200,AutoPickup=true" << "sales" << "" << "" << "number '0600100200,AutoPickup=true' ,";
    QTest::newRow("1.4, the separator in the context")
        << "1.4.21" << "600100200" << "sales|AttendingAgent=SIP/666" << "" << ""
        << "context 'sales|AttendingAgent=SIP/666' |";
    QTest::newRow("11, the separator in the context")
        << "11.25.3" << "600100200" << "sales,X=1" << "" << "" << "context 'sales,X=1' ,";
    QTest::newRow("version not known, the new separator")
        << "" << "600100200" << "sales,X=1" << "" << "" << "context 'sales,X=1' ,";
    QTest::newRow("1.4, the separator in the speech file")
        << "1.4.21" << "600100200" << "sales" << "offer|PHONEID=9" << "automatic-attendant"
        << "text-to-speech file 'offer|PHONEID=9' |";
    QTest::newRow("11, the separator in the attendant context")
        << "11.25.3" << "600100200" << "sales" << "offer" << "automatic-attendant,PHONEID=9"
        << "automatic attendant context 'automatic-attendant,PHONEID=9' ,";
    QTest::newRow("11, a line feed in the speech file")
        << "11.25.3" << "600100200" << "sales" << "offer\nVariable: PHONEID=9" << "automatic-attendant"
        << "text-to-speech file 'offer\\nVariable: PHONEID=9' ,";
    QTest::newRow("11, a carriage return in the context")
        << "11.25.3" << "600100200" << "sales\rAction: Hangup" << "" << ""
        << "context 'sales\\rAction: Hangup' ,";
    QTest::newRow("11, a NUL character in the context")
        << "11.25.3" << "600100200" << QStringLiteral("sales") + QChar(0) << "" << "" << "context 'sales\\x00' ,";
    QTest::newRow("11, the old separator is an ordinary character")
        << "11.25.3" << "600100200" << "sales|north" << "offer|1" << "automatic|attendant" << "";
    QTest::newRow("1.4, a comma is an ordinary character")
        << "1.4.21" << "600100200" << "sales,north" << "offer,1" << "automatic,attendant" << "";
    QTest::newRow("an attendant context without speech file is not sent")
        << "11.25.3" << "600100200" << "sales" << "" << "automatic,attendant" << "";
}

void TestKestrovaneExtension::originateRefusesSeparators()
{
    QFETCH(QString, version);
    QFETCH(QString, number);
    QFETCH(QString, context);
    QFETCH(QString, ttsFile);
    QFETCH(QString, attendantContext);
    QFETCH(QString, refusal);

    Dialer dialer(version);
    dialer.extension->originateCall(number, context, 7, 2, QString(), 0, ttsFile, attendantContext);
    if (refusal.isEmpty()) {
        QCOMPARE(dialer.h.actions(QStringLiteral("Originate")).size(), 1);
        QCOMPARE(dialer.log().size(), 1);
        return;
    }
    QVERIFY(dialer.h.written().isEmpty());
    const qsizetype quote = refusal.lastIndexOf(QLatin1Char(' '));
    QCOMPARE(dialer.log(), QStringList{QStringLiteral("ERROR: The call to the telephone id 7 was not originated: its "
                                                      "%1 holds the variable separator '%2', a line break or a NUL "
                                                      "character.")
                                           .arg(refusal.left(quote), refusal.mid(quote + 1))});
    // Nothing was dialled, so no event can pass for this phone's call.
    dialer.newChannel(QStringLiteral("Local/0600100200@sales-00000012;1"), QStringLiteral("1700000000.41"));
    dialer.userEvent(QStringLiteral("HumanWaiting"), QStringLiteral("Local/0600100200@sales-00000012;1"),
                     {{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}});
    QVERIFY(dialer.emitted.isEmpty());
}

void TestKestrovaneExtension::emptyNumber_data()
{
    QTest::addColumn<bool>("queue");
    QTest::addColumn<QString>("number");
    QTest::newRow("dialer, blanks and dashes") << false << " - ( ) - ";
    QTest::newRow("dialer, empty") << false << "";
    QTest::newRow("queue, blanks and dashes") << true << " - ( ) - ";
}

void TestKestrovaneExtension::emptyNumber()
{
    QFETCH(bool, queue);
    QFETCH(QString, number);
    Dialer dialer;
    if (queue) {
        dialer.extension->originateQueueCall(number, QStringLiteral("sales"), QStringLiteral("from-internal"),
                                             QString(), QString(), true);
    } else {
        dialer.extension->originateCall(number, QStringLiteral("sales"), 7, 2, QString(), 0);
    }
    QVERIFY(dialer.h.written().isEmpty());
    QCOMPARE(dialer.log(), QStringList{"Tried to call an empty number."});
}

void TestKestrovaneExtension::queueCall_data()
{
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QString>("destinationContext");
    QTest::addColumn<bool>("webService");
    QTest::addColumn<Headers>("expected");

    const Headers base{{"Action", "Originate"},
                       {"Channel", "Local/0600100200@from-internal/n"},
                       {"Context", "kestrovane-queues"},
                       {"Exten", "sales"},
                       {"Priority", "1"},
                       {"Timeout", "50000"},
                       {"Async", "true"},
                       {"ActionID", "DialQueues-sales-600 100 200"}};
    QTest::newRow("default context") << "" << "" << false << base;
    Headers web = base;
    web.insert("ActionID", "WebService-sales-600 100 200");
    web.insert("Context", "callback-queues");
    web.insert("CallerID", "910000000");
    QTest::newRow("web service") << "910000000" << "callback-queues" << true << web;
}

void TestKestrovaneExtension::queueCall()
{
    QFETCH(QString, callerId);
    QFETCH(QString, destinationContext);
    QFETCH(bool, webService);
    QFETCH(Headers, expected);

    Dialer dialer;
    if (webService) {
        dialer.extension->originateQueueCall(QStringLiteral("600 100 200"), QStringLiteral("sales"),
                                             QStringLiteral("from-internal"), callerId, destinationContext, true);
    } else {
        // The five-argument form ManagerThread::callQueue uses by default.
        dialer.extension->originateQueueCall(QStringLiteral("600 100 200"), QStringLiteral("sales"),
                                             QStringLiteral("from-internal"), callerId, destinationContext);
    }
    QCOMPARE(dialer.h.written().size(), 1);
    QCOMPARE(sent(dialer.h.lastAction()), expected);
    QCOMPARE(dialer.log(), QStringList{"Originating a call to the telephone '600 100 200' through queue'sales' and "
                                       "context 'from-internal'."});
}

void TestKestrovaneExtension::autoAttendant()
{
    Dialer dialer;
    dialer.extension->setAutoAttendant(ChannelInstance(), QStringLiteral("welcome.wav"), QStringLiteral("ivr"));
    QVERIFY(dialer.h.written().isEmpty());
    QVERIFY(dialer.log().isEmpty());

    const ChannelInstance call = liveChannel(dialer.h, dialerChannel);
    dialer.extension->setAutoAttendant(call, QString(), QStringLiteral("automatic-attendant"));
    QCOMPARE(dialer.h.written().size(), 2);
    QCOMPARE(sent(dialer.h.written().at(0).action), (Headers{{"Action", "SetVar"},
                                                            {"Channel", dialerChannel},
                                                            {"Variable", "AutoAttendantFile"},
                                                            {"Value", ""}}));
    QCOMPARE(sent(dialer.h.written().at(1).action), (Headers{{"Action", "SetVar"},
                                                            {"Channel", dialerChannel},
                                                            {"Variable", "AutoAttendantContext"},
                                                            {"Value", "automatic-attendant"}}));
    QCOMPARE(dialer.log(), QStringList{QStringLiteral("Setting the auto attendant variables for the channel '%1': "
                                                      "AutoAttendantFile='' and "
                                                      "AutoAttendantContext='automatic-attendant'.")
                                           .arg(dialerChannel)});
}

void TestKestrovaneExtension::transferToAttendant_data()
{
    QTest::addColumn<bool>("autoPickup");
    QTest::addColumn<int>("pickupTimeout");
    QTest::addColumn<QString>("sentTimeout");
    QTest::newRow("three arguments") << true << -100 << "5";
    QTest::newRow("zero") << true << 0 << "5";
    QTest::newRow("negative") << false << -3 << "5";
    QTest::newRow("one") << true << 1 << "1";
    QTest::newRow("twenty") << false << 20 << "20";
}

void TestKestrovaneExtension::transferToAttendant()
{
    QFETCH(bool, autoPickup);
    QFETCH(int, pickupTimeout);
    QFETCH(QString, sentTimeout);

    Dialer dialer(QStringLiteral("1.8.32.3"), autoPickup);
    const ChannelInstance call = liveChannel(dialer.h, dialerChannel);
    const Peer agent = dialer.h.status()->peer(QStringLiteral("100"));
    const CampaignPhone phone(7, 2, 3, QStringLiteral("600100200"));
    if (pickupTimeout == -100)
        dialer.extension->transferToAttendant(call, agent, phone);
    else
        dialer.extension->transferToAttendant(call, agent, phone, pickupTimeout);

    const QList<ExtensionHarness::WrittenAction>& written = dialer.h.written();
    QCOMPARE(written.size(), 6);
    const QList<std::pair<QString, QString>> variables = {
        {"AutoPickup", autoPickup ? "true" : "false"},
        {"AttendingAgent", "SIP/100"},
        {"PhoneId", "7"},
        {"PhoneNumber", "600100200"},
        {"PickupTimeout", sentTimeout},
    };
    for (int i = 0; i < variables.size(); ++i) {
        QCOMPARE(sent(written.at(i).action), (Headers{{"Action", "SetVar"},
                                                      {"Channel", dialerChannel},
                                                      {"Variable", variables.at(i).first},
                                                      {"Value", variables.at(i).second}}));
    }
    QCOMPARE(sent(written.at(5).action), (Headers{{"Action", "Redirect"},
                                                        {"Channel", dialerChannel},
                                                        {"Exten", "s"},
                                                        {"Context", "kestrovane-call-attendant"},
                                                        {"Priority", "1"},
                                                        {"ActionID", "AttendCall-" + dialerChannel}}));
    QCOMPARE(dialer.log(), QStringList{"Transfering the channel '" + dialerChannel + "' to 'SIP/100'."});
}

void TestKestrovaneExtension::transferNeedsValidCallAndAgent()
{
    Dialer dialer;
    const ChannelInstance call = liveChannel(dialer.h, dialerChannel);
    const Peer agent = dialer.h.status()->peer(QStringLiteral("100"));
    const CampaignPhone phone(7, 2, 3, QStringLiteral("600100200"));
    dialer.extension->transferToAttendant(ChannelInstance(), agent, phone, 10);
    dialer.extension->transferToAttendant(call, Peer(QStringLiteral("200")), phone, 10);
    QVERIFY(dialer.h.written().isEmpty());
    QVERIFY(dialer.log().isEmpty());
}

void TestKestrovaneExtension::queuedInvocationsByName()
{
    // As ManagerThread reaches the slots: queued, by name, with copies.
    Dialer dialer;
    const ChannelInstance call = liveChannel(dialer.h, dialerChannel);
    const Peer agent = dialer.h.status()->peer(QStringLiteral("100"));
    const CampaignPhone phone(7, 2, 3, QStringLiteral("600100200"));
    QObject* target = dialer.extension;
    QVERIFY(QMetaObject::invokeMethod(target, "transferToAttendant", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, call), Q_ARG(Peer, agent), Q_ARG(CampaignPhone, phone),
                                      Q_ARG(int, 12)));
    QVERIFY(QMetaObject::invokeMethod(target, "transferToAttendant", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, call), Q_ARG(Peer, agent), Q_ARG(CampaignPhone, phone)));
    QVERIFY(QMetaObject::invokeMethod(target, "originateCall", Qt::QueuedConnection, Q_ARG(QString, "600100200"),
                                      Q_ARG(QString, "sales"), Q_ARG(int, 8), Q_ARG(int, 1), Q_ARG(QString, ""),
                                      Q_ARG(int, 20)));
    QVERIFY(QMetaObject::invokeMethod(target, "originateCall", Qt::QueuedConnection, Q_ARG(QString, "600100200"),
                                      Q_ARG(QString, "sales"), Q_ARG(int, 9), Q_ARG(int, 1), Q_ARG(QString, ""),
                                      Q_ARG(int, 20), Q_ARG(QString, "offer.wav"), Q_ARG(QString, "ivr"),
                                      Q_ARG(QString, "campaign12")));
    QVERIFY(QMetaObject::invokeMethod(target, "originateQueueCall", Qt::QueuedConnection,
                                      Q_ARG(QString, "600100200"), Q_ARG(QString, "sales"),
                                      Q_ARG(QString, "from-internal"), Q_ARG(QString, ""), Q_ARG(QString, ""),
                                      Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(target, "setAutoAttendant", Qt::QueuedConnection,
                                      Q_ARG(ChannelInstance, call), Q_ARG(QString, "welcome.wav"),
                                      Q_ARG(QString, "ivr")));
    QVERIFY(dialer.h.written().isEmpty());
    QTRY_COMPARE(dialer.h.written().size(), 6 + 6 + 1 + 1 + 1 + 2);
    QCOMPARE(dialer.h.written().at(4).action.value(QStringLiteral("Value")), QStringLiteral("12"));
    QCOMPARE(dialer.h.written().at(10).action.value(QStringLiteral("Value")), QStringLiteral("5"));
    QCOMPARE(dialer.h.written().at(13).action.value(QStringLiteral("Account")), QStringLiteral("campaign12"));
}

void TestKestrovaneExtension::refusedTransfer_data()
{
    QTest::addColumn<QList<int>>("refused"); // indexes of the six actions
    QTest::addColumn<QString>("logged");
    QTest::newRow("all accepted") << QList<int>{} << QString();
    QTest::newRow("redirect refused") << QList<int>{5} << "the Redirect. Channel not found";
    QTest::newRow("one variable refused") << QList<int>{2} << "the SetVar PhoneId. Channel not found";
    QTest::newRow("everything refused") << QList<int>{0, 1, 2, 3, 4, 5} << "the SetVar AutoPickup. Channel not found";
}

void TestKestrovaneExtension::refusedTransfer()
{
    QFETCH(QList<int>, refused);
    QFETCH(QString, logged);

    Dialer dialer;
    const ChannelInstance call = liveChannel(dialer.h, dialerChannel);
    const Peer agent = dialer.h.status()->peer(QStringLiteral("100"));
    dialer.extension->transferToAttendant(call, agent, CampaignPhone(7, 2, 3, QStringLiteral("600100200")), 10);
    dialer.skipLog();
    const QList<ExtensionHarness::WrittenAction> written = dialer.h.written();
    for (int i = 0; i < written.size(); ++i) {
        if (refused.contains(i))
            dialer.h.refuse(written.at(i).action, QStringLiteral("Channel not found"));
        else
            dialer.h.answer(written.at(i).action);
    }
    if (logged.isEmpty()) {
        QVERIFY(dialer.emitted.isEmpty());
        QVERIFY(dialer.log().isEmpty());
        return;
    }
    QCOMPARE(dialer.emitted, QStringList{"transferToAttendantFailed 7 " + dialerChannel + " SIP/100"});
    QCOMPARE(dialer.log(), QStringList{"ERROR: Couldn't transfer the channel '" + dialerChannel +
                                       "' with the phone id 7 to 'SIP/100': Asterisk refused " + logged});
}

void TestKestrovaneExtension::dialplanEvents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QStringList>("expectedSignals");
    QTest::addColumn<QStringList>("log");

    const QString channel = dialerChannel;
    QTest::newRow("AnsweringMachineDetected")
        << "AnsweringMachineDetected" << Headers{{"PhoneId", "7"}}
        << QStringList{"answeringMachineDetected 7 " + channel}
        << QStringList{"The channel '" + channel + "' corresponds to an answering machine with the phone id 7. The "
                       "call is going to be hung up."};
    QTest::newRow("FaxDetected") << "FaxDetected" << Headers{{"PhoneId", "7"}}
                                 << QStringList{"faxDetected 7 " + channel}
                                 << QStringList{"The channel '" + channel + "' corresponds to a fax with the phone id 7. "
                                                "The call is going to be hung up."};
    QTest::newRow("HumanWaiting") << "HumanWaiting" << Headers{{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}}
                                  << QStringList{"humanWaiting 7 " + channel}
                                  << QStringList{"The channel '" + channel + "' corresponds to a human with the phone "
                                                 "id 7 that is waiting for a response."};
    QTest::newRow("AutoAttending") << "AutoAttending" << Headers{{"PhoneId", "7"}}
                                   << QStringList{"callAutoAttended 7"}
                                   << QStringList{"The phone id '7' has been assisted by the automatic attendant."};
    QTest::newRow("MerovantisRegisterCallId") << "MerovantisRegisterCallId" << Headers{{"PhoneId", "7"}, {"CallId", "31"}}
                                              << QStringList{"callIdFromPhoneId 31 7"}
                                              << QStringList{"The phone id '7' has been linked with the call id 31."};
    QTest::newRow("MerovantisRegisterCallId without CallId")
        << "MerovantisRegisterCallId" << Headers{{"PhoneId", "7"}} << QStringList() << QStringList();
    QTest::newRow("another name") << "Monitor" << Headers{{"PhoneId", "7"}} << QStringList() << QStringList();
    QTest::newRow("name in other case") << "humanwaiting" << Headers{{"PhoneId", "7"}} << QStringList()
                                        << QStringList();
    QTest::newRow("no PhoneId") << "HumanWaiting" << Headers{{"Phone", "7"}} << QStringList() << QStringList();
    QTest::newRow("PhoneId not a number reads 0")
        << "HumanWaiting" << Headers{{"PhoneId", "seven"}}
        << QStringList{"humanWaiting 0 Local/0600100200@sales-00000013;1"}
        << QStringList{"The channel 'Local/0600100200@sales-00000013;1' corresponds to a human with the phone id 0 "
                       "that is waiting for a response."};
}

void TestKestrovaneExtension::dialplanEvents()
{
    QFETCH(QString, name);
    QFETCH(Headers, headers);
    QFETCH(QStringList, expectedSignals);
    QFETCH(QStringList, log);

    Dialer dialer;
    dialer.dial(7, 2);
    dialer.dial(0, 1, QStringLiteral("00000013"), QStringLiteral("1700000000.5"));
    dialer.skipLog();
    // Phone id 0 is on another instance of the same Local channel.
    const QString channel = headers.value(QStringLiteral("PhoneId")) == QLatin1String("seven")
                                ? QStringLiteral("Local/0600100200@sales-00000013;1")
                                : dialerChannel;
    dialer.userEvent(name, channel, headers);
    QCOMPARE(dialer.emitted, expectedSignals);
    QCOMPARE(dialer.log(), log);
}

void TestKestrovaneExtension::foreignEventsIgnored_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("phoneId");
    QTest::newRow("an agent's device") << "SIP/100-0000000a" << "7";
    QTest::newRow("no channel") << "" << "7";
    QTest::newRow("a Local channel of another number") << "Local/0600100201@sales-00000012;1" << "7";
    QTest::newRow("a Local channel of another context") << "Local/0600100200@support-00000012;1" << "7";
    QTest::newRow("a device named like the number")
        << "SIP/0600100200-00000012" << "7";
    QTest::newRow("a phone id never dialled") << dialerChannel << "8";
    QTest::newRow("a call dialled without phone id") << dialerChannel << "-1";
    QTest::newRow("another call of the same number") << "Local/0600100200@sales-00000099;1" << "7";
}

void TestKestrovaneExtension::foreignEventsIgnored()
{
    QFETCH(QString, channel);
    QFETCH(QString, phoneId);

    Dialer dialer;
    dialer.dial(7, 2);
    dialer.dial(-1, 2, QStringLiteral("00000013"), QStringLiteral("1700000000.5"));
    dialer.skipLog();
    const QStringList names = {"AnsweringMachineDetected", "FaxDetected", "HumanWaiting", "AutoAttending",
                               "MerovantisRegisterCallId"};
    QStringList expected;
    for (const QString& name : names) {
        dialer.userEvent(name, channel, {{"PhoneId", phoneId}, {"CallId", "31"}});
        expected << QStringLiteral("The user event '%1' with the phone id %2 from the channel '%3' doesn't come from a "
                                   "call of the dialer. It is ignored.")
                        .arg(name, phoneId, channel);
    }
    QVERIFY(dialer.emitted.isEmpty());
    QCOMPARE(dialer.log(), expected);
}

void TestKestrovaneExtension::callOfAnEarlierConnectionFollowed_data()
{
    QTest::addColumn<QString>("followed");  // empty: none
    QTest::addColumn<QString>("uniqueId");  // of the event
    QTest::addColumn<bool>("acted");

    QTest::newRow("its events count") << dialerChannel << "1700000000.40" << true;
    QTest::newRow("another unique id") << dialerChannel << "1700000000.49" << false;
    QTest::newRow("not followed") << "" << "1700000000.40" << false;
    QTest::newRow("not a Local channel") << "SIP/100-0000000a" << "1700000000.40" << false;
}

void TestKestrovaneExtension::callOfAnEarlierConnectionFollowed()
{
    QFETCH(QString, followed);
    QFETCH(QString, uniqueId);
    QFETCH(bool, acted);

    // This connection originated nothing: the call is an earlier one's.
    Dialer dialer;
    if (!followed.isEmpty())
        dialer.extension->followDialerCall(liveChannel(dialer.h, followed), 7, 2);
    const QString channel = followed.isEmpty() ? dialerChannel : followed;
    dialer.userEvent(QStringLiteral("HumanWaiting"), channel, {{"PhoneId", "7"}, {"Uniqueid", uniqueId}});
    QCOMPARE(dialer.emitted, acted ? QStringList{"humanWaiting 7 " + channel} : QStringList());
}

void TestKestrovaneExtension::eventsSentThroughTheManagerIgnored_data()
{
    QTest::addColumn<QString>("actionHeader");
    QTest::newRow("as Asterisk 11 copies it") << "Action";
    QTest::newRow("in the sender's lower case") << "action";
    QTest::newRow("in the sender's upper case") << "ACTION";
}

void TestKestrovaneExtension::eventsSentThroughTheManagerIgnored()
{
    // As Asterisk 11 reports a UserEvent action: the sender's headers, its
    // "Action" among them (spelled as sent: Asterisk reads it in any case),
    // even when it names the right channel, unique id and phone.
    QFETCH(QString, actionHeader);
    Dialer dialer;
    dialer.dial(7, 2);
    dialer.skipLog();
    dialer.h.receive(QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\n"
                                    "%1: UserEvent\nPhoneId: 7\nUniqueid: 1700000000.41\nChannel: %2\n"
                                    "ActionID: forged\n")
                         .arg(actionHeader, dialerChannel));
    QVERIFY(dialer.emitted.isEmpty());
    QCOMPARE(dialer.log(), QStringList{"The user event 'HumanWaiting' with the phone id 7 from the channel '" +
                                       dialerChannel + "' doesn't come from a call of the dialer. It is ignored."});
}

void TestKestrovaneExtension::ownCallLearnedFromAsterisk_data()
{
    // How the dialer learns its call before the user event comes.
    QTest::addColumn<bool>("newChannels");
    QTest::addColumn<bool>("answer");
    // The user event: its Uniqueid header (none when empty) and Channel header.
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("accepted");

    const QString other = QStringLiteral("Local/0600100200@sales-00000099;1");
    QTest::newRow("Newchannel, unique id and channel") << true << false << "1700000000.41" << dialerChannel << true;
    QTest::newRow("Newchannel, the other side") << true << false << "1700000000.42"
                                                << "Local/0600100200@sales-00000012;2" << true;
    QTest::newRow("answer only, unique id without channel") << false << true << "1700000000.41" << "" << true;
    QTest::newRow("answer only, channel without unique id") << false << true << "" << dialerChannel << true;
    QTest::newRow("nothing learned") << false << false << "1700000000.41" << dialerChannel << false;
    QTest::newRow("nothing learned, channel only") << false << false << "" << dialerChannel << false;
    QTest::newRow("a unique id the call never had") << true << true << "1700000999.9" << dialerChannel << false;
    QTest::newRow("the call's unique id under another channel") << true << true << "1700000000.41" << other << false;
    QTest::newRow("neither unique id nor channel") << true << true << "" << "" << false;
}

// The channel an event names is the sender's choice (a client may originate
// a Local channel running UserEvent with any arguments); only what Asterisk
// reported of the dialer's own call counts.
void TestKestrovaneExtension::ownCallLearnedFromAsterisk()
{
    QFETCH(bool, newChannels);
    QFETCH(bool, answer);
    QFETCH(QString, uniqueId);
    QFETCH(QString, channel);
    QFETCH(bool, accepted);

    Dialer dialer;
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 2, QString(), 0);
    if (newChannels) {
        dialer.newChannel(dialerChannel, QStringLiteral("1700000000.41"));
        dialer.newChannel(QStringLiteral("Local/0600100200@sales-00000012;2"), QStringLiteral("1700000000.42"));
    }
    if (answer) {
        QVERIFY(dialer.h.eventForLast(QStringLiteral("Originate"), QStringLiteral("OriginateResponse"),
                                      {{"Privilege", "call,all"}, {"Response", "Success"}, {"Channel", dialerChannel},
                                       {"Context", "kestrovane-candidate-call-14"}, {"Exten", "0600100200"},
                                       {"Reason", "4"}, {"Uniqueid", "1700000000.41"}, {"CallerIDNum", "<unknown>"},
                                       {"CallerIDName", "<unknown>"}}));
    }
    dialer.skipLog();

    QString script = QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\n");
    if (!uniqueId.isEmpty())
        script += QStringLiteral("Uniqueid: %1\n").arg(uniqueId);
    script += QStringLiteral("PhoneId: 7\n");
    if (!channel.isEmpty())
        script += QStringLiteral("Channel: %1\n").arg(channel);
    dialer.h.receive(script);

    if (accepted) {
        // The channel the dialer acts on is the one it learned.
        const QString learned = channel.isEmpty() ? dialerChannel : channel;
        QCOMPARE(dialer.emitted, QStringList{"humanWaiting 7 " + learned});
    } else {
        QVERIFY(dialer.emitted.isEmpty());
        QCOMPARE(dialer.log(), QStringList{"The user event 'HumanWaiting' with the phone id 7 from the channel '" +
                                           channel + "' doesn't come from a call of the dialer. It is ignored."});
    }
}

void TestKestrovaneExtension::callsOfOneNumberToldApartByTheirAnswers()
{
    // Two phones of one number in one campaign: their Local channels have the
    // same name, so only the origination answers tell whose call is whose.
    Dialer dialer;
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 2, QString(), 0);
    const AmiAction seven = dialer.h.lastAction(QStringLiteral("Originate"));
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 8, 1, QString(), 0);
    const AmiAction eight = dialer.h.lastAction(QStringLiteral("Originate"));
    const QString eightChannel = QStringLiteral("Local/0600100200@sales-00000013;1");
    dialer.newChannel(dialerChannel, QStringLiteral("1700000000.41"));
    dialer.newChannel(eightChannel, QStringLiteral("1700000000.51"));
    dialer.userEvent(QStringLiteral("HumanWaiting"), dialerChannel, {{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}});
    QVERIFY(dialer.emitted.isEmpty());

    // Asterisk 1.4's answer, then Asterisk 11's.
    dialer.h.eventFor(eight, QStringLiteral("OriginateSuccess"),
                      {{"Channel", eightChannel}, {"Uniqueid", "1700000000.51"}, {"Reason", "4"}});
    dialer.h.eventFor(seven, QStringLiteral("OriginateResponse"),
                      {{"Response", "Success"}, {"Channel", dialerChannel}, {"Uniqueid", "1700000000.41"}});
    dialer.userEvent(QStringLiteral("HumanWaiting"), dialerChannel, {{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}});
    dialer.userEvent(QStringLiteral("HumanWaiting"), eightChannel, {{"PhoneId", "8"}, {"Uniqueid", "1700000000.51"}});
    // Crossed over: each phone's event names the other's call.
    dialer.userEvent(QStringLiteral("HumanWaiting"), eightChannel, {{"PhoneId", "7"}, {"Uniqueid", "1700000000.51"}});
    QCOMPARE(dialer.emitted, QStringList({"humanWaiting 7 " + dialerChannel, "humanWaiting 8 " + eightChannel}));

    // A failed answer, or one of an earlier attempt of the phone, teaches nothing.
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 3, QString(), 0);
    dialer.h.eventFor(seven, QStringLiteral("OriginateResponse"),
                      {{"Response", "Success"}, {"Channel", dialerChannel}, {"Uniqueid", "1700000000.41"}});
    dialer.h.eventForLast(QStringLiteral("Originate"), QStringLiteral("OriginateResponse"),
                          {{"Response", "Failure"}, {"Channel", dialerChannel}, {"Uniqueid", "1700000000.41"}});
    dialer.userEvent(QStringLiteral("HumanWaiting"), dialerChannel, {{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}});
    QCOMPARE(dialer.emitted.size(), 2);
}

void TestKestrovaneExtension::failedOriginationsAreForgotten_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("refused answer") << "refused";
    QTest::newRow("OriginateResponse Failure") << "OriginateResponse";
    QTest::newRow("OriginateFailure") << "OriginateFailure";
}

// A call of the same number that failed no longer makes a later one's
// Local channel ambiguous.
void TestKestrovaneExtension::failedOriginationsAreForgotten()
{
    QFETCH(QString, failure);
    Dialer dialer;
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 2, QString(), 0);
    if (failure == QLatin1String("refused")) {
        QVERIFY(dialer.h.refuseLast(QStringLiteral("Originate"), QStringLiteral("Originate failed")));
    } else {
        QVERIFY(dialer.h.eventForLast(QStringLiteral("Originate"), failure,
                                      {{"Response", "Failure"}, {"Channel", "Local/0600100200@sales/n"},
                                       {"Reason", "0"}, {"Uniqueid", "<null>"}}));
    }
    dialer.dial(8, 1);
    dialer.userEvent(QStringLiteral("HumanWaiting"), dialerChannel, {{"PhoneId", "8"}, {"Uniqueid", "1700000000.41"}});
    dialer.userEvent(QStringLiteral("HumanWaiting"), dialerChannel, {{"PhoneId", "7"}, {"Uniqueid", "1700000000.41"}});
    QStringList expected{"humanWaiting 8 " + dialerChannel};
    // A refused answer is the one the dialer hears of from this extension.
    if (failure == QLatin1String("refused"))
        expected.prepend(QStringLiteral("originateRefused 7 2 Originate failed"));
    QCOMPARE(dialer.emitted, expected);
}

void TestKestrovaneExtension::refusedOriginationIsReported_data()
{
    QTest::addColumn<int>("phoneId");       // -1: a call without the dialer's ActionID
    QTest::addColumn<QString>("answer");    // "refused" or "accepted"
    QTest::addColumn<QStringList>("emitted");

    QTest::newRow("refused") << 7 << "refused" << QStringList{"originateRefused 7 2 Originate failed"};
    QTest::newRow("queued") << 7 << "accepted" << QStringList();
    QTest::newRow("refused, no phone") << -1 << "refused" << QStringList();
}

// The dialer learns of an Originate that Asterisk refused, as Asterisk 11
// answers one it cannot start: no originate event will follow.
void TestKestrovaneExtension::refusedOriginationIsReported()
{
    QFETCH(int, phoneId);
    QFETCH(QString, answer);
    Dialer dialer(QStringLiteral("11.25.3"));
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), phoneId, 2, QString(), 0);
    if (answer == QLatin1String("refused"))
        QVERIFY(dialer.h.refuseLast(QStringLiteral("Originate"), QStringLiteral("Originate failed")));
    else
        QVERIFY(dialer.h.answerLast(QStringLiteral("Originate"), {{"Message", "Originate successfully queued"}}));
    QTEST(dialer.emitted, "emitted");
    QCOMPARE(dialer.log().contains(QStringLiteral(
                 "ERROR: Asterisk refused the call to the telephone id 7 (sequence id 2): Originate failed")),
             phoneId == 7 && answer == QLatin1String("refused"));
}

// What Asterisk 11 really sends (the recorded traffic): a dialplan
// UserEvent carries its name, the channel's Uniqueid and the application's
// arguments, but no Channel header unless the dialplan passes one; one sent
// through the manager interface carries the sender's "Action" and
// "ActionID". The dialer's snippet passes Channel; the event is its call's
// all the same when it does not.
void TestKestrovaneExtension::userEventsAsAsterisk11SendsThem()
{
    AmiCapture capture;
    QString error;
    QVERIFY2(capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt")), &error), qPrintable(error));
    QStringList dialplanEvent;
    QStringList managerEvent;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (message.lines.value(0) != QLatin1String("Event: UserEvent"))
            continue;
        if (message.lines.contains(QStringLiteral("Action: UserEvent")))
            managerEvent = message.lines;
        else if (dialplanEvent.isEmpty())
            dialplanEvent = message.lines;
    }
    QCOMPARE(dialplanEvent, QStringList({"Event: UserEvent", "Privilege: user,all", "UserEvent: PlaybackDone",
                                         "Uniqueid: 1797237123.7", "Status: SUCCESS"}));
    QVERIFY(managerEvent.contains(QStringLiteral("ActionID: a-userevent")));
    for (const QStringList& lines : {dialplanEvent, managerEvent}) {
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(QLatin1String("Channel:")), qPrintable(line));
    }

    // The dialer's call as Asterisk 11 reports it, then its dialplan's event
    // in that form, without Channel.
    Dialer dialer(QStringLiteral("11.25.3"));
    dialer.dial(7, 2);
    dialer.h.receive(QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\n"
                                    "Uniqueid: 1700000000.41\nPhoneId: 7\n"));
    QCOMPARE(dialer.emitted, QStringList{"humanWaiting 7 " + dialerChannel});
}

void TestKestrovaneExtension::originationsAreForgottenAfterADay()
{
    Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    Dialer dialer;
    dialer.dial(7, 2);
    Clock::advance(KestrovaneExtension::originationLifetimeSecs * 1000);
    dialer.userEvent(QStringLiteral("AutoAttending"), dialerChannel, {{"PhoneId", "7"}});
    QCOMPARE(dialer.emitted, QStringList{"callAutoAttended 7"});
    Clock::advance(1000);
    dialer.userEvent(QStringLiteral("AutoAttending"), dialerChannel, {{"PhoneId", "7"}});
    QCOMPARE(dialer.emitted.size(), 1);
    // Dialling it again makes its events count again.
    dialer.dial(7, 3);
    dialer.userEvent(QStringLiteral("AutoAttending"), dialerChannel, {{"PhoneId", "7"}});
    QCOMPARE(dialer.emitted.size(), 2);
}

void TestKestrovaneExtension::withoutUserEventExtension()
{
    ExtensionHarness h;
    h.add<KestrovaneExtension>();
    h.manager()->setReady();
    QCOMPARE(h.mainLogEntries(), QStringList{"Bug: UserEventExtension not loaded!!! Predictive dialing won't work!"});

    // Ready twice does not double the signals.
    Dialer dialer;
    dialer.h.manager()->setReady();
    dialer.dial(7, 2);
    dialer.userEvent(QStringLiteral("AutoAttending"), dialerChannel, {{"PhoneId", "7"}});
    QCOMPARE(dialer.emitted, QStringList{"callAutoAttended 7"});
}

} // namespace tst_kestrovaneextension

KESTROVANE_TEST_GUILESS_MAIN(tst_kestrovaneextension::TestKestrovaneExtension)
#include "tst_kestrovaneextension.moc"
