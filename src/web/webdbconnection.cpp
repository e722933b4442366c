#include "webdbconnection.h"

#include "base/clock.h"
#include "db/dbstatementcache.h"
#include "db/pgconnection.h"

#include <QLoggingCategory>
#include <QReadWriteLock>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(webDbCategory, "kestrovane.web.db")

namespace {

QReadWriteLock webDbSettingsLock;
DbConnectionData webDbSettings;
std::atomic<int> webStatementTimeout{25000};
constexpr int webConnectTimeoutSecs = 10;

// The thread's connection; removed with the thread's storage when the thread
// ends, in that thread, before QThread::wait() returns for it.
struct WorkerConnection
{
    QString name;
    QString lastError;
    std::unique_ptr<DbStatementCache> statements;

    ~WorkerConnection() { close(); }

    void close()
    {
        if (name.isEmpty())
            return;
        statements.reset();
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
    }
};

QThreadStorage<WorkerConnection*> workerConnections;

WorkerConnection& workerConnectionOfThread()
{
    if (!workerConnections.hasLocalData())
        workerConnections.setLocalData(new WorkerConnection);
    return *workerConnections.localData();
}

} // namespace

namespace WebDbConnection {

void setConnectionData(const DbConnectionData& data)
{
    QWriteLocker locker(&webDbSettingsLock);
    webDbSettings = data;
}

DbConnectionData connectionData()
{
    QReadLocker locker(&webDbSettingsLock);
    return webDbSettings;
}

void setStatementTimeout(int msecs)
{
    webStatementTimeout = msecs;
}

int statementTimeout()
{
    return webStatementTimeout;
}

bool open(const QString& className)
{
    WorkerConnection& connection = workerConnectionOfThread();
    if (!connection.name.isEmpty()) {
        if (PgConnection::isAlive(QSqlDatabase::database(connection.name, false)))
            return true;
        connection.close();
    }
    // The date format has no field "Y": the four letters stand as written.
    connection.name = className + QString::number(quintptr(QThread::currentThreadId()))
                      + Clock::currentDateTime().toString(QStringLiteral("YYYYMMddhhmmsszzz"));
    const DbConnectionData data = connectionData();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection.name);
    db.setHostName(data.hostName);
    db.setPort(data.port);
    db.setDatabaseName(data.databaseName);
    db.setUserName(data.userName);
    db.setPassword(data.password);
    db.setConnectOptions(PgConnection::connectOptions(webConnectTimeoutSecs));
    if (!db.open()) {
        connection.lastError = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection.name);
        connection.name.clear();
        return false;
    }
    QSqlQuery timeout(db);
    if (!timeout.exec(QStringLiteral("SET statement_timeout = %1").arg(statementTimeout())))
        qCWarning(webDbCategory) << "statement_timeout not set:" << timeout.lastError().text();
    timeout.finish();
    connection.statements = std::make_unique<DbStatementCache>(connection.name);
    connection.lastError.clear();
    return true;
}

QSqlDatabase database()
{
    const QString name = connectionName();
    return name.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(name, false);
}

QString connectionName()
{
    return workerConnections.hasLocalData() ? workerConnections.localData()->name : QString();
}

QString lastOpenError()
{
    return workerConnections.hasLocalData() ? workerConnections.localData()->lastError : QString();
}

bool endRequest()
{
    if (!workerConnections.hasLocalData())
        return false;
    WorkerConnection& connection = *workerConnections.localData();
    if (connection.name.isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection.name, false);
    bool rolledBack = false;
    switch (PgConnection::transactionState(db)) {
    case PgConnection::TransactionState::InTransaction:
    case PgConnection::TransactionState::InError: {
        rolledBack = true;
        QSqlQuery rollback(db);
        if (!rollback.exec(QStringLiteral("ROLLBACK")))
            qCWarning(webDbCategory) << "rollback failed:" << rollback.lastError().text();
        break;
    }
    case PgConnection::TransactionState::Unknown:
        // Lost (a terminated backend, a broken socket): open anew next time.
        db = QSqlDatabase();
        connection.close();
        return false;
    case PgConnection::TransactionState::Idle:
    case PgConnection::TransactionState::Active:
        break;
    }
    return rolledBack;
}

void closeForThread()
{
    if (workerConnections.hasLocalData())
        workerConnections.localData()->close();
}

} // namespace WebDbConnection
