#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/usereventextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/asterisk/simulateddialplan.h"
#include "support/ami/storefixture.h"
#include "support/ami/versionfixture.h"
#include "support/checkoutpaths.h"
#include "support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_dialplancontract {

namespace {

typedef QHash<QString, QString> Variables;

// The dialer's signal for each dialplan user event, as the tests write it.
const QHash<QString, QString> signalOf = {
    {"AnsweringMachineDetected", "answeringMachineDetected"}, {"FaxDetected", "faxDetected"},
    {"HumanWaiting", "humanWaiting"},                         {"AutoAttending", "callAutoAttended"},
    {"MerovantisRegisterCallId", "callIdFromPhoneId"},
};

// The dialer's extension on a connection to the given Asterisk, recording
// its signals as "<signal> <phone id>".
struct Dialer {
    explicit Dialer(const QString& asteriskVersion)
        : version(asteriskVersion)
    {
        addAsteriskVersion(h, version);
        extension = h.add<KestrovaneExtension>();
        h.add<UserEventExtension>();
        h.manager()->setReady();
        const auto record = [this](const char* name) {
            return [this, name](int phoneId) { emitted << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(phoneId); };
        };
        QObject::connect(extension, &KestrovaneExtension::answeringMachineDetected, extension,
                         [f = record("answeringMachineDetected")](int id, const ChannelInstance&) { f(id); });
        QObject::connect(extension, &KestrovaneExtension::faxDetected, extension,
                         [f = record("faxDetected")](int id, const ChannelInstance&) { f(id); });
        QObject::connect(extension, &KestrovaneExtension::humanWaiting, extension,
                         [f = record("humanWaiting")](int id, const ChannelInstance&) { f(id); });
        QObject::connect(extension, &KestrovaneExtension::callAutoAttended, extension, record("callAutoAttended"));
        QObject::connect(extension, &KestrovaneExtension::callIdFromPhoneId, extension,
                         [f = record("callIdFromPhoneId")](int, int phoneId) { f(phoneId); });
    }

    // What Asterisk reports of the dialer's last Originate once the call is
    // answered: the Newchannel events of the two sides of its Local channel
    // ("<channel>" and its ";2"), then the answer, as OriginateSuccess up to
    // Asterisk 1.4 and OriginateResponse later (whatever the event form). The dialer learns its call
    // from these, not from the user events.
    void answered(const QString& channel, const QString& uniqueId)
    {
        const AmiAction originate = h.lastAction(QStringLiteral("Originate"));
        const QString otherSide = channel.chopped(1) + QLatin1Char('2');
        QString script;
        const QList<std::pair<QString, QString>> sides{{channel, uniqueId}, {otherSide, uniqueId + QLatin1Char('1')}};
        for (const auto& [side, id] : sides) {
            script += QStringLiteral("Event: Newchannel\nPrivilege: call,all\nChannel: %1\nChannelState: 0\n"
                                     "ChannelStateDesc: Down\nCallerIDNum: \nCallerIDName: \nUniqueid: %2\n\n")
                          .arg(side, id);
        }
        const bool before16 = version.startsWith(QLatin1String("1.2")) || version.startsWith(QLatin1String("1.4"));
        script += !before16
                      ? QStringLiteral("Event: OriginateResponse\nPrivilege: call,all\nActionID: ${ActionID}\n"
                                       "Response: Success\n")
                      : QStringLiteral("Event: OriginateSuccess\nPrivilege: call,all\nActionID: ${ActionID}\n");
        script += QStringLiteral("Channel: %1\nContext: %2\nExten: %3\nReason: 4\nUniqueid: %4\n"
                                 "CallerIDNum: <unknown>\nCallerIDName: <unknown>\n")
                      .arg(channel, originate.value(QStringLiteral("Context")),
                           originate.value(QStringLiteral("Exten")), uniqueId);
        h.reply(originate, script);
    }

    QString version;
    ExtensionHarness h;
    KestrovaneExtension* extension = nullptr;
    QStringList emitted;
};

} // namespace

class TestDialplanContract : public QObject
{
    Q_OBJECT

private slots:
    void snippetIsReadable();
    void dialerCalls_data();
    void dialerCalls();
    void handOver_data();
    void handOver();
    void automaticAttendantVariables();
    void queueCalls();
    void noticeAndPlaybackContexts_data();
    void noticeAndPlaybackContexts();
    void everyDialerEventCarriesThePhone();
    void installedUnderShare();

private:
    SimulatedDialplan m_plan;
};

void TestDialplanContract::snippetIsReadable()
{
    QVERIFY2(m_plan.isLoaded(), qPrintable(SimulatedDialplan::defaultPath()));
}

