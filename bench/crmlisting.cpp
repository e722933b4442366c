// getContacts without an id over 100,000 contacts with two phones each,
// through HTTP to the built daemon (run beside the simulated Asterisk),
// next to psql running the same SELECT on the same database. Measured:
// - the time until the whole reply has been received, against psql's time
//   for the same statement with its output sent to /dev/null (\timing on);
//   target: within 2x psql's;
// - the daemon's peak resident memory above its idle size during the
//   request (the peak is reset through /proc/PID/clear_refs first), against
//   the reply's size; target: below 3x the reply.
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_crmlisting [contacts]

#include "httpload.h"

#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

bool resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QString listingStatement()
{
    QString columns = QStringLiteral("c.id, c.campaignid, c.name");
    for (int n = 1; n <= 23; ++n)
        columns += QStringLiteral(", c.aux%1").arg(n);
    return QStringLiteral("SELECT ") + columns
           + QStringLiteral(", p.phoneid, p.phonenumber FROM mv_contacts c LEFT JOIN "
                            "merovantis_predictivedialer_phonenumbers p ON p.contactid = c.id ORDER BY c.id, p.phoneid");
}

// psql's own time for the statement, in ms (the best of `runs`); -1 on failure.
double psqlMillis(const TestDatabase& db, int runs)
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        return -1;
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), db.host(),
                             QStringLiteral("-p"), QString::number(db.port()), QStringLiteral("-U"), db.userName(),
                             QStringLiteral("-d"), db.name(), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                             QStringLiteral("-c"), QStringLiteral("\\timing on"), QStringLiteral("-c"),
                             listingStatement()});
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            return -1;
        const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms"))
                                                 .match(QString::fromUtf8(process.readAllStandardOutput()));
        if (!time.hasMatch())
            return -1;
        const double millis = time.captured(1).toDouble();
        if (best < 0 || millis < best)
            best = millis;
    }
    return best;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int contacts = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 100000;
    if (!TestDatabase::isAvailable()) {
        std::fprintf(stderr, "Set KESTROVANE_TEST_PGHOST and KESTROVANE_TEST_PGPORT (see the top of this file)\n");
        return 1;
    }
    TestDatabase db;
    if (!db.create())
        return 1;
    {
        const QString name = QStringLiteral("bench-schema");
        {
            QSqlDatabase schema = db.open(name);
            if (!schema.isOpen() || !DbSchema::createMissingTables(schema))
                return 1;
        }
        QSqlDatabase::removeDatabase(name);
    }
    QString aux;
    for (int n = 1; n <= 23; ++n)
        aux += QStringLiteral(", 'field %1 of ' || n").arg(n);
    QString auxColumns;
    for (int n = 1; n <= 23; ++n)
        auxColumns += QStringLiteral(", aux%1").arg(n);
    if (!createSideTables(db)
        || !db.exec(QStringLiteral("INSERT INTO mv_contacts (campaignid, name%1) SELECT n % 10, 'Contact ' || n%2 "
                                   "FROM generate_series(1, %3) AS n;\n"
                                   "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, "
                                   "contactid) SELECT id % 10, (600000000 + id * 2 + k)::text, id "
                                   "FROM mv_contacts, generate_series(0, 1) AS k;\n"
                                   "CREATE INDEX bench_phone_contact ON merovantis_predictivedialer_phonenumbers "
                                   "(contactid);\n"
                                   "ANALYZE")
                        .arg(auxColumns, aux)
                        .arg(contacts))) {
        std::fprintf(stderr, "cannot fill the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }

    TestEnvironment env;
    SimAsteriskProcess asterisk;
    if (!asterisk.start())
        return 1;
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    env.writeConfig(asterisk.configSection() + QLatin1Char('\n') + db.configSection()
                    + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(port));
    DaemonProcess daemon(env);
    if (!daemon.start() || !daemon.waitForBothConnections({})) {
        std::fprintf(stderr, "the daemon did not connect\n");
        return 1;
    }
    const qint64 pid = daemon.process().processId();

    // A warm-up request opens a worker's connection and fills the caches,
    // as on a daemon that has served before.
    SoapClient warm(port);
    warm.post(QStringLiteral("/services/getContacts"), QStringLiteral("<getContacts><id>1</id></getContacts>"));
    QThread::msleep(500);

    const qint64 idleKiB = statusKiB(pid, "VmRSS");
    const bool peakReset = resetPeak(pid);
    // The reply is read by curl when there is one (a client that only reads
    // and counts), otherwise by the tests' own client.
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    double replyMillis = -1;
    qint64 replyBytes = 0;
    int listed = 0;
    if (!curl.isEmpty()) {
        QTemporaryFile request;
        request.open();
        request.write(SoapClient::envelope(QStringLiteral("<getContacts/>")));
        request.flush();
        QProcess process;
        process.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), env.root() + QStringLiteral("/reply.xml"),
                             QStringLiteral("-w"), QStringLiteral("%{time_total} %{size_download}"),
                             QStringLiteral("-H"), QStringLiteral("Content-Type: text/xml"),
                             QStringLiteral("--data-binary"), QLatin1Char('@') + request.fileName(),
                             QStringLiteral("http://127.0.0.1:%1/services/getContacts").arg(port)});
        process.waitForFinished(600000);
        const QList<QByteArray> figures = process.readAllStandardOutput().split(' ');
        replyMillis = figures.value(0).toDouble() * 1000;
        replyBytes = figures.value(1).toLongLong();
        QFile reply(env.root() + QStringLiteral("/reply.xml"));
        reply.open(QIODevice::ReadOnly);
        listed = int(reply.readAll().count("<getContacts>"));
    } else {
        SoapClient client(port);
        client.connectToServer();
        QElapsedTimer timer;
        timer.start();
        const HttpReply reply = client.exchange(
            SoapClient::postRequest(QStringLiteral("/services/getContacts"),
                                    SoapClient::envelope(QStringLiteral("<getContacts/>"))),
            600000);
        replyMillis = timer.nsecsElapsed() / 1e6;
        replyBytes = reply.body.size();
        listed = int(reply.body.count("<getContacts>"));
    }
    const qint64 peakKiB = statusKiB(pid, "VmHWM");

    const double psql = psqlMillis(db, 3);
    std::printf("contacts %d, phones %d, listed %d, reply %lld bytes (%.1f MiB)\n", contacts, contacts * 2, listed,
                replyBytes, replyBytes / 1048576.0);
    std::printf("whole reply received (%s): %.0f ms; psql, same SELECT to /dev/null (best of 3): %.0f ms; "
                "ratio %.2f (target <= 2)\n",
                curl.isEmpty() ? "test client" : "curl", replyMillis, psql, psql > 0 ? replyMillis / psql : 0.0);
    std::printf("daemon resident memory: idle %lld KiB, peak %lld KiB%s; above idle %lld KiB = %.2f x the reply "
                "(target < 3)\n",
                idleKiB, peakKiB, peakReset ? "" : " (peak not reset: since start)", peakKiB - idleKiB,
                replyBytes > 0 ? (peakKiB - idleKiB) * 1024.0 / replyBytes : 0.0);
    daemon.signal(SIGTERM);
    daemon.process().waitForFinished(60000);
    return listed == contacts ? 0 : 1;
}
