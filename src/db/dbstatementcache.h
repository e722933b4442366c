#ifndef DBSTATEMENTCACHE_H
#define DBSTATEMENTCACHE_H

#include <QHash>
#include <QSqlQuery>
#include <QString>

#include <optional>

// The prepared statements of one connection, kept by statement text for as
// long as the connection is open, so that running a statement again costs
// one round trip (EXECUTE) instead of three (PREPARE, EXECUTE, DEALLOCATE).
//
// A connection serves only the thread that opened it, and so does its cache:
// the cache registers itself for the creating thread under the connection's
// name, and DbQuery finds it there (forConnection()). The owner empties it
// (clear()) before the connection closes: the statements die with the server
// session, and dropping one sends DEALLOCATE, which needs the session. The
// database thread's run keeps one for its connection; a web-service request
// may keep one for its own connection in the same way.
//
// At most `capacity` statements are kept; the one unused for longest goes
// first. Every DEALLOCATE runs under the database thread's watch when this is
// its connection (DbQueryKeepAlive).
class DbStatementCache
{
public:
    static constexpr int defaultCapacity = 256;

    explicit DbStatementCache(const QString& connectionName, int capacity = defaultCapacity);
    ~DbStatementCache();

    DbStatementCache(const DbStatementCache&) = delete;
    DbStatementCache& operator=(const DbStatementCache&) = delete;

    // The calling thread's cache of the named connection, or null.
    static DbStatementCache* forConnection(const QString& connectionName);

    // Hands out the statement prepared for `text`, which leaves the cache
    // while it is in use; nothing when none is kept.
    std::optional<QSqlQuery> take(const QString& text);
    // Keeps `query`, prepared for `text` by `generation()`, for the next
    // take(). A query of an earlier generation (prepared on a session that
    // has ended), or one whose text is kept already, is dropped.
    void give(const QString& text, QSqlQuery&& query, quint64 generation);

    // Statements prepared through libpq (DbHotStatement), by text: the
    // server's name of the statement, valid for the session `connection` of
    // this generation; empty when it is not prepared on that session. Not
    // bounded: they are the few fixed texts of the hot writes.
    QByteArray preparedName(const QString& text, const void* connection) const;
    void setPrepared(const QString& text, const void* connection, const QByteArray& name);
    void forgetPrepared(const QString& text);
    // The session has lost names behind the cache's back (DEALLOCATE ALL,
    // DISCARD): every statement is prepared anew on its next run.
    void forgetAllPrepared();

    // Drops every statement (DEALLOCATE each) and starts a new generation;
    // the names of the statements prepared through libpq are forgotten (they
    // end with the session, which clear() precedes or follows).
    void clear();

    // Incremented by clear(): the session the kept statements belong to.
    quint64 generation() const { return m_generation; }
    QString connectionName() const { return m_connectionName; }
    int size() const { return int(m_statements.size()); }
    int capacity() const { return m_capacity; }

private:
    struct Entry
    {
        QSqlQuery query;
        quint64 lastUse = 0;
    };

    void drop(QSqlQuery&& query) const;

    const QString m_connectionName;
    const int m_capacity;
    QHash<QString, Entry> m_statements;
    // The session the names below were prepared on; another one knows none.
    const void* m_preparedConnection = nullptr;
    QHash<QString, QByteArray> m_prepared;
    quint64 m_generation = 1;
    quint64 m_uses = 0;
};

#endif // DBSTATEMENTCACHE_H