void TestDialplanContract::dialerCalls_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("ttsFile");
    QTest::addColumn<int>("form");
    QTest::newRow("1.2") << "1.2.17" << QChar('|') << "" << int(SimulatedDialplan::Asterisk12);
    QTest::newRow("1.2 with speech") << "1.2.17" << QChar('|') << "offer" << int(SimulatedDialplan::Asterisk12);
    QTest::newRow("1.4") << "1.4.21" << QChar('|') << "" << int(SimulatedDialplan::Asterisk14);
    QTest::newRow("1.4 with speech") << "1.4.21" << QChar('|') << "offer" << int(SimulatedDialplan::Asterisk14);
    QTest::newRow("1.4 with split arguments") << "1.4.21" << QChar('|') << "" << int(SimulatedDialplan::Asterisk16);
    QTest::newRow("1.8") << "1.8.32.3" << QChar(',') << "" << int(SimulatedDialplan::Asterisk16);
    QTest::newRow("11 with speech") << "11.25.3" << QChar(',') << "offer" << int(SimulatedDialplan::Asterisk16);
}

void TestDialplanContract::dialerCalls()
{
    QFETCH(QString, version);
    QFETCH(QChar, separator);
    QFETCH(QString, ttsFile);
    QFETCH(int, form);

    Dialer dialer(version);
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 2, QString(), 30,
                                    ttsFile, QStringLiteral("automatic-attendant"));
    const AmiAction originate = dialer.h.lastAction(QStringLiteral("Originate"));
    const QString context = originate.value(QStringLiteral("Context"));

    // Asterisk runs the answered call in that context, at the dialled number.
    QVERIFY2(m_plan.hasContext(context), qPrintable(context));
    QVERIFY(!m_plan.matchingExtension(context, originate.value(QStringLiteral("Exten"))).isNull());
    Variables variables = SimulatedDialplan::originateVariables(originate.value(QStringLiteral("Variable")), separator);
    QVERIFY(variables.contains(QStringLiteral("PHONEID")));
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        QVERIFY2(m_plan.variablesRead(context).contains(it.key()), qPrintable(it.key()));

    // Every dialer event the context raises reaches the dialer's signals.
    variables.insert(QStringLiteral("CHANNEL"),
                     SimulatedDialplan::localChannel(originate.value(QStringLiteral("Channel")), "00000012"));
    variables.insert(QStringLiteral("UNIQUEID"), QStringLiteral("1709647205.10"));
    dialer.answered(variables.value(QStringLiteral("CHANNEL")), variables.value(QStringLiteral("UNIQUEID")));
    const QStringList names = m_plan.userEventNames(context);
    QVERIFY(!names.isEmpty());
    QStringList expected;
    for (const QString& name : names) {
        QVERIFY2(signalOf.contains(name), qPrintable(name));
        dialer.h.receive(m_plan.userEventScript(context, name, variables, SimulatedDialplan::EventForm(form)));
        expected << signalOf.value(name) + QStringLiteral(" 7");
    }
    QCOMPARE(dialer.emitted, expected);
}

void TestDialplanContract::handOver_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("form");
    QTest::newRow("1.4") << "1.4.21" << int(SimulatedDialplan::Asterisk14);
    QTest::newRow("1.8") << "1.8.32.3" << int(SimulatedDialplan::Asterisk16);
}

void TestDialplanContract::handOver()
{
    QFETCH(QString, version);
    QFETCH(int, form);

    Dialer dialer(version);
    StoreFixture store(dialer.h.status());
    const Peer agent = store.peer(QStringLiteral("SIP/100"));
    dialer.extension->originateCall(QStringLiteral("600100200"), QStringLiteral("sales"), 7, 2, QString(), 30);
    const QString channel = SimulatedDialplan::localChannel(
        dialer.h.lastAction(QStringLiteral("Originate")).value(QStringLiteral("Channel")), QStringLiteral("00000012"));
    const ChannelInstance call = store.channel(channel, QStringLiteral("1709647205.10"));
    dialer.answered(channel, QStringLiteral("1709647205.10"));
    dialer.h.clearActions();
    dialer.extension->transferToAttendant(call, agent, CampaignPhone(7, 2, 3, QStringLiteral("600100200")), 15);

    const AmiAction redirect = dialer.h.lastAction(QStringLiteral("Redirect"));
    const QString context = redirect.value(QStringLiteral("Context"));
    QVERIFY2(m_plan.hasContext(context), qPrintable(context));
    QCOMPARE(redirect.value(QStringLiteral("Priority")), QStringLiteral("1"));
    QCOMPARE(m_plan.matchingExtension(context, redirect.value(QStringLiteral("Exten"))), QStringLiteral("s"));

    Variables variables;
    for (const AmiAction& setVar : dialer.h.actions(QStringLiteral("SetVar"))) {
        QCOMPARE(setVar.value(QStringLiteral("Channel")), channel);
        variables.insert(setVar.value(QStringLiteral("Variable")), setVar.value(QStringLiteral("Value")));
    }
    QCOMPARE(variables.size(), 5);
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        QVERIFY2(m_plan.variablesRead(context).contains(it.key()), qPrintable(it.key()));

    // The agent's phone shows <number>_Kestrovane_<phone id>.
    bool marksCallerId = false;
    for (const SimulatedDialplan::Step& step : m_plan.steps(context)) {
        marksCallerId |= step.application == QLatin1String("Set") &&
                         step.arguments.join(QLatin1Char(',')) == "CALLERID(num)=${PhoneNumber}_Kestrovane_${PhoneId}";
    }
    QVERIFY(marksCallerId);

    // The events raised after the hand-over still come from the dialer's call.
    variables.insert(QStringLiteral("CHANNEL"), channel);
    variables.insert(QStringLiteral("UNIQUEID"), QStringLiteral("1709647205.10"));
    variables.insert(QStringLiteral("CALLID"), QStringLiteral("31"));
    variables.insert(QStringLiteral("AutoAttendantContext"), QStringLiteral("automatic-attendant"));
    QStringList expected;
    for (const QString& name : m_plan.userEventNames(context)) {
        dialer.h.receive(m_plan.userEventScript(context, name, variables, SimulatedDialplan::EventForm(form)));
        expected << signalOf.value(name) + QStringLiteral(" 7");
    }
    QVERIFY(expected.contains(QStringLiteral("callIdFromPhoneId 7")));
    QCOMPARE(dialer.emitted, expected);
}

