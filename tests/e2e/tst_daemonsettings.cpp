#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace tst_daemonsettings {

// Settings read on a hot path in the built daemon (General/AutoRecordingRate,
// read at every answered call) are kept in memory: an edit of the file is
// seen at once after SIGHUP, and without one once the file's change is
// noticed (the daemon looks at the file at most once a second).
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void editSeenAfterSighup();
    void editSeenWithoutSighup();

private:
    // Plays one answered call and returns the rate the daemon logged for it.
    QString answeredCallRate();
    // Writes the configuration with `rate`, stamped later than before.
    void writeRate(const QString& rate);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QString m_baseConfig;
};

void TestDaemonSettings::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=100\n")));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QFile config(m_run->env().configFile());
    QVERIFY(config.open(QIODevice::ReadOnly));
    m_baseConfig = QString::fromUtf8(config.readAll());
    QVERIFY(m_baseConfig.contains(QLatin1String("AutoRecordingRate=100\n")));
    QCOMPARE(answeredCallRate(), QStringLiteral("100"));
}

void TestDaemonSettings::cleanupTestCase()
{
    m_run.reset();
}

QString TestDaemonSettings::answeredCallRate()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    const qsizetype from = m_run->daemon().seen();
    if (m_run->asterisk().command(QStringLiteral("play ") + script)
        != QStringLiteral("played %1 to 1 connection(s)").arg(script))
        return QString();
    // The call's answer logs the rate; its hang-up ends the call before the
    // next one starts with the same ids.
    static const QRegularExpression rateLine(
        QStringLiteral("^Auto Recording: Desired rate (\\d+), real rate \\d+\\.$"));
    QString rate;
    const bool answered = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_run->daemon().log().mid(from);
            for (const QString& line : lines) {
                const QRegularExpressionMatch match = rateLine.match(line);
                if (match.hasMatch())
                    rate = match.captured(1);
            }
            return !rate.isEmpty();
        },
        stepTimeout);
    if (!answered)
        return QString();
    const qsizetype end = m_run->daemon().waitForLogFrom(
        {QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}, from, stepTimeout);
    if (end < 0)
        return QString();
    m_run->daemon().setSeen(qMax(end, m_run->daemon().log().size()));
    return rate;
}

void TestDaemonSettings::writeRate(const QString& rate)
{
    const QString path = m_run->env().configFile();
    const QDateTime stamp = QFileInfo(path).lastModified();
    QString text = m_baseConfig;
    text.replace(QLatin1String("AutoRecordingRate=100\n"), QStringLiteral("AutoRecordingRate=%1\n").arg(rate));
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(config.write(text.toUtf8()) == text.toUtf8().size());
    config.flush();
    QVERIFY(config.setFileTime(stamp.addSecs(10), QFileDevice::FileModificationTime));
}

// The call just before the edit had the daemon look at the file; the call
// after SIGHUP, which follows at once, sees the edit.
void TestDaemonSettings::editSeenAfterSighup()
{
    QCOMPARE(answeredCallRate(), QStringLiteral("100"));
    writeRate(QStringLiteral("50"));
    m_run->daemon().signal(SIGHUP);
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Reloading config file")}));
    QCOMPARE(answeredCallRate(), QStringLiteral("50"));
}

// A changed file is read again without a signal, within a second: calls
// follow one another until one shows the new rate (the ones before it, the
// old).
void TestDaemonSettings::editSeenWithoutSighup()
{
    writeRate(QStringLiteral("30"));
    QString rate;
    for (int call = 0; call < 50 && rate != QLatin1String("30"); ++call) {
        rate = answeredCallRate();
        QVERIFY2(rate == QLatin1String("50") || rate == QLatin1String("30"), qPrintable(rate));
    }
    QCOMPARE(rate, QStringLiteral("30"));
}

} // namespace tst_daemonsettings

KESTROVANE_TEST_MAIN(tst_daemonsettings::TestDaemonSettings)
#include "tst_daemonsettings.moc"
