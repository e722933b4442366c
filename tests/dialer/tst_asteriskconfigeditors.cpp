#include "dialer/asteriskconfigfile.h"
#include "dialer/dialplan.h"
#include "dialer/mohconfigurationeditor.h"
#include "log/log.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace tst_asteriskconfigeditors {

namespace {

const QByteArray dialPlanIncludeLine = "#include /usr/share/kestrovane/extensions_kestrovane.conf";
const QByteArray mohIncludeLine = "#include musiconhold_kestrovane.conf";
const QString mohDirectory = QStringLiteral("/usr/share/kestrovane/moh");

} // namespace

// The editors against a configuration folder of their own, with a stand-in
// `asterisk` first on PATH that appends each of its arguments, one a line, to
// a file: every reload the editors start is a line pair there.
class TestAsteriskConfigEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialPlanInclude_data();
    void dialPlanInclude();
    void mohEditor_data();
    void mohEditor();
    void firstCheckOfTwoEditorsAppendsOnce();
    void changesWithinTheDebounceGiveOneCheck();
    void unwritableOwnFileIsLoggedAndNotReloaded();
    void missingDialPlanIsLoggedAndNotCreated();
    void failedAppendIsLoggedAndNotReloaded();
    void reloadProgram_data();
    void reloadProgram();
    void reloadCommandByVersion_data();
    void reloadCommandByVersion();
    void refusedReloadIsLogged_data();
    void refusedReloadIsLogged();

private:
    QString configPath(const QString& name) const { return QDir(m_config->path()).filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const;
    QByteArray readFile(const QString& name) const;
    QStringList reloads() const;
    // Waits until every reload process the editor started has ended.
    static void waitForReloads(const QObject& editor);
    QString mainLog() const { return QString::fromUtf8(m_environment->readLogFile(QStringLiteral("mainlog"))); }
    void writeSettings(const QString& program = QString()) const;

    std::unique_ptr<TestEnvironment> m_environment;
    QTemporaryDir m_bin;
    std::unique_ptr<QTemporaryDir> m_config;
};

