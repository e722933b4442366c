#ifndef DAEMONPROCESS_H
#define DAEMONPROCESS_H

#include "support/web/soapclient.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include <memory>

class TestDatabase;
class TestEnvironment;

// End-to-end runs: the built daemon and the simulated Asterisk (simasterisk) as
// processes of their own, against the test PostgreSQL cluster. The machine
// running the tests may be loaded (every test at once on two cores), so every
// wait is on an observable condition with a generous limit.
namespace E2e {

constexpr int startTimeout = 60000;
constexpr int stepTimeout = 30000;

// A scripted call of tests/data/calls/, by file name.
QString callScript(const QString& name);

// A loopback port nobody listens on, for a server the daemon opens seconds
// later (or for a connection that must be refused). Taken below the
// system's ephemeral range: the kernel hands those out to the other tests'
// servers and connections at any time, and one of them could take the port
// meanwhile, so that the daemon could not listen and its client would talk
// to a stranger.
quint16 freeLoopbackPort();

// Where the lines `expected` appear in `lines` in this order from `from` on
// (other lines may come between): the index after the last one, -1 when they
// do not (yet).
qsizetype findInOrder(const QStringList& lines, const QStringList& expected, qsizetype from);

// The number of client sessions on the test database other than the
// test's own kept session (autovacuum workers on it do not count); -1 when
// the database cannot be asked.
int databaseSessions(const TestDatabase& db);

// True once the process `pid` catches every signal the daemon handles, that
// is, once the daemon's signal handlers are installed.
bool handlesSignals(qint64 pid);

// A configuration with Asterisk on a port where nothing listens and the
// database behind a socket folder that does not exist: the daemon's
// connection attempts fail at once, whatever runs on this machine's default
// ports.
QString unreachableServers(const TestEnvironment& env);

// Creates the daemon's own schema and the side tables of the call-centre
// schema in `db`, for runs that fill rows before the daemon starts. False with
// db.lastError() set when a statement fails.
bool createSchema(const TestDatabase& db);

// The lines the daemon logs while it creates its tables in an empty database,
// in the order it creates them.
QStringList tableCreationLines();

// The call records stored in `db` (mv_calls), counted by their source's
// unique id.
QMap<QString, int> storedCalls(const TestDatabase& db);

} // namespace E2e

// The simulated Asterisk program on a free port, its reports collected line by
// line ("connection N: ...", answers to commands).
class SimAsteriskProcess
{
public:
    // `arguments` come after "--port 0"; the default is an idle PBX that
    // reports the raw bytes of what it receives.
    explicit SimAsteriskProcess(const QStringList& arguments = {QStringLiteral("--pbx"), QStringLiteral("--raw")});
    ~SimAsteriskProcess();

    // Starts the program and waits for its port.
    bool start();
    quint16 port() const { return m_port; }
    // The [AsteriskServer] section pointing at it.
    QString configSection() const;
    const QStringList& lines() const { return m_lines; }
    // The logins it has accepted so far.
    int logins() const;
    // Sends one command ("play FILE", "drop", ...) and returns its answer,
    // empty when none came within `timeoutMSecs`.
    QString command(const QString& text, int timeoutMSecs = E2e::stepTimeout);
    // Writes `messages` (the form of the AMI captures) to the file `path` and
    // plays it to the connections; true once the program says it played it to
    // one connection.
    bool play(const QString& path, const QByteArray& messages);
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    quint16 m_port = 0;
};

// The built daemon run under a test environment (its root through
// KESTROVANE_ROOT, the C locale), read through its main log. A position in the
// log (`seen`) lets a test wait for what comes after what it already saw.
class DaemonProcess
{
public:
    explicit DaemonProcess(const TestEnvironment& env);
    ~DaemonProcess();

    // Starts the daemon (no core files); false when it could not be started.
    bool start();
    QProcess& process() { return m_process; }
    // Sends a signal to the daemon.
    void signal(int number);

    // The main log's lines without their bracketed time stamps.
    QStringList log() const;
    qsizetype seen() const { return m_seen; }
    void setSeen(qsizetype seen) { m_seen = seen; }
    // Waits until `expected` is logged in this order from line `from` on;
    // returns the index after its last line, -1 when it is not logged in time
    // (the log is then printed as a warning).
    qsizetype waitForLogFrom(const QStringList& expected, qsizetype from, int timeout) const;
    // The same from `seen()` on, then moves `seen()` past it.
    bool waitForLog(const QStringList& expected, int timeout = E2e::stepTimeout);
    // Waits for both connections to come up from `seen()` on: the AMI login and
    // the whole status retrieval of the simulated PBX, and the database
    // connection (with the lines `databaseLines` after it); then
    // ConnectedState and the user list.
    bool waitForBothConnections(const QStringList& databaseLines);

private:
    const TestEnvironment& m_env;
    QProcess m_process;
    qsizetype m_seen = 0;
};

// The usual run: a test environment, the simulated Asterisk and the built
// daemon, configured for the simulated Asterisk and the test database. Fill
// the database and script the simulated Asterisk between startAsterisk() and
// startDaemon(), or call start() for both.
class DaemonRun
{
public:
    enum WebService { NoWebService, WithWebService };

    explicit DaemonRun(const TestDatabase& db,
                       const QStringList& asteriskArguments = {QStringLiteral("--pbx"), QStringLiteral("--raw")});
    ~DaemonRun();

    bool startAsterisk();
    // Writes the configuration (both servers, then `extraConfig`, which may
    // continue the database section, then the web service on a free loopback
    // port when asked) and starts the daemon.
    bool startDaemon(const QString& extraConfig = QString(), WebService webService = NoWebService);
    bool start(const QString& extraConfig = QString(), WebService webService = NoWebService)
    {
        return startAsterisk() && startDaemon(extraConfig, webService);
    }
    // Waits until the daemon's web service listens.
    bool waitForWebService() const;
    // One request to the web service on a connection of its own.
    HttpReply post(const QString& path, const QString& operationXml) const;
    // The web-service log's lines without their time stamps.
    QStringList webLog() const;

    TestEnvironment& env() { return *m_env; }
    SimAsteriskProcess& asterisk() { return m_asterisk; }
    DaemonProcess& daemon() { return m_daemon; }
    quint16 webPort() const { return m_webPort; }

private:
    const TestDatabase& m_db;
    std::unique_ptr<TestEnvironment> m_env;
    SimAsteriskProcess m_asterisk;
    DaemonProcess m_daemon;
    quint16 m_webPort = 0;
};

#endif // DAEMONPROCESS_H
