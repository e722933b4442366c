#include "testdbthread.h"

#include "db/dbaction.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "support/db/testdatabase.h"

#include <QAtomicInt>
#include <QSharedPointer>
#include <QSignalSpy>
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
