#include "ami/extensions/versionextension.h"

#include "support/ami/extensionharness.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_versionextension {

namespace {

const QString permissionText = QStringLiteral(
    "Permission to get the version of Asterisk denied.\n\nIf you are using Asterisk 1.4 or below, please set the "
    "\"command\" permission of your user in the manager.conf configuration file. Starting from Asterisk 1.6, the "
    "right permission is \"system\".");
const QString notFoundWarning = QStringLiteral(
    "Warning: Couldn't find the version of Asterisk. Whisper spy won't be available. Check the output of the command "
    "\"show version\".");

struct Versions {
    QString text;
    int major, minor, micro;
};

Versions versionsOf(const VersionExtension* extension)
{
    return {extension->asteriskVersion(), extension->asteriskMajorVersion(), extension->asteriskMinorVersion(),
            extension->asteriskMicroVersion()};
}

QString answerWithVersion(const QString& version)
{
    return QStringLiteral("Response: Success\nAMIversion: 1.1\nAsteriskVersion: %1\nSystemName: pbx\n").arg(version);
}

} // namespace

class TestVersionExtension : public QObject
{
    Q_OBJECT

private slots:
    void query_data();
    void query();
    void answer_data();
    void answer();
    void numbersOfAnEarlierAnswerStay();
    void supportsAgents_data();
    void supportsAgents();
    void refusal_data();
    void refusal();
};

void TestVersionExtension::query_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("wire");

    const QString command = QStringLiteral("Action: Command\r\nCommand: show version\r\nActionID: Merovantis-1\r\n\r\n");
    const QString coreSettings = QStringLiteral("Action: CoreSettings\r\nActionID: Merovantis-1\r\n\r\n");
    QTest::newRow("1.0") << "1.0" << command;
    QTest::newRow("no banner version") << QString() << command;
    QTest::newRow("1.1") << "1.1" << coreSettings;
    QTest::newRow("2.10.3") << "2.10.3" << coreSettings;
}

void TestVersionExtension::query()
{
    QFETCH(QString, protocol);
    QFETCH(QString, wire);

    ExtensionHarness h;
    h.setManagerVersion(protocol);
    auto* version = h.add<VersionExtension>();
    version->queryAsteriskVersion();
    QCOMPARE(h.wireText(), wire);
    QCOMPARE(h.mainLogEntries(), QStringList {QStringLiteral("Getting the version of Asterisk.")});
}

void TestVersionExtension::answer_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("micro");

    QTest::newRow("four numbers") << "1.1" << answerWithVersion("1.6.2.9") << true << "1.6.2.9" << 1 << 6 << 2;
    QTest::newRow("two numbers") << "1.1" << answerWithVersion("1.8") << true << "1.8" << 1 << 8 << 0;
    QTest::newRow("two digits") << "2.0.0" << answerWithVersion("13.38.3") << true << "13.38.3" << 13 << 38 << 3;
    QTest::newRow("build name without dots")
        << "1.1" << answerWithVersion("SVN-trunk-r366402") << true << "SVN-trunk-r366402" << 0 << 0 << 0;
    QTest::newRow("part that is no number") << "1.1" << answerWithVersion("1.8.0-rc1") << true << "1.8.0-rc1" << 1 << 8 << 0;
    QTest::newRow("show version")
        << "1.0"
        << SimulatedAsteriskScript::commandResponse(
               {"Asterisk 1.4.21.2 built by root @ pbx on a i686 running Linux on 2008-07-29 16:07:27 UTC"})
        << true << "1.4.21.2" << 1 << 4 << 21;
    QTest::newRow("show version, 1.2 with one dot")
        << "1.0" << SimulatedAsteriskScript::commandResponse({"Asterisk 1.2 built by root @ pbx on 2006-01-01 10:00:00 UTC"})
        << true << "1.2" << 1 << 2 << 0;
    QTest::newRow("show version line without a colon")
        << "1.0" << SimulatedAsteriskScript::commandResponse({"Asterisk 1.2.30 built by root"}) << false << QString() << 0
        << 0 << 0;
    QTest::newRow("no version in the answer") << "1.1" << QStringLiteral("Response: Success\nAMIversion: 1.1\n") << false
                                              << QString() << 0 << 0 << 0;
}

void TestVersionExtension::answer()
{
    QFETCH(QString, protocol);
    QFETCH(QString, script);
    QFETCH(bool, found);
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, micro);

    ExtensionHarness h;
    h.setManagerVersion(protocol);
    auto* version = h.add<VersionExtension>();
    QSignalSpy foundSpy(version, &VersionExtension::asteriskVersionFound);
    QSignalSpy notFoundSpy(version, &VersionExtension::couldntGetAsteriskVersion);
    version->queryAsteriskVersion();
    QVERIFY(h.replyToLast(h.lastAction().actionType(), script));

    QCOMPARE(foundSpy.count(), found ? 1 : 0);
    QCOMPARE(notFoundSpy.count(), found ? 0 : 1);
    const Versions now = versionsOf(version);
    QCOMPARE(now.text, text);
    QCOMPARE(now.text.isNull(), !found);
    QCOMPARE(now.major, major);
    QCOMPARE(now.minor, minor);
    QCOMPARE(now.micro, micro);
    if (found)
        QCOMPARE(foundSpy.first(), QVariantList({text, major, minor, micro}));
    QVERIFY(h.errors().isEmpty());
    QVERIFY(h.warnings().isEmpty());

    const QStringList log = h.mainLogEntries();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.last(), found ? QStringLiteral("Asterisk version: ") + text : notFoundWarning);
}

