#include "testdatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {
QSqlDatabase adminConnection(const QString& connectionName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(qEnvironmentVariable("KESTROVANE_TEST_PGHOST"));
    db.setPort(qEnvironmentVariableIntValue("KESTROVANE_TEST_PGPORT"));
    db.setUserName(qEnvironmentVariable("KESTROVANE_TEST_PGUSER", QStringLiteral("postgres")));
    db.setDatabaseName(QStringLiteral("postgres"));
    return db;
}

QString uniqueConnectionName()
{
    return QStringLiteral("kestrovane-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

bool runAdmin(const QString& sql, QString* error)
{
    const QString connectionName = uniqueConnectionName();
    bool ok = false;
    {
        QSqlDatabase db = adminConnection(connectionName);
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            ok = query.exec(sql);
            if (!ok)
                *error = query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}
}

TestDatabase::TestDatabase() = default;

TestDatabase::~TestDatabase()
{
    drop();
}

bool TestDatabase::isAvailable()
{
    return qEnvironmentVariableIsSet("KESTROVANE_TEST_PGHOST");
}

bool TestDatabase::create()
{
    if (!isAvailable()) {
        m_lastError = QStringLiteral("KESTROVANE_TEST_PGHOST is not set");
        return false;
    }
    drop();
    static QAtomicInt counter;
    const QString name = QStringLiteral("kvtest_%1_%2_%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1))
                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    if (!runAdmin(QStringLiteral("CREATE DATABASE %1").arg(name), &m_lastError))
        return false;
    m_name = name;
    return true;
}

void TestDatabase::drop()
{
    if (m_name.isEmpty())
        return;
    QString error;
    // Connections a test left open (a thread under test, a cancelled query)
    // must not keep the database alive.
    runAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name), &error);
    m_name.clear();
}

bool TestDatabase::setConnectionsAllowed(bool allowed)
{
    if (m_name.isEmpty())
        return false;
    return runAdmin(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2")
                        .arg(m_name, allowed ? QStringLiteral("true") : QStringLiteral("false")),
                    &m_lastError);
}

QString TestDatabase::host() const
{
    return qEnvironmentVariable("KESTROVANE_TEST_PGHOST");
}

int TestDatabase::port() const
{
    return qEnvironmentVariableIntValue("KESTROVANE_TEST_PGPORT");
}

QString TestDatabase::userName() const
{
    return qEnvironmentVariable("KESTROVANE_TEST_PGUSER", QStringLiteral("postgres"));
}

QSqlDatabase TestDatabase::open(const QString& connectionName) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(host());
    db.setPort(port());
    db.setUserName(userName());
    db.setDatabaseName(m_name);
    if (!db.open())
        m_lastError = db.lastError().text();
    return db;
}

QString TestDatabase::configSection() const
{
    return QStringLiteral("[DatabaseServer]\n"
                          "DatabaseServerName=%1\n"
                          "DatabasePort=%2\n"
                          "DatabaseUserName=%3\n"
                          "DatabasePassword=\n"
                          "DatabaseName=%4\n")
        .arg(host())
        .arg(port())
        .arg(userName(), m_name);
}

bool TestDatabase::exec(const QString& sql) const
{
    const QString connectionName = uniqueConnectionName();
    bool ok = true;
    {
        QSqlDatabase db = open(connectionName);
        ok = db.isOpen();
        if (ok) {
            QSqlQuery query(db);
            for (const QString& statement : sql.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
                if (statement.trimmed().isEmpty())
                    continue;
                if (!query.exec(statement)) {
                    m_lastError = query.lastError().text() + QStringLiteral(" in: ") + statement;
                    ok = false;
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}
