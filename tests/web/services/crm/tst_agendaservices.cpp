#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_agendaservices {

// getAgenda and setAgenda over real HTTP against the test database: rows
// before, the request, then the exact reply, the rows after and the
// web-service log lines.
class TestAgendaServices : public QObject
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

const QString getPath = QStringLiteral("/services/getAgenda");
const QString setPath = QStringLiteral("/services/setAgenda");
const QString null = TableRowsIo::nullText();
const QStringList entryColumns{QStringLiteral("contactid"), QStringLiteral("name"),     QStringLiteral("company"),
                               QStringLiteral("email"),     QStringLiteral("notes"),    QStringLiteral("username"),
                               QStringLiteral("context")};
const QStringList phoneColumns{QStringLiteral("contactid"), QStringLiteral("priority"), QStringLiteral("type"),
                               QStringLiteral("number"), QStringLiteral("description")};

// The slot elements of a request: {priority, type, number, description} per
// slot, numbered from 1; a null text leaves its element out.
QString slotElements(const TableRows& phoneSlots)
{
    QString xml;
    static const QStringList names{QStringLiteral("priority"), QStringLiteral("type"), QStringLiteral("number"),
                                   QStringLiteral("description")};
    for (qsizetype slot = 0; slot < phoneSlots.size(); ++slot) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString value = phoneSlots.at(slot).value(i);
            if (!value.isNull())
                xml += QStringLiteral("<%1%2>%3</%1%2>").arg(names.at(i)).arg(slot + 1).arg(value);
        }
    }
    return xml;
}

TableRows completeSlots(int count, int firstPriority = 1)
{
    TableRows phoneSlots;
    for (int i = 0; i < count; ++i)
        phoneSlots << QStringList{QString::number(firstPriority + i), QStringLiteral("mobile"),
                             QStringLiteral("6%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("slot %1").arg(i + 1)};
    return phoneSlots;
}

TableRows phonesOf(const QString& contactId, const TableRows& phoneSlots)
{
    TableRows rows;
    for (const QStringList& slot : phoneSlots)
        rows << (QStringList{contactId} + slot);
    return rows;
}

SoapElement entryElement(const QStringList& entry, const TableRows& phones)
{
    static const QStringList tags{QStringLiteral("contactId"), QStringLiteral("name"),     QStringLiteral("company"),
                                  QStringLiteral("email"),     QStringLiteral("notes"),    QStringLiteral("username"),
                                  QStringLiteral("context")};
    const auto text = [](const QString& value) { return value == null ? QString() : value; };
    SoapElement element(QStringLiteral("getAgenda"));
    for (qsizetype i = 0; i < tags.size(); ++i)
        element.appendChild(tags.at(i), text(entry.at(i)));
    for (qsizetype row = 0; row < phones.size(); ++row) {
        const QString n = QString::number(row + 1);
        element.appendChild(QStringLiteral("priority") + n, text(phones.at(row).at(1)));
        element.appendChild(QStringLiteral("type") + n, text(phones.at(row).at(2)));
        element.appendChild(QStringLiteral("number") + n, text(phones.at(row).at(3)));
        element.appendChild(QStringLiteral("description") + n, text(phones.at(row).at(4)));
    }
    return element;
}

TableRows readEntries(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT ") + entryColumns.join(QStringLiteral(", "))
                                     + QStringLiteral(" FROM merovantis_contacts ORDER BY contactid"));
}

TableRows readPhones(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT ") + phoneColumns.join(QStringLiteral(", "))
                                     + QStringLiteral(" FROM merovantis_contact_phones ORDER BY 1, 2, 3, 4, 5"));
}

} // namespace

void TestAgendaServices::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestAgendaServices::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_contacts, merovantis_contact_phones RESTART IDENTITY")));
}

