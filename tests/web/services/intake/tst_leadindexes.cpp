#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/checkoutpaths.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_leadindexes {

// The operators' index file (share/kestrovane_indexes.sql) on the call-centre
// tables the daemon does not create: it gives the lead registration's number
// lookups their indexes, the pending-lead listing a lead's numbers by its
// id, the reports theirs, every one built concurrently (so each must come
// out valid, and the file must run as psql runs it, a statement at a time
// outside any transaction), and running it again on a database that has
// them changes nothing. Also the operators' install step as a whole: the
// side-table file and then the index file through psql.
class TestLeadIndexes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numberLookupsAreIndexed();
    void reportFiltersAreIndexed();
    void reportFiguresAreIndexed_data();
    void reportFiguresAreIndexed();
    void everyIndexIsBuiltConcurrently();
    void fileRunsThroughPsql();
    void installStep_data();
    void installStep();

private:
    static QString shippedFile();
    static QString sideTableFile();
    // psql as the install step runs it, with ON_ERROR_STOP, on `db`; the
    // exit code (-1 when psql did not end normally) and what it printed.
    static std::pair<int, QString> runPsql(const TestDatabase& db, const QString& file);

    TestDatabase m_db;
};

void TestLeadIndexes::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    for (const QString& table : DbSchema::tableQueries(QStringLiteral("QPSQL")).values())
        QVERIFY2(m_db.exec(table), qPrintable(m_db.lastError()));
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
}

void TestLeadIndexes::numberLookupsAreIndexed()
{
    QVERIFY2(createShippedIndexes(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(createShippedIndexes(m_db), qPrintable(m_db.lastError()));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT indexdef FROM pg_indexes WHERE tablename IN "
                                             "('merovantis_lead_phones', 'merovantis_robinson_list') ORDER BY indexname")),
             (QList<QVariantList>{
                 {"CREATE INDEX merovantis_lead_phones_lead ON public.merovantis_lead_phones USING btree (leadid)"},
                 {"CREATE INDEX merovantis_lead_phones_phone ON public.merovantis_lead_phones USING btree (phone)"},
                 {"CREATE INDEX merovantis_robinson_list_phone ON public.merovantis_robinson_list USING btree (phone)"}}));
    // The contact intake's and the recycling's lookups.
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT indexname FROM pg_indexes WHERE indexname IN "
                                             "('merovantis_predictivedialer_phonenumbers_campaign_number', "
                                             "'merovantis_predictivedialer_phonenumbers_contact', "
                                             "'merovantis_predictivedialer_phonestatus_callbacks', "
                                             "'mv_contacts_contracting_contact') ORDER BY indexname")),
             (QList<QVariantList>{{"merovantis_predictivedialer_phonenumbers_campaign_number"},
                                  {"merovantis_predictivedialer_phonenumbers_contact"},
                                  {"merovantis_predictivedialer_phonestatus_callbacks"},
                                  {"mv_contacts_contracting_contact"}}));
}

void TestLeadIndexes::reportFiltersAreIndexed()
{
    QVERIFY2(createShippedIndexes(m_db), qPrintable(m_db.lastError()));
    // The sales, typology and lead-spread reports' filters.
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname IN "
                                             "('merovantis_flow_answers_grosssaledate', "
                                             "'merovantis_flow_answers_netsaledate', "
                                             "'merovantis_flow_answers_campaign_day', "
                                             "'merovantis_lead_categories_category', 'merovantis_lead_data_source', "
                                             "'merovantis_lead_data_tsource_type', 'mv_contacts_lead', "
                                             "'merovantis_predictivedialer_phonestatus_assignationdate') "
                                             "ORDER BY indexname")),
             (QList<QVariantList>{
                 {"CREATE INDEX merovantis_flow_answers_campaign_day ON public.merovantis_flow_answers USING btree "
                  "(campaignid, day)"},
                 {"CREATE INDEX merovantis_flow_answers_grosssaledate ON public.merovantis_flow_answers USING btree "
                  "(grosssaledate)"},
                 {"CREATE INDEX merovantis_flow_answers_netsaledate ON public.merovantis_flow_answers USING btree "
                  "(netsaledate)"},
                 {"CREATE INDEX merovantis_lead_categories_category ON public.merovantis_lead_categories USING btree "
                  "(category)"},
                 {"CREATE INDEX merovantis_lead_data_source ON public.merovantis_lead_data USING btree (source)"},
                 {"CREATE INDEX merovantis_lead_data_tsource_type ON public.merovantis_lead_data USING btree "
                  "(tsource, type)"},
                 {"CREATE INDEX merovantis_predictivedialer_phonestatus_assignationdate ON "
                  "public.merovantis_predictivedialer_phonestatus USING btree (assignationdate)"},
                 {"CREATE INDEX mv_contacts_lead ON public.mv_contacts USING btree (leadid)"}}));
}

