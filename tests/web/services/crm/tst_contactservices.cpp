#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QMap>
#include <QTest>

namespace tst_contactservices {

// getContacts and setContact over real HTTP against the test database:
// rows before, the request, then the exact reply, the rows after and the
// web-service log lines.
class TestContactServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void exchange_data();
    void exchange();
    void failedRequestLeavesNoRow_data();
    void failedRequestLeavesNoRow();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString getPath = QStringLiteral("/services/getContacts");
const QString setPath = QStringLiteral("/services/setContact");
const QString null = TableRowsIo::nullText();

QStringList contactColumns()
{
    QStringList columns{QStringLiteral("id"), QStringLiteral("campaignid"), QStringLiteral("name")};
    for (int n = 1; n <= 23; ++n)
        columns << QStringLiteral("aux%1").arg(n);
    return columns;
}

const QStringList phoneColumns{QStringLiteral("contactid"), QStringLiteral("campaignid"), QStringLiteral("phonenumber"),
                               QStringLiteral("name")};

// One mv_contacts row: the fields not given are NULL.
QStringList contact(const QString& id, const QString& campaign, const QString& name,
                    const QMap<int, QString>& fields = {})
{
    QStringList row{id, campaign, name};
    for (int n = 1; n <= 23; ++n)
        row << fields.value(n, null);
    return row;
}

// The reply element of a contact row and its numbers.
SoapElement contactElement(const QStringList& row, const QStringList& phones)
{
    SoapElement element(QStringLiteral("getContacts"));
    const auto text = [](const QString& value) { return value == null ? QString() : value; };
    element.appendChild(QStringLiteral("id"), text(row.at(0)));
    element.appendChild(QStringLiteral("campaignId"), text(row.at(1)));
    element.appendChild(QStringLiteral("name"), text(row.at(2)));
    for (int n = 1; n <= 23; ++n)
        element.appendChild(QStringLiteral("field%1").arg(n), text(row.at(2 + n)));
    for (qsizetype i = 0; i < phones.size(); ++i)
        element.appendChild(QStringLiteral("phone%1").arg(i + 1), phones.at(i));
    return element;
}

QByteArray error(const QString& text)
{
    return SoapReply::error(text);
}

TableRows readContacts(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT ") + contactColumns().join(QStringLiteral(", "))
                                     + QStringLiteral(" FROM mv_contacts ORDER BY id"));
}

TableRows readPhones(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT ") + phoneColumns.join(QStringLiteral(", "))
                                     + QStringLiteral(" FROM merovantis_predictivedialer_phonenumbers ORDER BY phoneid"));
}

} // namespace

void TestContactServices::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestContactServices::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE mv_contacts, merovantis_predictivedialer_phonenumbers RESTART IDENTITY")));
}

