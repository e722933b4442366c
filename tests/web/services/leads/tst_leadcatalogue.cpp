#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_leadcatalogue {

// configureProducts, actionCategories and actionSource over real HTTP
// against the test database: the rows of the table before, the request, then
// the exact reply, the web-service log lines and the rows after.
class TestLeadCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void exchange_data();
    void exchange();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString null = TableRowsIo::nullText();

// One catalogue table: the columns a test row loads and the rows read back.
struct CatalogueTable
{
    QString name;
    QStringList columns;
    QString read;
};

CatalogueTable catalogueTable(const QString& key)
{
    if (key == QLatin1String("products"))
        return {QStringLiteral("merovantis_lead_products"), {QStringLiteral("source"), QStringLiteral("description")},
                QStringLiteral("SELECT productid, source, description FROM merovantis_lead_products ORDER BY productid")};
    if (key == QLatin1String("categories"))
        return {QStringLiteral("merovantis_lead_categories"),
                {QStringLiteral("category"), QStringLiteral("client"), QStringLiteral("agent"),
                 QStringLiteral("dealer"), QStringLiteral("action")},
                QStringLiteral("SELECT category, client, agent, dealer, action FROM merovantis_lead_categories "
                               "ORDER BY category, client")};
    return {QStringLiteral("merovantis_lead_source"), {QStringLiteral("source")},
            QStringLiteral("SELECT source FROM merovantis_lead_source ORDER BY source")};
}

SoapElement row(const QString& tag, const QStringList& names, const QStringList& values)
{
    SoapElement element(tag);
    for (qsizetype i = 0; i < names.size(); ++i)
        element.appendChild(names.at(i), values.at(i));
    return element;
}

SoapElement product(const QString& id, const QString& source, const QString& description)
{
    return row(QStringLiteral("configureProducts"),
               {QStringLiteral("id"), QStringLiteral("source"), QStringLiteral("description")},
               {id, source, description});
}

SoapElement category(const QStringList& values)
{
    return row(QStringLiteral("actionCategories"),
               {QStringLiteral("category"), QStringLiteral("agent"), QStringLiteral("dealer"),
                QStringLiteral("client"), QStringLiteral("action")},
               values);
}

SoapElement source(const QString& name)
{
    return row(QStringLiteral("actionSource"), {QStringLiteral("source")}, {name});
}

QByteArray success()
{
    return SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
}

} // namespace

void TestLeadCatalogue::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestLeadCatalogue::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestLeadCatalogue::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_lead_products, merovantis_lead_categories, merovantis_lead_source RESTART IDENTITY")));
}

