#ifndef TESTDATABASE_H
#define TESTDATABASE_H

#include <QSqlDatabase>
#include <QString>

// A fresh database on the throwaway PostgreSQL cluster that the test command
// starts (scripts/test exports KESTROVANE_TEST_PGHOST, the folder of its Unix
// socket, KESTROVANE_TEST_PGPORT and KESTROVANE_TEST_PGUSER). The database is
// created by create() and dropped by the destructor.
//
// Without those variables the tests that need a database are skipped, unless
// KESTROVANE_REQUIRE_DB is set (the test command sets it), when they fail.
class TestDatabase
{
public:
    TestDatabase();
    ~TestDatabase();

    static bool isAvailable();

    // Creates the database. Returns false (with a QtTest failure or skip
    // already recorded when used through KV_REQUIRE_DATABASE) when it cannot.
    bool create();
    void drop();

    QString name() const { return m_name; }
    QString host() const;
    int port() const;
    QString userName() const;

    // A QPSQL connection to the database under the given connection name.
    QSqlDatabase open(const QString& connectionName) const;

    // The [DatabaseServer] section of a configuration file for this database.
    QString configSection() const;

    // Runs statements (separated by ";\n") on a private connection; false on the first failure.
    bool exec(const QString& sql) const;

    // Lets new connections to the database in, or refuses them all (also the
    // superuser's); open connections stay. Done from the maintenance database.
    bool setConnectionsAllowed(bool allowed);

    QString lastError() const { return m_lastError; }

private:
    QString m_name;
    mutable QString m_lastError;
};

// Use at the start of a test function or initTestCase(): creates `db` or
// skips/fails the test as described above.
#define KV_REQUIRE_DATABASE(db)                                                    \
    do {                                                                           \
        if (!TestDatabase::isAvailable()) {                                        \
            if (qEnvironmentVariableIsSet("KESTROVANE_REQUIRE_DB"))                \
                QFAIL("the test PostgreSQL cluster is not available");             \
            QSKIP("no test PostgreSQL cluster (run the tests with scripts/test)"); \
        }                                                                          \
        QVERIFY2((db).create(), qPrintable((db).lastError()));                     \
    } while (false)

#endif // TESTDATABASE_H
