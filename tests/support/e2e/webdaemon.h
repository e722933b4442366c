#ifndef WEBDAEMON_H
#define WEBDAEMON_H

#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QStringList>

#include <memory>

class TestDatabase;

// The built daemon serving its web services on a free loopback port, beside
// the simulated Asterisk, against a test database holding the daemon's own
// tables and those it expects beside them (support/db/sidetables.sql): the
// setting of an end-to-end test of web services.
//
// Use: KV_REQUIRE_DATABASE(db); fill tables the daemon reads at start;
// QVERIFY(daemon.start()); then post() and webLog().
class WebDaemon
{
public:
    explicit WebDaemon(TestDatabase& db);
    ~WebDaemon();

    // Creates the tables, starts both programs and waits until the
    // web-service log says the server started; false when a step fails.
    bool start();

    quint16 port() const { return m_port; }
    TestEnvironment& environment() { return m_env; }
    DaemonProcess& daemon() { return *m_daemon; }

    // One request on a connection of its own.
    HttpReply post(const QString& path, const QString& operationXml) const;
    // The web-service log's lines without their time stamps.
    QStringList webLog() const;

private:
    TestDatabase& m_db;
    TestEnvironment m_env;
    std::unique_ptr<SimAsteriskProcess> m_asterisk;
    std::unique_ptr<DaemonProcess> m_daemon;
    quint16 m_port = 0;
};

#endif // WEBDAEMON_H
