#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"

#include <QTest>

// The operators' index file (share/kestrovane_indexes.sql) on the call-centre
// tables the daemon does not create: it gives the lead registration's number
// lookups their indexes, and running it again on a database that has them
// changes nothing; the pending-lead listing finds a lead's numbers by its id.
class TestLeadIndexes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void numberLookupsAreIndexed();
    void reportFiltersAreIndexed();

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

QTEST_GUILESS_MAIN(TestLeadIndexes)
#include "tst_leadindexes.moc"
