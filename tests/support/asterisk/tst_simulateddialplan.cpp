#include "support/ami/amicapture.h"
#include "support/asterisk/simulateddialplan.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_simulateddialplan {

namespace {

QString writePlan(const QTemporaryDir& dir, const QString& text)
{
    const QString path = dir.filePath(QStringLiteral("extensions.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text.toUtf8());
    return path;
}

} // namespace

class TestSimulatedDialplan : public QObject
{
    Q_OBJECT

private slots:
    void readsContextsAndSteps();
    void unreadableLineIsNotLoaded();
    void patterns_data();
    void patterns();
    void userEventAsAsterisk11SendsIt();
    void userEventForms_data();
    void userEventForms();
    void originateHelpers();
};

void TestSimulatedDialplan::readsContextsAndSteps()
{
    QTemporaryDir dir;
    const QString path = writePlan(dir, QStringLiteral("; comment\n[one]\nexten => s,1,NoOp() ; trailing\n"
                                                       "exten => s,n(loop),Dial(${AGENT},${TIME})\n\n[two]\n"
                                                       "exten => _X.,1,Set(CALLERID(num)=${NUM}_x)\n"));
    const SimulatedDialplan plan(path);
    QVERIFY(plan.isLoaded());
    QCOMPARE(plan.contexts(), (QStringList{"one", "two"}));
    QCOMPARE(plan.steps(QStringLiteral("one")).size(), 2);
    QCOMPARE(plan.steps(QStringLiteral("one")).at(1).application, QStringLiteral("Dial"));
    QCOMPARE(plan.steps(QStringLiteral("one")).at(1).arguments, (QStringList{"${AGENT}", "${TIME}"}));
    QCOMPARE(plan.variablesRead(QStringLiteral("one")), (QSet<QString>{"AGENT", "TIME"}));
    QCOMPARE(plan.variablesRead(QStringLiteral("two")), (QSet<QString>{"NUM"}));
    QVERIFY(!plan.hasContext(QStringLiteral("three")));
}

void TestSimulatedDialplan::unreadableLineIsNotLoaded()
{
    QTemporaryDir dir;
    QVERIFY(!SimulatedDialplan(writePlan(dir, QStringLiteral("[one]\nexten = s\n"))).isLoaded());
    QVERIFY(!SimulatedDialplan(dir.filePath(QStringLiteral("missing.conf"))).isLoaded());
}

void TestSimulatedDialplan::patterns_data()
{
    QTest::addColumn<QString>("exten");
    QTest::addColumn<QString>("matched");
    QTest::newRow("exact before pattern") << "s" << "s";
    QTest::newRow("digits") << "600100200" << "_X.";
    QTest::newRow("one digit is too short for X.") << "6" << QString();
    QTest::newRow("letters") << "sales" << "_[a-z]!";
    QTest::newRow("no match") << "Sales" << QString();
}

void TestSimulatedDialplan::patterns()
{
    QFETCH(QString, exten);
    QFETCH(QString, matched);
    QTemporaryDir dir;
    const SimulatedDialplan plan(writePlan(
        dir, QStringLiteral("[c]\nexten => _X.,1,NoOp()\nexten => s,1,NoOp()\nexten => _[a-z]!,1,NoOp()\n")));
    QCOMPARE(plan.matchingExtension(QStringLiteral("c"), exten), matched);
}

void TestSimulatedDialplan::userEventAsAsterisk11SendsIt()
{
    // The real session ran UserEvent(TestEvent,Foo: bar) on the channel with
    // unique id 1797237122.1; the simulated form must give the same message.
    AmiCapture capture;
    QVERIFY(capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-session.txt"))));
    QStringList real;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (message.lines.contains(QStringLiteral("Uniqueid: 1797237122.1")) &&
            message.lines.value(0) == QLatin1String("Event: UserEvent"))
            real = message.lines;
    }
    QVERIFY(!real.isEmpty());

    QTemporaryDir dir;
    const SimulatedDialplan plan(writePlan(dir, QStringLiteral("[local-test]\nexten => 600,1,UserEvent(TestEvent,Foo: bar)\n")));
    const QString script = plan.userEventScript(QStringLiteral("local-test"), QStringLiteral("TestEvent"),
                                                {{"UNIQUEID", "1797237122.1"}}, SimulatedDialplan::Asterisk16);
    QCOMPARE(SimulatedAsteriskScript::toWire(script), (real.join(QStringLiteral("\r\n")) + "\r\n\r\n").toUtf8());
}

void TestSimulatedDialplan::userEventForms_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("script");
    QTest::newRow("1.2") << int(SimulatedDialplan::Asterisk12)
                         << "Event: UserEventHumanWaiting\nPrivilege: user,all\nChannel: Local/6@c-1;1\n"
                            "Uniqueid: 1.1\nPhoneId: 7|Channel: Local/6@c-1;1\n";
    QTest::newRow("1.4") << int(SimulatedDialplan::Asterisk14)
                         << "Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\n"
                            "PhoneId: 7|Channel: Local/6@c-1;1\n";
    QTest::newRow("1.6") << int(SimulatedDialplan::Asterisk16)
                         << "Event: UserEvent\nPrivilege: user,all\nUserEvent: HumanWaiting\nUniqueid: 1.1\n"
                            "PhoneId: 7\nChannel: Local/6@c-1;1\n";
}

void TestSimulatedDialplan::userEventForms()
{
    QFETCH(int, form);
    QFETCH(QString, script);
    QTemporaryDir dir;
    const SimulatedDialplan plan(writePlan(
        dir, QStringLiteral("[c]\nexten => _X.,1,UserEvent(HumanWaiting,PhoneId: ${PHONEID},Channel: ${CHANNEL})\n")));
    const QHash<QString, QString> variables{{"PHONEID", "7"}, {"CHANNEL", "Local/6@c-1;1"}, {"UNIQUEID", "1.1"}};
    QCOMPARE(plan.userEventScript(QStringLiteral("c"), QStringLiteral("HumanWaiting"), variables,
                                  SimulatedDialplan::EventForm(form)),
             script);
    QVERIFY(plan.userEventScript(QStringLiteral("c"), QStringLiteral("FaxDetected"), variables,
                                 SimulatedDialplan::EventForm(form))
                .isNull());
}

void TestSimulatedDialplan::originateHelpers()
{
    QCOMPARE(SimulatedDialplan::originateVariables(QStringLiteral("DATAFILE=a.wav|PHONEID=7"), QLatin1Char('|')),
             (QHash<QString, QString>{{"DATAFILE", "a.wav"}, {"PHONEID", "7"}}));
    QCOMPARE(SimulatedDialplan::originateVariables(QStringLiteral("A=x=y,B="), QLatin1Char(',')),
             (QHash<QString, QString>{{"A", "x=y"}, {"B", ""}}));
    QCOMPARE(SimulatedDialplan::localChannel(QStringLiteral("Local/600@sales/n"), QStringLiteral("00000012")),
             QStringLiteral("Local/600@sales-00000012;1"));
}

} // namespace tst_simulateddialplan

KESTROVANE_TEST_GUILESS_MAIN(tst_simulateddialplan::TestSimulatedDialplan)
#include "tst_simulateddialplan.moc"
