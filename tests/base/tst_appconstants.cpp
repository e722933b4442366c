#include "base/appconstants.h"
#include "base/clock.h"
#include "base/error.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace tst_appconstants {

class TestAppConstants : public QObject
{
    Q_OBJECT

private slots:
    void paths_data();
    void paths();
    void configurationRule_data();
    void configurationRule();
    void rewrittenSettingsAreReadAnew();
    void cachedSettingFollowsTheFile_data();
    void cachedSettingFollowsTheFile();
    void asteriskConfigFilePath_data();
    void asteriskConfigFilePath();
    void errorString_data();
    void errorString();
};

void TestAppConstants::paths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("configFile");
    QTest::addColumn<QString>("logPath");
    QTest::newRow("kestrovane") << "kestrovane" << "/etc/kestrovane.conf" << "/var/log/kestrovane/";
    QTest::newRow("other name") << "dialer2" << "/etc/dialer2.conf" << "/var/log/dialer2/";
}

void TestAppConstants::paths()
{
    QFETCH(QString, name);
    QFETCH(QString, configFile);
    QFETCH(QString, logPath);
    qunsetenv("KESTROVANE_ROOT");
    AppConstants::setExecFile(name);
    QCOMPARE(AppConstants::configFile(), configFile);
    QCOMPARE(AppConstants::logPath(), logPath);

    qputenv("KESTROVANE_ROOT", "/tmp/root");
    AppConstants::setExecFile(name);
    QCOMPARE(AppConstants::configFile(), QStringLiteral("/tmp/root") + configFile);
    QCOMPARE(AppConstants::logPath(), QStringLiteral("/tmp/root") + logPath);
    qunsetenv("KESTROVANE_ROOT");
}

void TestAppConstants::configurationRule_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("externalPrefix");
    QTest::newRow("group General in [%General]") << "[%General]\nUseVerboseLog=true\n" << true << QString();
    QTest::newRow("[General] holds group-less keys only")
        << "[General]\nUseVerboseLog=true\nExternalPrefix=0\n" << false << "0";
    QTest::newRow("both sections") << "[General]\nExternalPrefix=9\n[%General]\nUseVerboseLog=true\n" << true << "9";
    QTest::newRow("missing file") << QString() << false << QString();
}

void TestAppConstants::configurationRule()
{
    QFETCH(QString, ini);
    QFETCH(bool, verbose);
    QFETCH(QString, externalPrefix);
    TestEnvironment env;
    if (!ini.isNull())
        env.writeConfig(ini);
    QCOMPARE(AppConstants::readSetting(QStringLiteral("General/UseVerboseLog"), false).toBool(), verbose);
    QCOMPARE(AppConstants::readSetting(QStringLiteral("ExternalPrefix")).toString(), externalPrefix);
}

// Settings of the same length written again at once (as test rows do, one after
// another) are read anew, though the file's size is the same and the file clock
// may not have moved.
void TestAppConstants::rewrittenSettingsAreReadAnew()
{
    TestEnvironment env;
    for (const QString& prefix : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        env.writeConfig(QStringLiteral("ExternalPrefix=%1\n").arg(prefix));
        QCOMPARE(AppConstants::readSetting(QStringLiteral("ExternalPrefix")).toString(), prefix);
    }
}

namespace {

// Writes the file behind the cache's back (not through TestEnvironment, which
// also drops the cache), stamped `stampMSecs` after the epoch.
void writeBehind(const QString& path, const QByteArray& text, qint64 stampMSecs)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    file.flush();
    QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(stampMSecs, Qt::UTC),
                             QFileDevice::FileModificationTime));
}

} // namespace

void TestAppConstants::cachedSettingFollowsTheFile_data()
{
    QTest::addColumn<QByteArray>("edited");
    QTest::addColumn<qint64>("stampShift");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("new value, longer") << QByteArray("[%General]\nAutoRecordingRate=100\n") << qint64(5000)
                                       << QVariant(QStringLiteral("100"));
    QTest::newRow("same length, later stamp") << QByteArray("[%General]\nAutoRecordingRate=40\n") << qint64(5000)
                                              << QVariant(QStringLiteral("40"));
    QTest::newRow("same length, earlier stamp") << QByteArray("[%General]\nAutoRecordingRate=40\n")
                                                << qint64(-5000) << QVariant(QStringLiteral("40"));
    QTest::newRow("key removed") << QByteArray("[%General]\nOther=1\n") << qint64(5000) << QVariant(-1);
    QTest::newRow("empty file") << QByteArray() << qint64(5000) << QVariant(-1);
}