void TestAsteriskConfigEditors::initTestCase()
{
    m_environment = std::make_unique<TestEnvironment>();
    QVERIFY(m_bin.isValid());
    const QString script = m_bin.filePath(QStringLiteral("asterisk"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$KESTROVANE_RELOADS\"; done\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    qputenv("PATH", m_bin.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    AsteriskConfigFile::setCheckDelay(300);
}

void TestAsteriskConfigEditors::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("KESTROVANE_RELOADS", configPath(QStringLiteral("reloads.txt")).toLocal8Bit());
    writeSettings();
}

void TestAsteriskConfigEditors::cleanup()
{
    m_config.reset();
}

void TestAsteriskConfigEditors::writeSettings(const QString& program) const
{
    QString ini = QStringLiteral("[Paths]\nAsteriskConfigDirectory=%1\n").arg(m_config->path());
    if (!program.isEmpty())
        ini += QStringLiteral("AsteriskProgram=%1\n").arg(program);
    m_environment->writeConfig(ini);
}

void TestAsteriskConfigEditors::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(configPath(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray TestAsteriskConfigEditors::readFile(const QString& name) const
{
    QFile file(configPath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestAsteriskConfigEditors::reloads() const
{
    const QStringList lines = QString::fromUtf8(readFile(QStringLiteral("reloads.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList commands;
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        if (lines.at(i) == QLatin1String("-rx"))
            commands << lines.at(i + 1);
    }
    return commands;
}

void TestAsteriskConfigEditors::waitForReloads(const QObject& editor)
{
    QTRY_VERIFY_WITH_TIMEOUT(editor.findChildren<QProcess*>().isEmpty(), 20000);
}

void TestAsteriskConfigEditors::dialPlanInclude_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("appended");

    QTest::newRow("missing") << QByteArray("[general]\nstatic=yes\n") << true;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("present") << QByteArray("[general]\n" + dialPlanIncludeLine + "\n") << false;
    QTest::newRow("present without final line feed") << QByteArray("[general]\n" + dialPlanIncludeLine) << false;
    QTest::newRow("present with carriage returns") << QByteArray("[general]\r\n" + dialPlanIncludeLine + "\r\n") << false;
    QTest::newRow("leading blank") << QByteArray("[general]\n " + dialPlanIncludeLine + "\n") << true;
    QTest::newRow("trailing blank") << QByteArray("[general]\n" + dialPlanIncludeLine + " \n") << true;
    QTest::newRow("commented out") << QByteArray("[general]\n;" + dialPlanIncludeLine + "\n") << true;
    QTest::newRow("other case") << QByteArray("#INCLUDE /usr/share/kestrovane/extensions_kestrovane.conf\n") << true;
}

void TestAsteriskConfigEditors::dialPlanInclude()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, appended);
    writeFile(QStringLiteral("extensions.conf"), before);

    DialPlan editor;
    editor.setAsteriskVersion(11, 25);
    QCOMPARE(editor.setInclude(), appended);
    const QByteArray expected = appended ? before + "\n\n" + dialPlanIncludeLine : before;
    QCOMPARE(readFile(QStringLiteral("extensions.conf")), expected);
    waitForReloads(editor);
    QCOMPARE(reloads(), appended ? QStringList{QStringLiteral("dialplan reload")} : QStringList());
    if (appended)
        QTRY_VERIFY(mainLog().contains(QStringLiteral("An include for extensions_kestrovane.conf has been added to extensions.conf.")));

    // A second check finds the line and changes nothing.
    QVERIFY(!editor.setInclude());
    QCOMPARE(readFile(QStringLiteral("extensions.conf")), expected);
    waitForReloads(editor);
    QCOMPARE(reloads().size(), appended ? 1 : 0);
}

void TestAsteriskConfigEditors::mohEditor_data()
{
    QTest::addColumn<QByteArray>("mohBefore");    // empty: no musiconhold.conf
    QTest::addColumn<QByteArray>("ownBefore");    // empty: no musiconhold_kestrovane.conf
    QTest::addColumn<bool>("includeAppended");
    QTest::addColumn<bool>("changed");

    const QByteArray withInclude = "[default]\nmode=files\n" + mohIncludeLine + "\n";
    const QByteArray ownRight = "[none]\nmode=files\ndirectory=/usr/share/kestrovane/moh\n";
    QTest::newRow("own file created") << withInclude << QByteArray() << false << true;
    QTest::newRow("all in place") << withInclude << ownRight << false << false;
    QTest::newRow("trailing slash rewritten")
        << withInclude << QByteArray("[none]\nmode=files\ndirectory=/usr/share/kestrovane/moh/\n") << false << true;
    QTest::newRow("other mode rewritten")
        << withInclude << QByteArray("[none]\nmode=custom\ndirectory=/usr/share/kestrovane/moh\n") << false << true;
    QTest::newRow("include appended") << QByteArray("[default]\nmode=files\n") << ownRight << true << true;
    QTest::newRow("other sections kept")
        << withInclude << QByteArray("[jazz]\nmode=files\ndirectory=/srv/jazz\n") << false << true;
    QTest::newRow("musiconhold.conf missing") << QByteArray() << QByteArray() << false << true;
}

void TestAsteriskConfigEditors::mohEditor()
{
    QFETCH(QByteArray, mohBefore);
    QFETCH(QByteArray, ownBefore);
    QFETCH(bool, includeAppended);
    QFETCH(bool, changed);
    if (!mohBefore.isEmpty())
        writeFile(QStringLiteral("musiconhold.conf"), mohBefore);
    if (!ownBefore.isEmpty())
        writeFile(QStringLiteral("musiconhold_kestrovane.conf"), ownBefore);

    MohConfigurationEditor editor;
    QCOMPARE(editor.setNoneMusic(), changed);
    if (!mohBefore.isEmpty())
        QCOMPARE(readFile(QStringLiteral("musiconhold.conf")), includeAppended ? mohBefore + "\n\n" + mohIncludeLine : mohBefore);
    else
        QTRY_VERIFY(mainLog().contains(QStringLiteral("Couldn't open %1 for read.").arg(configPath(QStringLiteral("musiconhold.conf")))));
    if (!changed)
        QCOMPARE(readFile(QStringLiteral("musiconhold_kestrovane.conf")), ownBefore);

    QSettings own(configPath(QStringLiteral("musiconhold_kestrovane.conf")), QSettings::IniFormat);
    QCOMPARE(own.value(QStringLiteral("none/mode")).toString(), QStringLiteral("files"));
    QCOMPARE(own.value(QStringLiteral("none/directory")).toString(), mohDirectory);
    if (ownBefore.startsWith("[jazz]"))
        QCOMPARE(own.value(QStringLiteral("jazz/directory")).toString(), QStringLiteral("/srv/jazz"));

    waitForReloads(editor);
    QCOMPARE(reloads(), changed ? QStringList{QStringLiteral("moh reload")} : QStringList());
    QVERIFY(!editor.setNoneMusic());
    waitForReloads(editor);
    QCOMPARE(reloads().size(), changed ? 1 : 0);
}

void TestAsteriskConfigEditors::firstCheckOfTwoEditorsAppendsOnce()
{
    const QByteArray dialPlanBefore = "[general]\n";
    const QByteArray mohBefore = "[default]\nmode=files\n";
    writeFile(QStringLiteral("extensions.conf"), dialPlanBefore);
    writeFile(QStringLiteral("musiconhold.conf"), mohBefore);

    QObject owner;
    const QList<DialPlan*> dialPlans{new DialPlan(&owner), new DialPlan(&owner)};
    new MohConfigurationEditor(&owner);
    new MohConfigurationEditor(&owner);
    // Nothing is checked before the event loop turns.
    QCOMPARE(readFile(QStringLiteral("extensions.conf")), dialPlanBefore);

    QTRY_COMPARE(readFile(QStringLiteral("extensions.conf")), dialPlanBefore + "\n\n" + dialPlanIncludeLine);
    QTRY_COMPARE(readFile(QStringLiteral("musiconhold.conf")), mohBefore + "\n\n" + mohIncludeLine);
    waitForReloads(owner);
    // The first checks come before the login tells the Asterisk version: the
    // dialplan's reload waits for it.
    QCOMPARE(reloads(), QStringList{QStringLiteral("moh reload")});
    for (DialPlan* dialPlan : dialPlans)
        dialPlan->setAsteriskVersion(11, 25);
    waitForReloads(owner);
    QCOMPARE(reloads(), (QStringList{QStringLiteral("moh reload"), QStringLiteral("dialplan reload")}));
    // A later login reloads nothing more.
    for (DialPlan* dialPlan : dialPlans)
        dialPlan->setAsteriskVersion(11, 25);
    waitForReloads(owner);
    QCOMPARE(reloads().size(), 2);
}

void TestAsteriskConfigEditors::changesWithinTheDebounceGiveOneCheck()
{
    const QByteArray before = "[general]\n";
    writeFile(QStringLiteral("extensions.conf"), before);
    DialPlan editor;
    editor.setAsteriskVersion(1, 4);
    // The first check appends the line; from then on the file is watched.
    QTRY_COMPARE(readFile(QStringLiteral("extensions.conf")), before + "\n\n" + dialPlanIncludeLine);
    waitForReloads(editor);
    QCOMPARE(reloads().size(), 1);

    // Another program drops the line, in three writes in a row.
    for (int i = 0; i < 3; ++i) {
        writeFile(QStringLiteral("extensions.conf"), before + QByteArray::number(i));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(readFile(QStringLiteral("extensions.conf")), before + "2\n\n" + dialPlanIncludeLine, 20000);
    waitForReloads(editor);
    QCOMPARE(reloads(), (QStringList{QStringLiteral("extensions reload"), QStringLiteral("extensions reload")}));
}

void TestAsteriskConfigEditors::unwritableOwnFileIsLoggedAndNotReloaded()
{
    writeFile(QStringLiteral("musiconhold.conf"), "[default]\n" + mohIncludeLine + "\n");
    // A folder where the own file should be: the settings library cannot replace it.
    QVERIFY(QDir(m_config->path()).mkdir(QStringLiteral("musiconhold_kestrovane.conf")));

    MohConfigurationEditor editor;
    QVERIFY(!editor.setNoneMusic());
    QTRY_VERIFY(mainLog().contains(
        QStringLiteral("Couldn't write %1.").arg(configPath(QStringLiteral("musiconhold_kestrovane.conf")))));
    waitForReloads(editor);
    QCOMPARE(reloads(), QStringList());
}

void TestAsteriskConfigEditors::missingDialPlanIsLoggedAndNotCreated()
{
    DialPlan editor;
    QVERIFY(!editor.setInclude());
    QTRY_VERIFY(mainLog().contains(
        QStringLiteral("Couldn't open %1 for read.").arg(configPath(QStringLiteral("extensions.conf")))));
    QVERIFY(!QFile::exists(configPath(QStringLiteral("extensions.conf"))));
    waitForReloads(editor);
    QCOMPARE(reloads(), QStringList());
}

void TestAsteriskConfigEditors::failedAppendIsLoggedAndNotReloaded()
{
    // Readable and without the include, but refusing every write, even
    // root's (these tests run as root, who passes permission bits): the
    // kernel's version file has no write operation.
    if (!QFile::exists(QStringLiteral("/proc/version")))
        QSKIP("no /proc/version");
    QVERIFY(QFile::link(QStringLiteral("/proc/version"), configPath(QStringLiteral("extensions.conf"))));

    const qsizetype mark = mainLog().size();
    DialPlan editor;
    QVERIFY(!editor.setInclude());
    QTRY_VERIFY(mainLog().mid(mark).contains(
        QStringLiteral("Couldn't open %1 for write.").arg(configPath(QStringLiteral("extensions.conf")))));
    QVERIFY(!mainLog().mid(mark).contains(QStringLiteral("has been added to extensions.conf")));
    waitForReloads(editor);
    QCOMPARE(reloads(), QStringList());
}

void TestAsteriskConfigEditors::reloadProgram_data()
{
    QTest::addColumn<QString>("script");     // empty: the program does not exist
    QTest::addColumn<QString>("expectedLog"); // %1: the program

    QTest::newRow("absolute path")
        << QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$KESTROVANE_RELOADS\"; done\n")
        << QString();
    QTest::newRow("exits 1") << QStringLiteral("#!/bin/sh\nexit 1\n")
                             << QStringLiteral("Couldn't run %1 extensions reload: exit status 1");
    QTest::newRow("missing") << QString() << QStringLiteral("Couldn't run %1 extensions reload: ");
}

void TestAsteriskConfigEditors::reloadProgram()
{
    QFETCH(QString, script);
    QFETCH(QString, expectedLog);
    const QString program = configPath(QStringLiteral("bin/other-asterisk"));
    QVERIFY(QDir(m_config->path()).mkdir(QStringLiteral("bin")));
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    writeSettings(program);
    writeFile(QStringLiteral("extensions.conf"), "[general]\n");

    DialPlan editor;
    editor.setAsteriskVersion(1, 4);
    QVERIFY(editor.setInclude());
    waitForReloads(editor);
    if (expectedLog.isEmpty()) {
        QCOMPARE(reloads(), QStringList{QStringLiteral("extensions reload")});
    } else {
        QCOMPARE(reloads(), QStringList());
        QTRY_VERIFY(mainLog().contains(expectedLog.arg(program)));
    }
}

void TestAsteriskConfigEditors::reloadCommandByVersion_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("command"); // null: the reload waits for the version

    QTest::newRow("1.2") << 1 << 2 << QStringLiteral("extensions reload");
    QTest::newRow("1.4") << 1 << 4 << QStringLiteral("extensions reload");
    QTest::newRow("1.6") << 1 << 6 << QStringLiteral("dialplan reload");
    QTest::newRow("1.8") << 1 << 8 << QStringLiteral("dialplan reload");
    QTest::newRow("11.25") << 11 << 25 << QStringLiteral("dialplan reload");
    QTest::newRow("13.0") << 13 << 0 << QStringLiteral("dialplan reload");
    QTest::newRow("unknown") << 0 << 0 << QString();
}

void TestAsteriskConfigEditors::reloadCommandByVersion()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, command);
    QCOMPARE(DialPlan::reloadCommand(major, minor), command);

    writeFile(QStringLiteral("extensions.conf"), "[general]\n");
    DialPlan editor;
    editor.setAsteriskVersion(major, minor);
    QVERIFY(editor.setInclude());
    QCOMPARE(editor.isReloadPending(), command.isNull());
    waitForReloads(editor);
    QCOMPARE(reloads(), command.isNull() ? QStringList() : QStringList{command});
}

void TestAsteriskConfigEditors::refusedReloadIsLogged_data()
{
    QTest::addColumn<QByteArray>("answer");   // what the console prints, status 0
    QTest::addColumn<QString>("expectedLog"); // %1: the program; empty: nothing logged

    QTest::newRow("unknown command")
        << QByteArray("No such command 'dialplan reload' (type 'core show help dialplan reload' for other possible "
                      "commands)")
        << QStringLiteral("Couldn't run %1 dialplan reload: Asterisk answered 'No such command 'dialplan reload' "
                          "(type 'core show help dialplan reload' for other possible commands)'");
    QTest::newRow("console unreachable")
        << QByteArray("Unable to connect to remote asterisk (does /var/run/asterisk/asterisk.ctl exist?)")
        << QStringLiteral("Couldn't run %1 dialplan reload: Asterisk answered 'Unable to connect to remote "
                          "asterisk (does /var/run/asterisk/asterisk.ctl exist?)'");
    QTest::newRow("failed after a banner")
        << QByteArray("Asterisk 11.25.3, Copyright (C) 1999 - 2013 Digium, Inc. and others.\r\n"
                      "Command 'dialplan reload' failed.")
        << QStringLiteral("Couldn't run %1 dialplan reload: Asterisk answered 'Command 'dialplan reload' failed.'");
    QTest::newRow("reloaded") << QByteArray("Dialplan reloaded.") << QString();
    QTest::newRow("silent") << QByteArray() << QString();
    QTest::newRow("mentioned inside a line")
        << QByteArray("Reloading: No such command was needed") << QString();
}

void TestAsteriskConfigEditors::refusedReloadIsLogged()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expectedLog);
    const QString program = configPath(QStringLiteral("bin/asterisk"));
    QVERIFY(QDir(m_config->path()).mkdir(QStringLiteral("bin")));
    writeFile(QStringLiteral("answer.txt"), answer);
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\ncat '%1'\nexit 0\n").arg(configPath(QStringLiteral("answer.txt"))).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    writeSettings(program);
    writeFile(QStringLiteral("extensions.conf"), "[general]\n");

    const qsizetype mark = mainLog().size();
    DialPlan editor;
    editor.setAsteriskVersion(11, 25);
    QVERIFY(editor.setInclude());
    waitForReloads(editor);
    // Lines reach the file in their order: once this one is in, whatever the
    // ended reload logged is in before it.
    const QString marker = QStringLiteral("reload checked: %1").arg(QLatin1String(QTest::currentDataTag()));
    Log::append(marker, Log::MainLog);
    QTRY_VERIFY(mainLog().mid(mark).contains(marker));
    const QString logged = mainLog().mid(mark);
    if (expectedLog.isEmpty())
        QVERIFY2(!logged.contains(QStringLiteral("Couldn't run")), qPrintable(logged));
    else
        QVERIFY2(logged.contains(expectedLog.arg(program)), qPrintable(logged));
}

} // namespace tst_asteriskconfigeditors

KESTROVANE_TEST_GUILESS_MAIN(tst_asteriskconfigeditors::TestAsteriskConfigEditors)
#include "tst_asteriskconfigeditors.moc"