void TestLeadIndexes::reportFiguresAreIndexed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("definition");
    const auto row = [](const char* name, const char* table, const char* columns) {
        QTest::newRow(name) << QString::fromLatin1(name)
                            << QStringLiteral("CREATE INDEX %1 ON public.%2 USING btree (%3)")
                                   .arg(QLatin1String(name), QLatin1String(table), QLatin1String(columns));
    };
    row("merovantis_sessions_username_date", "merovantis_sessions", "username, date");
    row("merovantis_predictivedialer_phonestatus_assignedto_assignation", "merovantis_predictivedialer_phonestatus",
        "assignedto, assignationdate");
    row("merovantis_predictivedialer_phonestatus_assignedto_insert", "merovantis_predictivedialer_phonestatus",
        "assignedto, insertdate");
    row("merovantis_predictivedialer_phonestatus_assignedto_launch", "merovantis_predictivedialer_phonestatus",
        "assignedto, launchdate");
    row("merovantis_predictivedialer_phonestatus_phone_pass", "merovantis_predictivedialer_phonestatus",
        "phoneid, recsequence, sequenceid");
    row("merovantis_predictivedialer_phonestatus_xepid", "merovantis_predictivedialer_phonestatus", "xepid");
    row("mv_calls_username_answertime", "mv_calls", "username, answertime");
    row("mv_calls_username_ringtime", "mv_calls", "username, ringtime");
    row("mv_calls_xepid", "mv_calls", "xepid");
    row("merovantis_flow_answers_username_grosssale", "merovantis_flow_answers", "username, grosssaledate");
    row("merovantis_flow_answers_username_netsale", "merovantis_flow_answers", "username, netsaledate");
    row("merovantis_flow_answers_username_day", "merovantis_flow_answers", "username, day");
    row("merovantis_flow_answers_phone", "merovantis_flow_answers", "phoneid");
    row("mv_typology_history_attempt", "mv_typology_history", "phoneid, sequenceid");
    row("mv_calls_jointime", "mv_calls", "jointime");
    row("mv_calls_sourcechannel_pattern", "mv_calls", "sourcechannel text_pattern_ops");
    row("merovantis_lead_data_callid", "merovantis_lead_data", "callid");
    row("merovantis_sessions_date", "merovantis_sessions", "date");
}

void TestLeadIndexes::reportFiguresAreIndexed()
{
    QFETCH(QString, name);
    QFETCH(QString, definition);
    QVERIFY2(createShippedIndexes(m_db), qPrintable(m_db.lastError()));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT i.indexdef, x.indisvalid FROM pg_indexes i "
                                             "JOIN pg_class c ON c.relname = i.indexname "
                                             "JOIN pg_index x ON x.indexrelid = c.oid WHERE i.indexname = '%1'")
                                  .arg(name)),
             (QList<QVariantList>{{definition, true}}));
}

QString TestLeadIndexes::shippedFile()
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/share/kestrovane_indexes.sql");
}

QString TestLeadIndexes::sideTableFile()
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/share/kestrovane_sidetables.sql");
}

std::pair<int, QString> TestLeadIndexes::runPsql(const TestDatabase& db, const QString& file)
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                         QStringLiteral("-h"), db.host(), QStringLiteral("-p"), QString::number(db.port()),
                         QStringLiteral("-U"), db.userName(), QStringLiteral("-d"), db.name(), QStringLiteral("-f"),
                         file});
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("psql did not end")};
    }
    const QString output = QString::fromUtf8(process.readAll());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

// A plain CREATE INDEX takes a lock that stops every write to its table
// while it builds: on a call centre at work, the dialer's and the agents'.
void TestLeadIndexes::everyIndexIsBuiltConcurrently()
{
    QFile file(shippedFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList statements;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("--")) || line.trimmed().isEmpty())
            continue;
        if (line.startsWith(QLatin1Char(' ')) && !statements.isEmpty())
            statements.last() += line;
        else
            statements << line;
    }
    QVERIFY(statements.size() > 30);
    static const QRegularExpression concurrent(QStringLiteral("^CREATE INDEX CONCURRENTLY IF NOT EXISTS \\w+\\s+ON .*;$"));
    for (const QString& statement : std::as_const(statements))
        QVERIFY2(concurrent.match(statement).hasMatch(), qPrintable(statement));
}

