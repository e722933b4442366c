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

#include "daemonbench.h"

#include "support/db/sidetables.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

QString listingStatement()
{
    QString columns = QStringLiteral("c.id, c.campaignid, c.name");
    for (int n = 1; n <= 23; ++n)
        columns += QStringLiteral(", c.aux%1").arg(n);
    return QStringLiteral("SELECT ") + columns
           + QStringLiteral(", p.phoneid, p.phonenumber FROM mv_contacts c LEFT JOIN "
                            "merovantis_predictivedialer_phonenumbers p ON p.contactid = c.id ORDER BY c.id, p.phoneid");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int contacts = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 100000;
    if (!DaemonBench::clusterGiven())
        return 1;
    TestDatabase db;
    if (!db.create())
        return 1;
    QString aux;
    for (int n = 1; n <= 23; ++n)
        aux += QStringLiteral(", 'field %1 of ' || n").arg(n);
    QString auxColumns;
    for (int n = 1; n <= 23; ++n)
        auxColumns += QStringLiteral(", aux%1").arg(n);
    if (!E2e::createSchema(db)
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

    DaemonBench::Daemon daemon(db);
    if (!daemon.start())
        return 1;

    // A warm-up request opens a worker's connection and fills the caches,
    // as on a daemon that has served before.
    DaemonBench::fetch(daemon, QStringLiteral("/services/getContacts"), QStringLiteral("<getContacts><id>1</id></getContacts>"));
    QThread::msleep(500);

    const DaemonBench::MeasuredReply measured =
        DaemonBench::fetchMeasured(daemon, QStringLiteral("/services/getContacts"), QStringLiteral("<getContacts/>"));
    const int listed = int(measured.reply.body.count("<getContacts>"));
    const double psql = DaemonBench::psqlMillis(db, listingStatement(), 3);
    std::printf("contacts %d, phones %d, listed %d\n", contacts, contacts * 2, listed);
    DaemonBench::printListing("getContacts", measured, psql);
    daemon.stop();
    return listed == contacts ? 0 : 1;
}