// Numbers a later answer does not carry keep their values; an answer
// without a version clears only the text.
void TestVersionExtension::numbersOfAnEarlierAnswerStay()
{
    ExtensionHarness h;
    auto* version = h.add<VersionExtension>();
    QSignalSpy found(version, &VersionExtension::asteriskVersionFound);
    const QStringList answers = {"1.6.2.9", "1.8", "SVN-trunk"};
    for (const QString& answer : answers) {
        version->queryAsteriskVersion();
        QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), answer}}));
    }
    QCOMPARE(found.count(), 3);
    QCOMPARE(found.at(1), QVariantList({QStringLiteral("1.8"), 1, 8, 2}));
    QCOMPARE(found.at(2), QVariantList({QStringLiteral("SVN-trunk"), 1, 8, 2}));

    version->queryAsteriskVersion();
    QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AMIversion"), QStringLiteral("1.1")}}));
    QVERIFY(version->asteriskVersion().isNull());
    QCOMPARE(version->asteriskMajorVersion(), 1);
    QCOMPARE(version->asteriskMicroVersion(), 2);
}

void TestVersionExtension::supportsAgents_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("supports");
    QTest::newRow("1.2") << "1.2.30" << true;
    QTest::newRow("1.4") << "1.4.21.2" << true;
    QTest::newRow("1.6") << "1.6.2.9" << false;
    QTest::newRow("10.0") << "10.0.1" << false;
    QTest::newRow("1.40") << "1.40" << false;
    QTest::newRow("not known yet") << QString() << false;
}

void TestVersionExtension::supportsAgents()
{
    QFETCH(QString, answer);
    QFETCH(bool, supports);

    ExtensionHarness h;
    auto* version = h.add<VersionExtension>();
    if (!answer.isNull()) {
        version->queryAsteriskVersion();
        QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), answer}}));
    }
    QCOMPARE(version->supportsAgents(), supports);
}

void TestVersionExtension::refusal_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("permission");
    QTest::addColumn<QString>("text");

    QTest::newRow("permission denied") << "Permission denied" << true << permissionText;
    QTest::newRow("other") << "Invalid/unknown command" << false
                           << "Couldn't find the version of Asterisk. Whisper spy won't be available. Invalid/unknown command";
    QTest::newRow("permission text compared whole") << "Permission denied." << false
                                                    << "Couldn't find the version of Asterisk. Whisper spy won't be "
                                                       "available. Permission denied.";
}

void TestVersionExtension::refusal()
{
    QFETCH(QString, message);
    QFETCH(bool, permission);
    QFETCH(QString, text);

    ExtensionHarness h;
    auto* version = h.add<VersionExtension>();
    version->queryAsteriskVersion();
    QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), QStringLiteral("1.4.21")}}));

    // The order of the reports: warning first, then the end of the step.
    QStringList reports;
    connect(version, &VersionExtension::asteriskVersionFound, this, [&] { reports << "found"; });
    connect(version, &VersionExtension::couldntGetAsteriskVersion, this, [&] { reports << "not found"; });
    connect(version, &VersionExtension::errorHappened, this, [&] { reports << "error"; });
    connect(version, &VersionExtension::warningHappened, this, [&] { reports << "warning"; });
    version->queryAsteriskVersion();
    QVERIFY(h.refuseLast(QStringLiteral("CoreSettings"), message));

    QCOMPARE(reports, permission ? QStringList {"error"} : QStringList({"warning", "not found"}));
    const QList<AmiError> reported = permission ? h.errors() : h.warnings();
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().errorCode(), permission ? int(AmiError::PermissionDenied) : int(AmiError::UnknownError));
    QCOMPARE(reported.first().errorDescription(), text);
    QCOMPARE(reported.first().extensionName(), QStringLiteral("VersionExtension"));
    QCOMPARE(reported.first().serverId(), 0);

    const Versions now = versionsOf(version);
    QVERIFY(now.text.isNull());
    QCOMPARE(now.major, 0);
    QCOMPARE(now.minor, 0);
    QCOMPARE(now.micro, 0);
    QVERIFY(!version->supportsAgents());

    const QStringList log = h.mainLogEntries();
    QCOMPARE(log.last(), permission ? text : QStringLiteral("Warning: ") + text);
}

} // namespace tst_versionextension

KESTROVANE_TEST_GUILESS_MAIN(tst_versionextension::TestVersionExtension)
#include "tst_versionextension.moc"
