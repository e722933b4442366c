#include "testdbthread.h"

#include "db/dbaction.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "db/pgconnection.h"
#include "support/db/testdatabase.h"

#include <QAtomicInt>
#include <QHash>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>

namespace {
class FunctionDbAction : public DbAction
{
public:
    FunctionDbAction(std::function<void()> work, QSharedPointer<QAtomicInt> done)
        : m_work(std::move(work))
        , m_done(std::move(done))
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        m_work();
        m_done->storeRelease(1);
    }

private:
    std::function<void()> m_work;
    QSharedPointer<QAtomicInt> m_done;
};
}

TestDbThread::TestDbThread(const TestDatabase& db)
    : m_db(db)
{
}

TestDbThread::~TestDbThread()
{
    stop();
}

bool TestDbThread::start()
{
    DbThread* thread = DbThread::instance();
    if (!thread) {
        qWarning("TestDbThread: no database thread registered (a DatabaseThreads fixture makes one)");
        return false;
    }
    if (!thread->watchdog()->isRunning())
        thread->watchdog()->start();
    if (!thread->wait(timeoutMSecs))
        return false;
    thread->setConnectionData(m_db.userName(), QString(), m_db.name(), m_db.host(), m_db.port());
    QSignalSpy connectedSpy(thread, &DbThread::connected);
    QSignalSpy errorSpy(thread, &DbThread::error);
    thread->start();
    return QTest::qWaitFor([&] { return !connectedSpy.isEmpty() || !errorSpy.isEmpty(); }, timeoutMSecs)
        && errorSpy.isEmpty();
}

bool TestDbThread::stop()
{
    DbThread* thread = DbThread::instance();
    if (!thread || !thread->isRunning())
        return true;
    QSignalSpy finishedSpy(thread, &DbThread::finished);
    thread->quit();
    return QTest::qWaitFor([&] { return !finishedSpy.isEmpty(); }, timeoutMSecs) && thread->wait(timeoutMSecs);
}

bool TestDbThread::run(const std::function<void()>& work)
{
    DbThread* thread = DbThread::instance();
    if (!thread)
        return false;
    auto done = QSharedPointer<QAtomicInt>::create(0);
    thread->postAction(new FunctionDbAction(work, done));
    return QTest::qWaitFor([&] { return done->loadAcquire() == 1; }, timeoutMSecs);
}

QPair<bool, int> watchdogState()
{
    KeepAliveThread* watchdog = KeepAliveThread::instance();
    QPair<bool, int> state;
    QMetaObject::invokeMethod(
        watchdog, [&] { state = {watchdog->isArmed(), watchdog->armedInterval()}; }, Qt::BlockingQueuedConnection);
    return state;
}

QList<QVariantList> selectRows(const TestDatabase& db, const QString& sql)
{
    const QString connectionName = QStringLiteral("kestrovane-select-") + QUuid::createUuid().toString(QUuid::Id128);
    QList<QVariantList> rows;
    {
        QSqlDatabase connection = db.open(connectionName);
        QSqlQuery query(connection);
        if (connection.isOpen() && query.exec(sql)) {
            while (query.next()) {
                QVariantList row;
                for (int column = 0; column < query.record().count(); ++column)
                    row.append(query.value(column));
                rows.append(row);
            }
        }
    }
    QSqlDatabase::removeDatabase(connectionName);
    return rows;
}

QVariant selectValue(const TestDatabase& db, const QString& sql)
{
    const QList<QVariantList> rows = selectRows(db, sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

DbPoll::DbPoll(const TestDatabase& db)
    : m_db(db)
    , m_connectionName(QStringLiteral("kestrovane-poll-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

DbPoll& DbPoll::of(const TestDatabase& db)
{
    // Keyed by name: a test's TestDatabase objects come and go, their
    // databases keep their names for the test.
    static QHash<QString, DbPoll*> polls;
    DbPoll*& poll = polls[db.name()];
    if (!poll || &poll->m_db != &db) {
        if (poll)
            QSqlDatabase::removeDatabase(poll->m_connectionName);
        delete poll;
        poll = new DbPoll(db);
    }
    return *poll;
}

QList<QVariantList> DbPoll::rows(const QString& sql)
{
    QList<QVariantList> rows;
    QSqlDatabase connection = QSqlDatabase::contains(m_connectionName)
                                  ? QSqlDatabase::database(m_connectionName, false)
                                  : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!PgConnection::isAlive(connection)) {
        connection.close();
        connection.setHostName(m_db.host());
        connection.setPort(m_db.port());
        connection.setUserName(m_db.userName());
        connection.setDatabaseName(m_db.name());
        connection.setConnectOptions(QStringLiteral("connect_timeout=10"));
        if (!connection.open()) {
            m_lastError = connection.lastError().text();
            return rows;
        }
    }
    QSqlQuery query(connection);
    if (!query.exec(sql)) {
        m_lastError = query.lastError().text();
        return rows;
    }
    while (query.next()) {
        QVariantList row;
        for (int column = 0; column < query.record().count(); ++column)
            row.append(query.value(column));
        rows.append(row);
    }
    return rows;
}

QVariant DbPoll::value(const QString& sql)
{
    const QList<QVariantList> found = rows(sql);
    return found.isEmpty() || found.first().isEmpty() ? QVariant() : found.first().first();
}