void TestAgendaServices::exchange_data()
{
    QTest::addColumn<TableRows>("entriesBefore");
    QTest::addColumn<TableRows>("phonesBefore");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("entriesAfter");
    QTest::addColumn<TableRows>("phonesAfter");
    QTest::addColumn<QStringList>("logLines");

    const QStringList ana{QStringLiteral("1"), QStringLiteral("Ana"),   QStringLiteral("ACME & Co"),
                          QStringLiteral("ana@acme"), QStringLiteral("<notes>"), QStringLiteral("agent1"),
                          QStringLiteral("ctx")};
    const QStringList bare{QStringLiteral("2"), null, null, null, null, null, null};
    const TableRows entries{ana, bare};
    // Stored priority 7 first: the reply numbers rows, in priority order.
    const TableRows phones{{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("home"), QStringLiteral("917"),
                            QStringLiteral("evenings")},
                           {QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("work"), QStringLiteral("913"),
                            null}};
    const TableRows phonesInReplyOrder{phones.at(1), phones.at(0)};

    QTest::newRow("get: no id lists every entry, numbering rows not priorities")
        << entries << phones << getPath << "<getAgenda/>"
        << SoapReply::document({entryElement(ana, phonesInReplyOrder), entryElement(bare, {})}) << entries << phones
        << QStringList();
    QTest::newRow("get: one entry")
        << entries << phones << getPath << "<getAgenda><id>2</id></getAgenda>"
        << SoapReply::document({entryElement(bare, {})}) << entries << phones << QStringList();
    QTest::newRow("get: unknown id") << entries << phones << getPath << "<getAgenda><id>9</id></getAgenda>"
                                     << SoapReply::error(QStringLiteral("GetAgenda: No agenda contacts")) << entries
                                     << phones << QStringList();
    QTest::newRow("get: an id that is no number")
        << entries << phones << getPath << "<getAgenda><id>abc</id></getAgenda>"
        << SoapReply::error(QStringLiteral("GetAgendaERROR: Error getting agenda contact")) << entries << phones
        << QStringList{QStringLiteral("/services/getAgenda ERROR: Error getting agenda contact abc: "
                                      "ERROR:  invalid input syntax for type integer: \"abc\"*")};

    const QByteArray ok = SoapReply::ok();
    const QString newEntry = QStringLiteral("<name>Eva</name><company></company><email>eva@x</email>");
    const QStringList eva{QStringLiteral("1"), QStringLiteral("Eva"), null, QStringLiteral("eva@x"), null, null, null};
    TableRows firstIncomplete = completeSlots(3);
    firstIncomplete[0][3] = QString();
    QTest::newRow("set: slot 1 incomplete writes no phone")
        << TableRows() << TableRows() << setPath
        << "<setAgenda>" + newEntry + slotElements(firstIncomplete) + "</setAgenda>" << ok << TableRows{eva}
        << TableRows() << QStringList();
    TableRows fourthWithoutDescription = completeSlots(5);
    fourthWithoutDescription[3][3] = QString();
    QTest::newRow("set: phoneSlots 1-3 complete, slot 4 without description")
        << TableRows() << TableRows() << setPath
        << "<setAgenda>" + newEntry + slotElements(fourthWithoutDescription) + "</setAgenda>" << ok << TableRows{eva}
        << phonesOf(QStringLiteral("1"), completeSlots(3)) << QStringList();
    QTest::newRow("set: 15 complete phoneSlots, priority16 ignored")
        << TableRows() << TableRows() << setPath
        << "<setAgenda>" + newEntry + slotElements(completeSlots(16)) + "</setAgenda>" << ok << TableRows{eva}
        << phonesOf(QStringLiteral("1"), completeSlots(15)) << QStringList();
    QTest::newRow("set: on an entry, the slot's priority selects the phone; a new priority adds one")
        << entries << phones << setPath
        << "<setAgenda><id>1</id><name>Ana B</name>"
               + slotElements({{QStringLiteral("7"), QStringLiteral("fax"), QStringLiteral("999"), QStringLiteral("new")},
                               {QStringLiteral("5"), QStringLiteral("home"), QStringLiteral("915"), QStringLiteral("added")}})
               + "</setAgenda>"
        << ok << TableRows{{QStringLiteral("1"), QStringLiteral("Ana B"), null, null, null, null, null}, bare}
        << TableRows{phones.at(1),
                     {QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("home"), QStringLiteral("915"),
                      QStringLiteral("added")},
                     {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("fax"), QStringLiteral("999"),
                      QStringLiteral("new")}}
        << QStringList();
    QTest::newRow("set: an unknown id still writes the phones under it")
        << entries << phones << setPath << "<setAgenda><id>40</id>" + slotElements(completeSlots(1)) + "</setAgenda>"
        << ok << entries << (TableRows(phones) << (QStringList{QStringLiteral("40")} + completeSlots(1).at(0)))
        << QStringList();
    QTest::newRow("set: an id that is no number")
        << entries << phones << setPath << "<setAgenda><id>abc</id>" + slotElements(completeSlots(1)) + "</setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Error updating agenda contact")) << entries << phones
        << QStringList{QStringLiteral("/services/setAgenda ERROR: Error updating agenda contact abc: "
                                      "ERROR:  invalid input syntax for type integer: \"abc\"*")};
    QTest::newRow("set: a priority that is no number, on an entry")
        << entries << phones << setPath
        << "<setAgenda><id>1</id>"
               + slotElements({{QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("555"), QStringLiteral("d")}})
               + "</setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Cannot insert a phone for this contact")) << entries
        << phones
        << QStringList{QStringLiteral("/services/setAgenda ERROR: Cannot insert the phone 555 for contact 1: "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
    QTest::newRow("set: a priority that is no number, on a new entry")
        << TableRows() << TableRows() << setPath
        << "<setAgenda>" + newEntry
               + slotElements({completeSlots(1).at(0),
                               {QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("555"), QStringLiteral("d")}})
               + "</setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Cannot insert a new phone for this contact")) << TableRows()
        << TableRows()
        << QStringList{QStringLiteral("/services/setAgenda ERROR: Cannot insert the phone 555 for contact 1: "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
}

void TestAgendaServices::exchange()
{
    QFETCH(TableRows, entriesBefore);
    QFETCH(TableRows, phonesBefore);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(TableRows, entriesAfter);
    QFETCH(TableRows, phonesAfter);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_contacts"), entryColumns, entriesBefore, &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_contact_phones"), phoneColumns, phonesBefore, &error),
             qPrintable(error));
    QVERIFY(db.exec(QStringLiteral("SELECT setval('merovantis_contacts_contactid_seq', "
                                   "GREATEST(1, (SELECT max(contactid) FROM merovantis_contacts)), "
                                   "(SELECT count(*) > 0 FROM merovantis_contacts))")));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readEntries(db)), TableRowsIo::lines(entriesAfter));
    // The phones have no key: compared as a set.
    QStringList phoneLines = TableRowsIo::lines(readPhones(db));
    QStringList expectedPhoneLines = TableRowsIo::lines(phonesAfter);
    phoneLines.sort();
    expectedPhoneLines.sort();
    QCOMPARE(phoneLines, expectedPhoneLines);
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestAgendaServices::failedRequestLeavesNoRow_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logLine");
    // An entry named "refused at commit" passes its statements and is
    // refused by a deferred constraint trigger at COMMIT; the answer is that
    // of the request's last write.
    QTest::newRow("new entry")
        << "<setAgenda><name>refused at commit</name></setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Error writing contact"))
        << "/services/setAgenda ERROR: Error writing contact : ERROR:  refused at commit*";
    QTest::newRow("new entry with phones")
        << "<setAgenda><name>refused at commit</name>" + slotElements(completeSlots(2)) + "</setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Cannot insert a new phone for this contact"))
        << "/services/setAgenda ERROR: Cannot insert the phone 601 for contact 2: ERROR:  refused at commit*";
    QTest::newRow("entry update")
        << "<setAgenda><id>1</id><name>refused at commit</name></setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Error updating agenda contact"))
        << "/services/setAgenda ERROR: Error updating agenda contact 1: ERROR:  refused at commit*";
    QTest::newRow("entry update with a phone changed")
        << "<setAgenda><id>1</id><name>refused at commit</name>" + slotElements(completeSlots(1, 3)) + "</setAgenda>"
        << SoapReply::error(QStringLiteral("SetAgendaERROR: Cannot update a phone for this contact"))
        << "/services/setAgenda ERROR: Cannot update the phone 600 for contact 1: ERROR:  refused at commit*";
}