void TestDialplanContract::automaticAttendantVariables()
{
    Dialer dialer(QStringLiteral("1.8.32.3"));
    ChannelInstance call;
    call.setServerId(0);
    call.setChannel(QStringLiteral("Local/600100200@sales-00000012;1"));
    dialer.extension->setAutoAttendant(call, QStringLiteral("welcome"), QStringLiteral("automatic-attendant"));
    const QSet<QString> read = m_plan.variablesRead(QStringLiteral("kestrovane-candidate-call-14"));
    for (const AmiAction& setVar : dialer.h.actions(QStringLiteral("SetVar")))
        QVERIFY2(read.contains(setVar.value(QStringLiteral("Variable"))), qPrintable(setVar.value("Variable")));
    QCOMPARE(dialer.h.actions(QStringLiteral("SetVar")).size(), 2);
}

void TestDialplanContract::queueCalls()
{
    Dialer dialer(QStringLiteral("1.8.32.3"));
    dialer.extension->originateQueueCall(QStringLiteral("600100200"), QStringLiteral("sales"),
                                         QStringLiteral("from-internal"), QString(), QString());
    const AmiAction originate = dialer.h.lastAction(QStringLiteral("Originate"));
    const QString context = originate.value(QStringLiteral("Context"));
    QCOMPARE(context, QStringLiteral("kestrovane-queues"));
    QVERIFY(!m_plan.matchingExtension(context, originate.value(QStringLiteral("Exten"))).isNull());
    QVERIFY(!m_plan.matchingExtension(context, QStringLiteral("support-2")).isNull());
}

void TestDialplanContract::noticeAndPlaybackContexts_data()
{
    // Reached as Local/<caller-id number>@<context> by the whisper and playback calls.
    QTest::addColumn<QString>("context");
    QTest::newRow("programmed notice") << "kestrovane-programed-notice";
    QTest::newRow("playback") << "playback";
}

void TestDialplanContract::noticeAndPlaybackContexts()
{
    QFETCH(QString, context);
    QVERIFY(!m_plan.matchingExtension(context, QStringLiteral("100")).isNull());
}

void TestDialplanContract::everyDialerEventCarriesThePhone()
{
    QSet<QString> raised;
    for (const QString& context : m_plan.contexts()) {
        const bool packsChannel = !context.endsWith(QLatin1String("-12"));
        for (const QString& name : m_plan.userEventNames(context)) {
            raised.insert(name);
            const QStringList arguments = m_plan.userEventArguments(context, name);
            QVERIFY2(arguments.value(0) == QLatin1String("PhoneId: ${PHONEID}") ||
                         arguments.value(0) == QLatin1String("PhoneId: ${PhoneId}"),
                     qPrintable(context + " " + name));
            // Asterisk 1.4 and later do not name the channel themselves.
            QCOMPARE(arguments.contains(QStringLiteral("Channel: ${CHANNEL}")), packsChannel);
            if (name == QLatin1String("MerovantisRegisterCallId"))
                QVERIFY(arguments.contains(QStringLiteral("CallId: ${CALLID}")));
        }
    }
    const QStringList names = signalOf.keys();
    QCOMPARE(raised, QSet<QString>(names.begin(), names.end()));
}

void TestDialplanContract::installedUnderShare()
{
    QTemporaryDir prefix;
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(KESTROVANE_BINARY_DIR),
                                            QStringLiteral("--prefix"), prefix.path(), QStringLiteral("--component"),
                                            QStringLiteral("dialplan")});
    QVERIFY(install.waitForFinished(60000));
    QCOMPARE(install.exitCode(), 0);
    QFile installed(prefix.filePath(QStringLiteral("share/kestrovane/extensions_kestrovane.conf")));
    QFile source(SimulatedDialplan::defaultPath());
    QVERIFY(installed.open(QIODevice::ReadOnly));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(installed.readAll(), source.readAll());
}

} // namespace tst_dialplancontract

KESTROVANE_TEST_GUILESS_MAIN(tst_dialplancontract::TestDialplanContract)
#include "tst_dialplancontract.moc"