void TestLeadCatalogue::exchange_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<TableRows>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QByteArray>("reply");
    // A line ending in "*" stands for every line that begins so.
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<TableRows>("after");

    const QString products = QStringLiteral("/w3K/configureProducts");
    const QString categories = QStringLiteral("/w3K/actionCategories");
    const QString sources = QStringLiteral("/w3K/actionSource");

    // Products are numbered by the table in load order, from 1.
    const TableRows offered{{"web", "Fibre"}, {"web", "Mobile"}, {"shop", "TV"}};
    const TableRows offeredAfter{{"1", "web", "Fibre"}, {"2", "web", "Mobile"}, {"3", "shop", "TV"}};
    const auto unknownAct = [&](const char* name, const QString& act, const QString& element) {
        QTest::newRow(name) << "products" << offered << "/services/configureProducts"
                            << "<configureProducts>" + element + "<source>web</source></configureProducts>" << false
                            << SoapReply::error(QStringLiteral("ConfigureProducts ERROR: Unknow action in Configure Products"))
                            << QStringList{products + " ERROR: Unknow action " + act + " in Configure Products"}
                            << offeredAfter;
    };

    QTest::newRow("products: list of a source")
        << "products" << offered << "/w3k/configureProducts"
        << "<configureProducts><act>1</act><source>web</source></configureProducts>" << false
        << SoapReply::document({product("1", "web", "Fibre"), product("2", "web", "Mobile")}) << QStringList()
        << offeredAfter;
    QTest::newRow("products: a source without products is an empty Body")
        << "products" << offered << "/w3k/configureProducts"
        << "<configureProducts><act>1</act><source>radio</source></configureProducts>" << false
        << SoapReply::document({}) << QStringList() << offeredAfter;
    QTest::newRow("products: list without a source")
        << "products" << offered << "/w3k/configureProducts" << "<configureProducts><act>1</act></configureProducts>"
        << false << SoapReply::document({}) << QStringList() << offeredAfter;
    QTest::newRow("products: add, the id only logged")
        << "products" << TableRows{{"web", "Fibre"}} << "/services/configureProducts"
        << "<configureProducts><act>2</act><source>shop</source><description>TV &amp; more</description>"
           "<id>99</id></configureProducts>"
        << false << success()
        << QStringList{products + ": Insert product 99-shop-TV & more into merovantis_lead_products."}
        << TableRows{{"1", "web", "Fibre"}, {"2", "shop", "TV & more"}};
    QTest::newRow("products: add without a description binds NULL")
        << "products" << TableRows() << "/services/configureProducts"
        << "<configureProducts><act>2</act><source>shop</source></configureProducts>" << false << success()
        << QStringList{products + ": Insert product -shop- into merovantis_lead_products."}
        << TableRows{{"1", "shop", null}};
    QTest::newRow("products: remove by id whatever the source")
        << "products" << offered << "/w3k/configureProducts"
        << "<configureProducts><act>3</act><id>3</id><source>web</source></configureProducts>" << false << success()
        << QStringList{products + ": Removed Product 3 from source: web"}
        << TableRows{{"1", "web", "Fibre"}, {"2", "web", "Mobile"}};
    QTest::newRow("products: remove of an unknown id")
        << "products" << offered << "/w3k/configureProducts" << "<configureProducts><act>3</act><id>42</id></configureProducts>"
        << false << success() << QStringList{products + ": Removed Product 42 from source: "} << offeredAfter;
    QTest::newRow("products: remove of an id that is no number")
        << "products" << offered << "/w3k/configureProducts" << "<configureProducts><act>3</act><id>x</id></configureProducts>"
        << false << SoapReply::error(QStringLiteral("ConfigureProducts ERROR: Couldn't remove product from merovantis_lead_product"))
        << QStringList{products + " ERROR: Couldn't remove product x from merovantis_lead_product:ERROR:  invalid input syntax*"}
        << offeredAfter;
    unknownAct("products: act 02", QStringLiteral("02"), QStringLiteral("<act>02</act>"));
    unknownAct("products: act with a blank", QStringLiteral(" 1"), QStringLiteral("<act> 1</act>"));
    unknownAct("products: act missing", QString(), QString());

    const TableRows sold{{"Gold", "web", "a1", "d1", "call"}, {"Silver", "shop", null, null, null}};
    const SoapElement gold = category({"Gold", "a1", "d1", "web", "call"});
    const SoapElement silver = category({"Silver", "", "", "shop", ""});
    QTest::newRow("categories: all without a client")
        << "categories" << sold << "/w3k/actionCategories" << "<actionCategories><action>get</action></actionCategories>"
        << false << SoapReply::document({gold, silver}) << QStringList() << sold;
    QTest::newRow("categories: all with an empty client")
        << "categories" << sold << "/w3k/actionCategories"
        << "<actionCategories><action>get</action><client/></actionCategories>" << false
        << SoapReply::document({gold, silver}) << QStringList() << sold;
    QTest::newRow("categories: of one client")
        << "categories" << sold << "/services/actionCategories"
        << "<actionCategories><action>get</action><client>shop</client></actionCategories>" << false
        << SoapReply::document({silver}) << QStringList() << sold;
    QTest::newRow("categories: none for the client")
        << "categories" << sold << "/services/actionCategories"
        << "<actionCategories><action>get</action><client>Shop</client></actionCategories>" << false
        << SoapReply::error(QStringLiteral("ActionCategories WARNING: No Categories could be retrieved"))
        << QStringList{categories + " WARNING: No Categories could be retrieved."} << sold;
    QTest::newRow("categories: insert stores no client")
        << "categories" << sold << "/w3k/actionCategories"
        << "<actionCategories><action>insert</action><category>Bronze</category><client>web</client></actionCategories>"
        << false << success() << QStringList()
        << TableRows{{"Bronze", null, null, null, null}, sold.at(0), sold.at(1)};
    QTest::newRow("categories: delete")
        << "categories" << sold << "/w3k/actionCategories"
        << "<actionCategories><action>delete</action><category>Gold</category></actionCategories>" << false
        << success() << QStringList{categories + ": Removed Category"} << TableRows{sold.at(1)};
    QTest::newRow("categories: delete of an unknown category")
        << "categories" << sold << "/w3k/actionCategories"
        << "<actionCategories><action>delete</action><category>Tin</category></actionCategories>" << false
        << success() << QStringList{categories + ": Removed Category"} << sold;
    QTest::newRow("categories: action in another case")
        << "categories" << sold << "/w3k/actionCategories"
        << "<actionCategories><action>Get</action></actionCategories>" << false
        << SoapReply::error(QStringLiteral("ActionCategories ERROR: Unknow action in Category"))
        << QStringList{categories + " ERROR: Unknow action Get in Category"} << sold;
    QTest::newRow("categories: action missing")
        << "categories" << sold << "/w3k/actionCategories" << "<actionCategories><category>Gold</category></actionCategories>"
        << false << SoapReply::error(QStringLiteral("ActionCategories ERROR: Unknow action in Category"))
        << QStringList{categories + " ERROR: Unknow action  in Category"} << sold;

    const TableRows listed{{"web"}, {"radio"}, {"shop"}};
    const TableRows listedAfter{{"radio"}, {"shop"}, {"web"}};
    QTest::newRow("sources: sorted")
        << "sources" << listed << "/w3k/actionSource" << "<actionSource><action>select</action></actionSource>" << false
        << SoapReply::document({source("radio"), source("shop"), source("web")}) << QStringList() << listedAfter;
    QTest::newRow("sources: none")
        << "sources" << TableRows() << "/w3k/actionSource" << "<actionSource><action>select</action></actionSource>"
        << false << SoapReply::error(QStringLiteral("ActionSource WARNING: No Sources could be retrieved"))
        << QStringList{sources + " WARNING: No Sources could be retrieved."} << TableRows();
    QTest::newRow("sources: insert")
        << "sources" << listed << "/services/actionSource"
        << "<actionSource><action>insert</action><source>tv</source></actionSource>" << false << success()
        << QStringList() << TableRows{{"radio"}, {"shop"}, {"tv"}, {"web"}};
    QTest::newRow("sources: insert refused by the unique key")
        << "sources" << listed << "/services/actionSource"
        << "<actionSource><action>insert</action><source>web</source></actionSource>" << false
        << SoapReply::error(QStringLiteral("ActionSource ERROR: Couldn't insert Source"))
        << QStringList{sources + " ERROR: Couldn't insert Source web: ERROR:  duplicate key value violates unique constraint*"}
        << listedAfter;
    QTest::newRow("sources: insert without a source binds NULL")
        << "sources" << listed << "/services/actionSource" << "<actionSource><action>insert</action></actionSource>"
        << false << success() << QStringList() << (listedAfter + TableRows{QStringList{null}});
    QTest::newRow("sources: delete")
        << "sources" << listed << "/w3k/actionSource"
        << "<actionSource><action>delete</action><source>radio</source></actionSource>" << false << success()
        << QStringList{sources + ": Removed Source"} << TableRows{{"shop"}, {"web"}};
    QTest::newRow("sources: delete of an unknown source")
        << "sources" << listed << "/w3k/actionSource"
        << "<actionSource><action>delete</action><source>tv</source></actionSource>" << false << success()
        << QStringList{sources + ": Removed Source"} << listedAfter;
    QTest::newRow("sources: the list word of categories")
        << "sources" << listed << "/w3k/actionSource" << "<actionSource><action>get</action></actionSource>" << false
        << SoapReply::error(QStringLiteral("ActionSource ERROR: Unknow action in Sources"))
        << QStringList{sources + " ERROR: Unknow action get in Sources"} << listedAfter;

    QTest::newRow("products: connection refused")
        << "products" << offered << "/w3k/configureProducts" << "<configureProducts><act>3</act><id>1</id></configureProducts>"
        << true << SoapReply::error(QStringLiteral("ConfigureProducts ERROR: Internal error"))
        << QStringList{products + " ERROR: Error connecting database"} << offeredAfter;
    QTest::newRow("categories: connection refused")
        << "categories" << sold << "/w3k/actionCategories" << "<actionCategories><action>get</action></actionCategories>"
        << true << SoapReply::error(QStringLiteral("ActionCategories ERROR: Internal error"))
        << QStringList{categories + " ERROR: Error connecting database"} << sold;
    QTest::newRow("sources: connection refused")
        << "sources" << listed << "/w3k/actionSource" << "<actionSource><action>xyz</action></actionSource>"
        << true << SoapReply::error(QStringLiteral("ActionSource ERROR: Internal error"))
        << QStringList{sources + " ERROR: Error connecting database"} << listedAfter;
}

void TestLeadCatalogue::exchange()
{
    QFETCH(QString, table);
    QFETCH(TableRows, before);
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(bool, refuseConnections);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    const CatalogueTable catalogue = catalogueTable(table);
    QString error;
    QVERIFY2(TableRowsIo::load(db, catalogue.name, catalogue.columns, before, &error), qPrintable(error));
    if (refuseConnections) {
        QVERIFY(m_fixture.restartServer());
        QVERIFY(db.setConnectionsAllowed(false));
    }
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
    QVERIFY(db.setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
    const TableRows read = TableRowsIo::read(db, catalogue.read, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QFETCH(TableRows, after);
    QCOMPARE(TableRowsIo::lines(read), TableRowsIo::lines(after));
}

} // namespace tst_leadcatalogue

KESTROVANE_TEST_GUILESS_MAIN(tst_leadcatalogue::TestLeadCatalogue)
#include "tst_leadcatalogue.moc"