void TestAgendaServices::failedRequestLeavesNoRow()
{
    QFETCH(QString, request);
    QFETCH(QString, logLine);
    TestDatabase& db = m_fixture.database();
    QVERIFY2(db.exec(QStringLiteral(
                 "CREATE OR REPLACE FUNCTION refuse_marked_entry() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN IF NEW.name = 'refused at commit' THEN RAISE EXCEPTION 'refused at commit'; END IF; "
                 "RETURN NEW; END $$;\n"
                 "DROP TRIGGER IF EXISTS refuse_at_commit ON merovantis_contacts;\n"
                 "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT OR UPDATE ON merovantis_contacts "
                 "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_marked_entry();\n"
                 "INSERT INTO merovantis_contacts (name) VALUES ('Ana');\n"
                 "INSERT INTO merovantis_contact_phones VALUES (1, 3, 'work', '913', 'desk')")),
             qPrintable(db.lastError()));
    const TableRows entriesBefore = readEntries(db);
    const TableRows phonesBefore = readPhones(db);

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, setPath, request);
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse_at_commit ON merovantis_contacts")));
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readEntries(db)), TableRowsIo::lines(entriesBefore));
    QCOMPARE(TableRowsIo::lines(readPhones(db)), TableRowsIo::lines(phonesBefore));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_agendaservices

KESTROVANE_TEST_GUILESS_MAIN(tst_agendaservices::TestAgendaServices)
#include "tst_agendaservices.moc"
