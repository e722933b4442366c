#ifndef PRIVATECLUSTER_H
#define PRIVATECLUSTER_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL cluster of the test's own, for tests that stop, kill or
// restart the database server: the shared test cluster serves every test at
// once and must never go down. initdb makes it in a temporary folder, it
// listens only on a Unix socket there, and the destructor stops it
// (immediately) and removes the folder.
//
// The server programs are those of the newest PostgreSQL installed under
// /usr/lib/postgresql. Run as root, the server runs as the user "postgres".
//
// Every operation waits for the server (pg_ctl -w) and answers whether it
// succeeded; lastError() then says why.
class PrivateCluster
{
public:
    PrivateCluster();
    ~PrivateCluster();

    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    // Creates the cluster (once) and starts the server.
    bool start();
    // "fast" ends the sessions and checkpoints; "immediate" drops everything
    // at once, as a crash of the server does.
    enum StopMode { Fast, Immediate };
    bool stop(StopMode mode = Fast);
    // Stop and start again (the sessions are ended; the socket comes back).
    bool restart(StopMode mode = Fast);
    bool isRunning() const;

    // The folder of the server's socket (the host of a connection) and its port.
    QString host() const;
    int port() const { return m_port; }
    QString lastError() const { return m_lastError; }

    // Points TestDatabase (created afterwards in this process) at this cluster.
    void useForTestDatabases() const;

private:
    bool pgctl(const QStringList& arguments);
    bool runAsServerUser(const QString& program, const QStringList& arguments);

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_binaries;
    int m_port = 0;
    bool m_created = false;
    bool m_running = false;
    QString m_lastError;
};

#endif // PRIVATECLUSTER_H