// As the operators run it; CONCURRENTLY refuses a transaction block, so a
// statement that psql could not run on its own would stop the file here.
void TestLeadIndexes::fileRunsThroughPsql()
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        QSKIP("no psql on this machine");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                         QStringLiteral("-h"), m_db.host(), QStringLiteral("-p"), QString::number(m_db.port()),
                         QStringLiteral("-U"), m_db.userName(), QStringLiteral("-d"), m_db.name(), QStringLiteral("-f"),
                         shippedFile()});
    QVERIFY(process.waitForFinished(120000));
    const QString output = QString::fromUtf8(process.readAll());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("ERROR")), qPrintable(output));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT c.relname FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid "
                                             "WHERE NOT x.indisvalid")),
             QList<QVariantList>());
}

void TestLeadIndexes::installStep_data()
{
    // Which file gets, after its first statement, one that names a table
    // that does not exist (none: both as shipped).
    QTest::addColumn<QString>("damaged");
    QTest::newRow("as shipped") << QString();
    QTest::newRow("damaged side-table file") << sideTableFile();
    QTest::newRow("damaged index file") << shippedFile();
}

// On a database that holds only the daemon's own tables, as the daemon
// creates them, the side-table file and then the index file run through
// psql with ON_ERROR_STOP, and so again: as shipped every statement
// succeeds both times. A statement that fails stops its file there with a
// non-zero exit status: the statements after it do not run.
void TestLeadIndexes::installStep()
{
    QFETCH(QString, damaged);
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty())
        QSKIP("no psql on this machine");
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    {
        QSqlDatabase connection = db.open(QStringLiteral("install-step"));
        QVERIFY(connection.isOpen());
        QVERIFY(DbSchema::createMissingTables(connection));
        connection.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("install-step"));

    // The names the files create, in their order.
    static const QRegularExpression created(QStringLiteral("^CREATE (?:TABLE|INDEX CONCURRENTLY|INDEX) IF NOT "
                                                           "EXISTS (\\w+)"),
                                            QRegularExpression::MultilineOption);
    QTemporaryDir copies;
    QVERIFY(copies.isValid());
    QStringList files;
    QStringList everyName;
    QStringList skipped;
    for (const QString& shipped : {sideTableFile(), shippedFile()}) {
        QFile file(shipped);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        const QStringList names = [&text] {
            QStringList found;
            for (auto it = created.globalMatch(text); it.hasNext();)
                found << it.next().captured(1);
            return found;
        }();
        QVERIFY(names.size() > 30);
        everyName << names;
        if (shipped != damaged) {
            files << shipped;
            continue;
        }
        const qsizetype first = created.match(text).capturedStart();
        const qsizetype second = created.match(text, text.indexOf(QLatin1String(";\n"), first) + 2).capturedStart();
        QVERIFY(first > 0 && second > first);
        text.insert(second, QStringLiteral("CREATE INDEX IF NOT EXISTS install_step_damage ON no_such_table (id);\n"));
        files << copies.filePath(QFileInfo(shipped).fileName());
        QFile copy(files.constLast());
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(text.toUtf8()), qint64(text.toUtf8().size()));
        skipped = names.mid(1);
    }

    const QString existing = QStringLiteral("SELECT count(*) FROM pg_class WHERE relname IN ('%1')");
    for (int run = 1; run <= 2; ++run) {
        for (const QString& file : std::as_const(files)) {
            const auto [exitCode, output] = runPsql(db, file);
            if (!damaged.isEmpty() && QFileInfo(file).fileName() == QFileInfo(damaged).fileName()) {
                QVERIFY2(exitCode > 0, qPrintable(output));
                QVERIFY2(output.contains(QLatin1String("relation \"no_such_table\" does not exist")), qPrintable(output));
                QCOMPARE(selectValue(db, existing.arg(skipped.join(QLatin1String("', '")))).toInt(), 0);
                return;
            }
            QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("run %1 of %2: %3").arg(run).arg(file, output)));
            QVERIFY2(!output.contains(QLatin1String("ERROR")), qPrintable(output));
        }
    }
    QCOMPARE(selectValue(db, existing.arg(everyName.join(QLatin1String("', '")))).toInt(), everyName.size());
    QCOMPARE(selectRows(db, QStringLiteral("SELECT c.relname FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid "
                                           "WHERE NOT x.indisvalid")),
             QList<QVariantList>());
}

} // namespace tst_leadindexes

KESTROVANE_TEST_GUILESS_MAIN(tst_leadindexes::TestLeadIndexes)
#include "tst_leadindexes.moc"
