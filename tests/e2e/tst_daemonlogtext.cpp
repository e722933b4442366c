
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QTest>

namespace tst_daemonlogtext {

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
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonLogText::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());

    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
}

void TestDaemonLogText::cleanupTestCase()
{
    m_run.reset();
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
    QVERIFY(!m_run->asterisk().command(QStringLiteral("play ") + notice.fileName()).isEmpty());

    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("User 'ann\\n[Mar 05 14:07:09.031] Kaboom!\\r\\x1b[2K' changed his "
                                                 "status to 'login'.")},
                                 startTimeout));
    QVERIFY(!m_run->daemon().log().contains(QStringLiteral("Kaboom!")));
    const QByteArray content = m_run->env().readLogFile(QStringLiteral("mainlog"));
    QVERIFY(!content.contains('\r'));
    QVERIFY(!content.contains('\x1b'));
}

} // namespace tst_daemonlogtext

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlogtext::TestDaemonLogText)
#include "tst_daemonlogtext.moc"