void TestContactServices::exchange_data()
{
    QTest::addColumn<TableRows>("contactsBefore");
    QTest::addColumn<TableRows>("phonesBefore");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("contactsAfter");
    QTest::addColumn<TableRows>("phonesAfter");
    QTest::addColumn<QStringList>("logLines");

    const QStringList first = contact(QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("Ana <&>"),
                                      {{1, QStringLiteral("a1")}, {23, QStringLiteral("a23")}});
    const QStringList second = contact(QStringLiteral("2"), QStringLiteral("7"), QStringLiteral("Luis"),
                                       {{2, QStringLiteral("")}});
    const QStringList third = contact(QStringLiteral("3"), null, null);
    const TableRows three{first, second, third};
    const TableRows threePhones{{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("600"), null},
                                {QStringLiteral("2"), QStringLiteral("7"), QStringLiteral("700"), null},
                                {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("601"), null}};
    const QByteArray all = SoapReply::document({contactElement(first, {QStringLiteral("600"), QStringLiteral("601")}),
                                                contactElement(second, {QStringLiteral("700")}),
                                                contactElement(third, {})});

    QTest::newRow("get: no id lists every contact, numbering phones per contact")
        << three << threePhones << getPath << "<getContacts/>" << all << three << threePhones << QStringList();
    QTest::newRow("get: an empty id lists every contact")
        << three << threePhones << getPath << "<getContacts><id></id></getContacts>" << all << three << threePhones
        << QStringList();
    QTest::newRow("get: one contact")
        << three << threePhones << getPath << "<getContacts><id>2</id></getContacts>"
        << SoapReply::document({contactElement(second, {QStringLiteral("700")})}) << three << threePhones
        << QStringList();
    QTest::newRow("get: unknown id") << three << threePhones << getPath << "<getContacts><id>99</id></getContacts>"
                                     << error(QStringLiteral("GetContacts: No contacts")) << three << threePhones
                                     << QStringList();
    QTest::newRow("get: empty table") << TableRows() << TableRows() << getPath << "<getContacts/>"
                                      << error(QStringLiteral("GetContacts: No contacts")) << TableRows()
                                      << TableRows() << QStringList();
    QTest::newRow("get: an id that is no number")
        << three << threePhones << getPath << "<getContacts><id>abc</id></getContacts>"
        << error(QStringLiteral("GetContactsERROR: Error getting contact")) << three << threePhones
        << QStringList{QStringLiteral("/services/getContacts ERROR: Error getting contact abc: "
                                      "ERROR:  invalid input syntax for type integer: \"abc\"*")};

    const QByteArray ok = SoapReply::ok();
    QTest::newRow("set: new contact; absent and empty elements store NULL")
        << TableRows() << TableRows() << setPath
        << "<setContact><name></name><field1>x</field1><field2/><field3>&lt;y&gt;</field3>"
           "<phone>600</phone></setContact>"
        << ok
        << TableRows{contact(QStringLiteral("1"), QStringLiteral("-1"), null,
                             {{1, QStringLiteral("x")}, {3, QStringLiteral("<y>")}})}
        << TableRows{{QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("600"), null}} << QStringList();
    QTest::newRow("set: field24 and a second phone are ignored")
        << TableRows() << TableRows() << setPath
        << "<setContact><campaignId>4</campaignId><name>Eva</name><field23>z</field23><field24>no</field24>"
           "<field>no</field><phone>600</phone><phone>601</phone><x><name>second</name></x></setContact>"
        << ok << TableRows{contact(QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("Eva"), {{23, QStringLiteral("z")}})}
        << TableRows{{QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("600"), QStringLiteral("Eva")}}
        << QStringList();
    QTest::newRow("set: no phone stores the contact alone")
        << TableRows() << TableRows() << setPath << "<setContact><name>Eva</name><phone></phone></setContact>" << ok
        << TableRows{contact(QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("Eva"))} << TableRows()
        << QStringList();
    QTest::newRow("set: a new contact's phone attaches to the inserted row")
        << TableRows{contact(QStringLiteral("900000"), QStringLiteral("7"), QStringLiteral("Old"))} << TableRows()
        << setPath << "<setContact><campaignId>7</campaignId><name>New</name><phone>600</phone></setContact>" << ok
        << TableRows{contact(QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("New")),
                     contact(QStringLiteral("900000"), QStringLiteral("7"), QStringLiteral("Old"))}
        << TableRows{{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("600"), QStringLiteral("New")}}
        << QStringList();
    QTest::newRow("set: an update writes all 25 columns and adds a new number")
        << three << threePhones << setPath << "<setContact><id>1</id><field2>b</field2><phone>602</phone></setContact>"
        << ok << TableRows{contact(QStringLiteral("1"), QStringLiteral("-1"), null, {{2, QStringLiteral("b")}}), second, third}
        << (TableRows(threePhones) << QStringList{QStringLiteral("1"), QStringLiteral("-1"), QStringLiteral("602"), null})
        << QStringList();
    QTest::newRow("set: a number the contact has is not added twice")
        << three << threePhones << setPath
        << "<setContact><id>1</id><campaignId>9</campaignId><name>Ana</name><phone>601</phone></setContact>" << ok
        << TableRows{contact(QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("Ana")), second, third}
        << threePhones << QStringList();
    QTest::newRow("set: an unknown id still adds the phone under that id")
        << three << threePhones << setPath << "<setContact><id>50</id><phone>700</phone></setContact>" << ok << three
        << (TableRows(threePhones) << QStringList{QStringLiteral("50"), QStringLiteral("-1"), QStringLiteral("700"), null})
        << QStringList();
    QTest::newRow("set: an id that is no number")
        << three << threePhones << setPath << "<setContact><id>abc</id><phone>700</phone></setContact>"
        << error(QStringLiteral("SetContactERROR: Error updating contact")) << three << threePhones
        << QStringList{QStringLiteral("/services/setContact ERROR: Error updating contact abc: "
                                      "ERROR:  invalid input syntax for type integer: \"abc\"*")};
    QTest::newRow("set: a campaign that is no number")
        << TableRows() << TableRows() << setPath << "<setContact><campaignId>x</campaignId><phone>700</phone></setContact>"
        << error(QStringLiteral("SetContactERROR: Error writing contact")) << TableRows() << TableRows()
        << QStringList{QStringLiteral("/services/setContact ERROR: Error writing contact : "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
}

void TestContactServices::exchange()
{
    QFETCH(TableRows, contactsBefore);
    QFETCH(TableRows, phonesBefore);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("mv_contacts"), contactColumns(), contactsBefore, &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_phonenumbers"), phoneColumns,
                               phonesBefore, &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QFETCH(TableRows, contactsAfter);
    QFETCH(TableRows, phonesAfter);
    QCOMPARE(TableRowsIo::lines(readContacts(db)), TableRowsIo::lines(contactsAfter));
    QCOMPARE(TableRowsIo::lines(readPhones(db)), TableRowsIo::lines(phonesAfter));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestContactServices::failedRequestLeavesNoRow_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logLine");
    // The contact named "refused at commit" passes its statements and is
    // refused by a deferred constraint trigger at COMMIT; the number
    // "refused" is refused by its insert.
    QTest::newRow("new contact refused at commit")
        << "<setContact><name>refused at commit</name></setContact>"
        << SoapReply::error(QStringLiteral("SetContactERROR: Error writing contact"))
        << "/services/setContact ERROR: Error writing contact : ERROR:  refused at commit*";
    QTest::newRow("new contact and phone refused at commit")
        << "<setContact><name>refused at commit</name><phone>600</phone></setContact>"
        << SoapReply::error(QStringLiteral("SetContactERROR: Cannot insert a new phone for this contact"))
        << "/services/setContact ERROR: Cannot insert a new phone for contact 1: ERROR:  refused at commit*";
    QTest::newRow("update refused at commit")
        << "<setContact><id>5</id><name>refused at commit</name></setContact>"
        << SoapReply::error(QStringLiteral("SetContactERROR: Error updating contact"))
        << "/services/setContact ERROR: Error updating contact 5: ERROR:  refused at commit*";
    QTest::newRow("phone refused")
        << "<setContact><name>Eva</name><phone>refused</phone></setContact>"
        << SoapReply::error(QStringLiteral("SetContactERROR: Cannot insert a new phone for this contact"))
        << "/services/setContact ERROR: Cannot insert a new phone for contact 1: ERROR:  refused number*";
}

void TestContactServices::failedRequestLeavesNoRow()
{
    QFETCH(QString, request);
    QFETCH(QString, logLine);
    TestDatabase& db = m_fixture.database();
    QVERIFY2(db.exec(QStringLiteral(
                 "CREATE OR REPLACE FUNCTION refuse_marked_contact() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN IF NEW.name = 'refused at commit' THEN RAISE EXCEPTION 'refused at commit'; END IF; "
                 "RETURN NEW; END $$;\n"
                 "CREATE OR REPLACE FUNCTION refuse_marked_number() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN IF NEW.phonenumber = 'refused' THEN RAISE EXCEPTION 'refused number'; END IF; "
                 "RETURN NEW; END $$;\n"
                 "DROP TRIGGER IF EXISTS refuse_at_commit ON mv_contacts;\n"
                 "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT OR UPDATE ON mv_contacts "
                 "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_marked_contact();\n"
                 "DROP TRIGGER IF EXISTS refuse_number ON merovantis_predictivedialer_phonenumbers;\n"
                 "CREATE TRIGGER refuse_number BEFORE INSERT ON merovantis_predictivedialer_phonenumbers "
                 "FOR EACH ROW EXECUTE FUNCTION refuse_marked_number()")),
             qPrintable(db.lastError()));
    const TableRows before{contact(QStringLiteral("5"), QStringLiteral("7"), QStringLiteral("Old"))};
    QVERIFY(TableRowsIo::load(db, QStringLiteral("mv_contacts"), contactColumns(), before));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, setPath, request);
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse_at_commit ON mv_contacts;\n"
                                   "DROP TRIGGER refuse_number ON merovantis_predictivedialer_phonenumbers")));
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readContacts(db)), TableRowsIo::lines(before));
    QCOMPARE(TableRowsIo::lines(readPhones(db)), QStringList());
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_contactservices

KESTROVANE_TEST_GUILESS_MAIN(tst_contactservices::TestContactServices)
#include "tst_contactservices.moc"
