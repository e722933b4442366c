#include "db/dbschema.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QTest>

// Outside text in the built daemon's main log: a value that carries a line
// break, or a control sequence, stays inside the line it was logged in.
using E2e::startTimeout;

class TestDaemonLogText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void userNameCannotForgeALine();

private:
    TestEnvironment* m_env = nullptr;
    TestDatabase m_db;
    SimAsteriskProcess* m_asterisk = nullptr;
    DaemonProcess* m_daemon = nullptr;
};

void TestDaemonLogText::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_env = new TestEnvironment;
    m_asterisk = new SimAsteriskProcess;
    QVERIFY(m_asterisk->start());
    m_env->writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection());
    m_daemon = new DaemonProcess(*m_env);
    QVERIFY(m_daemon->start());

    QStringList created;
    for (const QString& table : DbSchema::tableQueries(QStringLiteral("QPSQL")).keys())
        created << QStringLiteral("Creating the table '%1' in the database.").arg(table);
    QVERIFY(m_daemon->waitForBothConnections(created));
}

void TestDaemonLogText::cleanupTestCase()
{
    delete m_daemon;
    delete m_asterisk;
    delete m_env;
}

void TestDaemonLogText::userNameCannotForgeALine()
{
    // A session row written by a client, read when a client announces it.
    const QString forged = QStringLiteral("ann\n[Mar 05 14:07:09.031] Kaboom!\r\x1b[2K");
    {
        QSqlDatabase db = m_db.open(QStringLiteral("e2e-sessions-row"));
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action) "
                                     "VALUES (:username, 'from-internal', '100', now(), 'login')"));
        query.bindValue(QStringLiteral(":username"), forged);
        QVERIFY(query.exec());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-sessions-row"));

    QTemporaryFile notice;
    QVERIFY(notice.open());
    notice.write("Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\n"
                 "ExtensionName: UserList\nChangeName: sessions\n\n");
    notice.close();
    QVERIFY(!m_asterisk->command(QStringLiteral("play ") + notice.fileName()).isEmpty());

    QVERIFY(m_daemon->waitForLog({QStringLiteral("User 'ann\\n[Mar 05 14:07:09.031] Kaboom!\\r\\x1b[2K' changed his "
                                                 "status to 'login'.")},
                                 startTimeout));
    QVERIFY(!m_daemon->log().contains(QStringLiteral("Kaboom!")));
    const QByteArray content = m_env->readLogFile(QStringLiteral("mainlog"));
    QVERIFY(!content.contains('\r'));
    QVERIFY(!content.contains('\x1b'));
}

QTEST_GUILESS_MAIN(TestDaemonLogText)
#include "tst_daemonlogtext.moc"
