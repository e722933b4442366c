#include "webservicefixture.h"

#include "base/appconstants.h"
#include "db/dbschema.h"
#include "log/log.h"
#include "web/webserver.h"
#include "web/webservicethread.h"
#include "web/webtelephony.h"
#include "users/userlist.h"
#include "support/db/sidetables.h"
#include "support/db/testdbthread.h"
#include "support/web/testwebservices.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

WebServiceFixture::WebServiceFixture()
{
    WebTelephony::install(&m_telephony);
    WebServer::setTreeHook(&TestWebServices::addTo);
    // Only the loads a test asks for.
    m_users.list()->setReloadInterval(24 * 3600 * 1000);
}

WebServiceFixture::~WebServiceFixture()
{
    stop();
    m_runner.reset();
    WebServer::setTreeHook(nullptr);
    WebTelephony::install(nullptr);
}

bool WebServiceFixture::start(const QString& webServiceSettings, const QString& databaseSettings)
{
    m_env.writeConfig(QStringLiteral("[Paths]\nWebServiceLogFile=%1webservicelog\n\n"
                                     "[WebService]\nWebServicePort=0\nWebServiceAddress=127.0.0.1\n%2\n%3%4")
                          .arg(m_env.logDirectory(), webServiceSettings, m_db.configSection(), databaseSettings));
    // Made here in the main thread, as the daemon makes it at start-up.
    AppConstants::settings();
    {
        const QString name = QStringLiteral("web-fixture-schema");
        {
            QSqlDatabase db = m_db.open(name);
            if (!db.isOpen() || !DbSchema::createMissingTables(db))
                return false;
        }
        QSqlDatabase::removeDatabase(name);
    }
    // The call-centre tables the daemon does not create, and the table the
    // test-only services read.
    if (!createSideTables(m_db) || !m_db.exec(QStringLiteral("CREATE TABLE web_test_locked (id integer)")))
        return false;

    m_runner = std::make_unique<TestDbThread>(m_db);
    if (!m_runner->start())
        return false;
    return startServer();
}

bool WebServiceFixture::restartServer()
{
    return stop() && startServer();
}

bool WebServiceFixture::startServer()
{
    m_thread = new WebServiceThread;
    m_thread->start();
    QDeadlineTimer deadline(30000);
    while (m_thread->port() == 0 && m_thread->isRunning() && !deadline.hasExpired())
        QThread::msleep(5);
    m_port = m_thread->port();
    return m_port != 0;
}

bool WebServiceFixture::stop()
{
    if (!m_thread)
        return true;
    m_thread->stop();
    const bool ended = m_thread->wait(60000);
    if (ended)
        delete m_thread;
    m_thread = nullptr;
    m_port = 0;
    return ended;
}

bool WebServiceFixture::loadUsers(const QList<TestUserRow>& rows)
{
    const QString name = QStringLiteral("web-fixture-users");
    bool written = true;
    {
        QSqlDatabase db = m_db.open(name);
        for (const TestUserRow& row : rows) {
            QSqlQuery user(db);
            user.prepare(
                QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES (:username, :password)"));
            user.bindValue(QStringLiteral(":username"), row.userName);
            user.bindValue(QStringLiteral(":password"), row.password);
            written = written && user.exec();
            if (row.loginStatus.isNull())
                continue;
            QSqlQuery status(db);
            status.prepare(QStringLiteral("INSERT INTO mv_user_status (username, context, extension, userstatus, "
                                          "loginstatus) VALUES (:username, :context, :extension, :userstatus, "
                                          ":loginstatus)"));
            status.bindValue(QStringLiteral(":username"), row.userName);
            status.bindValue(QStringLiteral(":context"), row.context);
            status.bindValue(QStringLiteral(":extension"), row.extension);
            status.bindValue(QStringLiteral(":userstatus"), row.userStatus);
            status.bindValue(QStringLiteral(":loginstatus"), row.loginStatus);
            written = written && status.exec();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return written && reloadUsers();
}

bool WebServiceFixture::reloadUsers()
{
    QSignalSpy updated(m_users.list(), &UserList::userListUpdated);
    m_users.list()->retrieveUserList();
    return updated.wait(30000);
}

QStringList WebServiceFixture::webLog() const
{
    return webLogOf(m_env);
}

// The lines of the log file `fileName` of `env` without their time stamps.
static QStringList fixtureLogLines(const TestEnvironment& env, const QString& fileName)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(env.readLogFile(fileName)).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const qsizetype end = line.indexOf(QLatin1String("] "));
        lines << (line.startsWith(QLatin1Char('[')) && end > 0 ? line.mid(end + 2) : line);
    }
    return lines;
}

QStringList WebServiceFixture::webLogOf(const TestEnvironment& env)
{
    return fixtureLogLines(env, QStringLiteral("webservicelog"));
}

QStringList WebServiceFixture::mainLog() const
{
    return fixtureLogLines(m_env, QStringLiteral("mainlog"));
}

qsizetype WebServiceFixture::markWebLog(const TestEnvironment& env)
{
    static QAtomicInt marks;
    const QString mark = QStringLiteral("test mark %1").arg(marks.fetchAndAddRelaxed(1) + 1);
    Log::append(mark, Log::WebServiceLog);
    qsizetype at = -1;
    // A mark that never reaches the file is -1, which the callers check.
    if (!QTest::qWaitFor([&] { return (at = webLogOf(env).indexOf(mark)) >= 0; }, 30000))
        return -1;
    return at + 1;
}

QStringList WebServiceFixture::webLogSince(qsizetype mark) const
{
    const qsizetype end = markWebLog(m_env);
    return webLog().mid(mark, end - 1 - mark);
}

qsizetype WebServiceFixture::waitForWebLog(const QString& line, qsizetype from, int timeout) const
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        const QStringList lines = webLog();
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (lines.at(i) == line)
                return i;
        }
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(10);
    }
}

int WebServiceFixture::webSessions() const
{
    // Client sessions only: an autovacuum worker on the database is none of
    // the server's. Counted on one kept session: a session opened for each
    // count would still be listed by the next one while its server process
    // ends, more so on a loaded machine.
    const QVariant count = DbPoll::of(m_db).value(
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid() AND backend_type = 'client backend'"));
    return count.isValid() ? count.toInt() : -1;
}

QSet<int> WebServiceFixture::webSessionPids() const
{
    QSet<int> pids;
    const QList<QVariantList> rows = DbPoll::of(m_db).rows(
        QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid() AND backend_type = 'client backend'"));
    for (const QVariantList& row : rows)
        pids.insert(row.constFirst().toInt());
    return pids;
}

int WebServiceFixture::newWebSessions(const QSet<int>& before) const
{
    return int(webSessionPids().subtract(before).size());
}
