#include "webdaemon.h"

#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/web/webservicefixture.h"

#include <QSqlDatabase>
#include <QTcpServer>
#include <QTest>

WebDaemon::WebDaemon(TestDatabase& db)
    : m_db(db)
{
}

WebDaemon::~WebDaemon()
{
    // The daemon first: it ends its Asterisk connection before the program goes.
    m_daemon.reset();
    m_asterisk.reset();
}

bool WebDaemon::start()
{
    const QString name = QStringLiteral("web-daemon-schema");
    bool created = false;
    {
        QSqlDatabase db = m_db.open(name);
        created = db.isOpen() && DbSchema::createMissingTables(db);
    }
    QSqlDatabase::removeDatabase(name);
    if (!created || !createSideTables(m_db))
        return false;

    m_asterisk = std::make_unique<SimAsteriskProcess>();
    if (!m_asterisk->start())
        return false;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
    }
    m_env.writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection()
                      + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(m_port));
    m_daemon = std::make_unique<DaemonProcess>(m_env);
    return m_daemon->start() && m_daemon->waitForBothConnections({})
           && QTest::qWaitFor([this] { return webLog().contains(QStringLiteral("Webservice server started")); },
                              E2e::stepTimeout);
}

HttpReply WebDaemon::post(const QString& path, const QString& operationXml) const
{
    SoapClient client(m_port);
    return client.post(path, operationXml);
}

QStringList WebDaemon::webLog() const
{
    return WebServiceFixture::webLogOf(m_env);
}