// The copy is read once, kept while the clock moves less than a second, read
// again once a second has passed and the file changed, and at once after
// reloadCachedSettings(). The file is never rewritten while it is read.
void TestAppConstants::cachedSettingFollowsTheFile()
{
    QFETCH(QByteArray, edited);
    QFETCH(qint64, stampShift);
    QFETCH(QVariant, expected);
    TestEnvironment env;
    const QString key = QStringLiteral("General/AutoRecordingRate");
    const qint64 stamp = QDateTime::currentMSecsSinceEpoch() - 60000;
    writeBehind(env.configFile(), "[%General]\nAutoRecordingRate=50\n", stamp);
    AppConstants::reloadCachedSettings();
    Clock::setFixed(QDateTime::fromMSecsSinceEpoch(stamp + 120000));
    QCOMPARE(AppConstants::cachedSetting(key, -1), QVariant(QStringLiteral("50")));

    writeBehind(env.configFile(), edited, stamp + stampShift);
    Clock::advance(999);
    QCOMPARE(AppConstants::cachedSetting(key, -1), QVariant(QStringLiteral("50")));
    Clock::advance(1);
    QCOMPARE(AppConstants::cachedSetting(key, -1), expected);

    // Unchanged file: the copy stays, whatever time passes.
    Clock::advance(3600000);
    QCOMPARE(AppConstants::cachedSetting(key, -1), expected);

    // SIGHUP: read at once.
    writeBehind(env.configFile(), "[%General]\nAutoRecordingRate=7\n", stamp + stampShift);
    QCOMPARE(AppConstants::cachedSetting(key, -1), expected);
    AppConstants::reloadCachedSettings();
    QCOMPARE(AppConstants::cachedSetting(key, -1), QVariant(QStringLiteral("7")));

    // The file gone: the default, once its absence is seen.
    QVERIFY(QFile::remove(env.configFile()));
    Clock::advance(1000);
    QCOMPARE(AppConstants::cachedSetting(key, -1), QVariant(-1));
    Clock::reset();
}

void TestAppConstants::asteriskConfigFilePath_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default directory") << "" << "extensions.conf" << "/etc/asterisk/extensions.conf";
    QTest::newRow("configured directory") << "[Paths]\nAsteriskConfigDirectory=/opt/pbx/etc\n"
                                          << "extensions.conf" << "/opt/pbx/etc/extensions.conf";
    QTest::newRow("absolute name unchanged") << "[Paths]\nAsteriskConfigDirectory=/opt/pbx/etc\n"
                                             << "/srv/musiconhold.conf" << "/srv/musiconhold.conf";
}

void TestAppConstants::asteriskConfigFilePath()
{
    QFETCH(QString, ini);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    TestEnvironment env;
    env.writeConfig(ini);
    QCOMPARE(AppConstants::asteriskConfigFilePath(fileName), expected);
}

void TestAppConstants::errorString_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Connecting";
    QTest::newRow("1") << 1 << "Server is not AMI";
    QTest::newRow("2") << 2 << "Asterisk connection refused";
    QTest::newRow("3") << 3 << "Couldn't get list of agents";
    QTest::newRow("4") << 4 << "Asterisk host closed";
    QTest::newRow("5") << 5 << "Database connection failed";
    QTest::newRow("6") << 6 << "Host not found";
    QTest::newRow("7") << 7 << "Socket access";
    QTest::newRow("8") << 8 << "Socket timeout";
    QTest::newRow("9") << 9 << "Network failure";
    QTest::newRow("10") << 10 << "Invalid user peer";
    QTest::newRow("11") << 11 << "Authentication with asterisk failed";
    QTest::newRow("12") << 12 << "Couldn't create tables";
    QTest::newRow("13") << 13 << "Couldn't add contact";
    QTest::newRow("14") << 14 << "Sql query Failed";
    QTest::newRow("15") << 15 << "Unknown";
    QTest::newRow("-1") << -1 << "Unknown";
}

void TestAppConstants::errorString()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(Error::errorString(static_cast<Error::ErrorType>(code)), text);
}

} // namespace tst_appconstants

KESTROVANE_TEST_GUILESS_MAIN(tst_appconstants::TestAppConstants)
#include "tst_appconstants.moc"
