#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"

#include <QTest>

// The operators' index file (share/kestrovane_indexes.sql) on the call-centre
// tables the daemon does not create: it gives the lead registration's number
// lookups their indexes, and running it again on a database that has them
// changes nothing.
class TestLeadIndexes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numberLookupsAreIndexed();

private:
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

QTEST_GUILESS_MAIN(TestLeadIndexes)
#include "tst_leadindexes.moc"
