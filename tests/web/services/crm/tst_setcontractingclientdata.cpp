#include "web/soapelement.h"

#include "support/web/contractingrows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_setcontractingclientdata {

using namespace ContractingRows;

// setContractingClientData over real HTTP against the test database: rows
// before, the request, then the exact reply, the contact, record and
// answer rows after and the web-service log lines.
class TestSetContractingClientData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void write_data();
    void write();
    void newIdIsTheInsertedRow();
    void failureLeavesNothing_data();
    void failureLeavesNothing();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString url = QStringLiteral("/w3k/setContractingClientData");
const QString logged = QStringLiteral("/w3K/setContractingClientData");
const QString null = TableRowsIo::nullText();

using Fields = QHash<QString, QString>;

// The request: a null control value leaves its element out, an empty one
// sends it without content.
QString request(const QString& contractingId, const QString& contactId, const QString& answerId,
                const QHash<QString, QString>& fields)
{
    QString xml = QStringLiteral("<setContractingClientData>");
    const auto element = [&xml](const QString& tag, const QString& text) {
        if (!text.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(tag, SoapElement::escapeText(text));
    };
    element(QStringLiteral("contractingid"), contractingId);
    element(QStringLiteral("contactid"), contactId);
    element(QStringLiteral("answerid"), answerId);
    QStringList elements = fields.keys();
    elements.sort();
    for (const QString& tag : elements)
        element(tag, fields.value(tag));
    return xml + QStringLiteral("</setContractingClientData>");
}

QByteArray written(const QString& id)
{
    SoapElement reply(QStringLiteral("setContractingClientData"));
    reply.appendChild(QStringLiteral("contractingid"), id);
    return SoapReply::document({reply});
}

QString success(const QString& id, const QString& contactId, const QString& answerId, const QString& verb)
{
    return logged + QStringLiteral("Contracting '%1' for the contactid '%2' and answerid '%3' %4 successfully.")
                        .arg(id, contactId, answerId, verb);
}

QHash<QString, QString> without(QHash<QString, QString> fields, const QStringList& elements)
{
    for (const QString& element : elements)
        fields.remove(element);
    return fields;
}

const QHash<QString, QString> oldFields{{QStringLiteral("name"), QStringLiteral("Old")},
                                        {QStringLiteral("surname"), QStringLiteral("Former")},
                                        {QStringLiteral("product"), QStringLiteral("old product")},
                                        {QStringLiteral("amount"), QStringLiteral("10")},
                                        {QStringLiteral("cancellation_reason"), QStringLiteral("1")}};

} // namespace

void TestSetContractingClientData::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestSetContractingClientData::init()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral(
        "TRUNCATE mv_contacts, mv_contacts_contracting, merovantis_flow_answers RESTART IDENTITY")));
    // Contact 7 and its record 0 (an id the markers "0" and "-1" never
    // reach), answers 5 and 6 without a record.
    QVERIFY(TableRowsIo::load(db, QStringLiteral("mv_contacts"), contactColumns(),
                              {contact(QStringLiteral("7"), oldFields, QStringLiteral("4"), QStringLiteral("2"))}));
    QVERIFY(TableRowsIo::load(db, QStringLiteral("mv_contacts_contracting"), recordColumns(),
                              {record(QStringLiteral("0"), QStringLiteral("7"), oldFields)}));
    QVERIFY(TableRowsIo::load(db, QStringLiteral("merovantis_flow_answers"), answerColumns(),
                              {{QStringLiteral("5"), null}, {QStringLiteral("6"), null}}));
}

void TestSetContractingClientData::write_data()
{
    QTest::addColumn<QString>("contractingId");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QString>("answerId");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("contactsAfter");
    QTest::addColumn<TableRows>("recordsAfter");
    QTest::addColumn<TableRows>("answersAfter");
    QTest::addColumn<QStringList>("logLines");

    const QString seven = QStringLiteral("7");
    const QString five = QStringLiteral("5");
    const QHash<QString, QString> all = everyField();
    const QStringList writtenContact = contact(seven, all, QStringLiteral("4"), QStringLiteral("2"));
    const QStringList oldContact = contact(seven, oldFields, QStringLiteral("4"), QStringLiteral("2"));
    const QStringList oldRecord = record(QStringLiteral("0"), seven, oldFields);
    const TableRows linked{{five, QStringLiteral("1")}, {QStringLiteral("6"), null}};
    const TableRows unlinked{{five, null}, {QStringLiteral("6"), null}};
    const TableRows inserted{oldRecord, record(QStringLiteral("1"), seven, all, false)};

    for (const QString& marker : {QString(), QStringLiteral(""), QStringLiteral("0"), QStringLiteral("-1")}) {
        QTest::addRow("new record, contractingid %s", marker.isNull() ? "absent" : qPrintable('"' + marker + '"'))
            << marker << seven << five << all << written(QStringLiteral("1")) << TableRows{writtenContact} << inserted
            << linked << QStringList{success(QStringLiteral("1"), seven, five, QStringLiteral("INSERTED"))};
    }
    for (const QString& id : {QStringLiteral("00"), QStringLiteral(" 0")}) {
        QTest::addRow("contractingid \"%s\" updates record 0", qPrintable(id))
            << id << seven << five << all << written(id) << TableRows{writtenContact}
            << TableRows{record(QStringLiteral("0"), seven, all)} << unlinked
            << QStringList{success(id, seven, five, QStringLiteral("UPDATED"))};
    }
    QTest::newRow("an update stores the cancellation reason and leaves the answer alone")
        << QStringLiteral("0 ") << seven << QStringLiteral("6") << all << written(QStringLiteral("0 "))
        << TableRows{writtenContact} << TableRows{record(QStringLiteral("0"), seven, all)} << unlinked
        << QStringList{success(QStringLiteral("0 "), seven, QStringLiteral("6"), QStringLiteral("UPDATED"))};
    QTest::newRow("an unknown record: nothing updated, the id repeated")
        << QStringLiteral("42") << seven << five << all << written(QStringLiteral("42")) << TableRows{writtenContact}
        << TableRows{oldRecord} << unlinked
        << QStringList{success(QStringLiteral("42"), seven, five, QStringLiteral("UPDATED"))};
    QTest::newRow("contractingid not a number: the contact is left as it was")
        << QStringLiteral("abc") << seven << five << all
        << SoapReply::error(QStringLiteral("SetContractingClientData ERROR: Error setting client contracting Data"))
        << TableRows{oldContact} << TableRows{oldRecord} << unlinked
        << QStringList{logged + QStringLiteral(" ERROR: Error setting client contracting Data: "
                                               "ERROR:  invalid input syntax for type integer: \"abc\"*")};
    QTest::newRow("new record without contactid: no contact written, record without contact")
        << QString() << QString() << five << all << written(QStringLiteral("1")) << TableRows{oldContact}
        << TableRows{oldRecord, record(QStringLiteral("1"), QString(), all, false)} << linked
        << QStringList{success(QStringLiteral("1"), QString(), five, QStringLiteral("INSERTED"))};
    QTest::newRow("update without contactid: the record loses its contact")
        << QStringLiteral("00") << QString() << five << all << written(QStringLiteral("00")) << TableRows{oldContact}
        << TableRows{record(QStringLiteral("0"), QString(), all)} << unlinked
        << QStringList{success(QStringLiteral("00"), QString(), five, QStringLiteral("UPDATED"))};
    QTest::newRow("new record without answerid: created, nothing linked")
        << QStringLiteral("-1") << seven << QString() << all << written(QStringLiteral("1"))
        << TableRows{writtenContact} << inserted << unlinked
        << QStringList{success(QStringLiteral("1"), seven, QString(), QStringLiteral("INSERTED"))};
    const QStringList leftOut{QStringLiteral("surname"), QStringLiteral("product"), QStringLiteral("amount")};
    QHash<QString, QString> emptied = without(all, leftOut);
    emptied.insert(QStringLiteral("city"), QStringLiteral(""));
    QTest::newRow("fields left out or sent empty are cleared in both halves")
        << QStringLiteral("00") << seven << five << emptied << written(QStringLiteral("00"))
        << TableRows{contact(seven, without(emptied, {QStringLiteral("city")}), QStringLiteral("4"), QStringLiteral("2"))}
        << TableRows{record(QStringLiteral("0"), seven, emptied)} << unlinked
        << QStringList{success(QStringLiteral("00"), seven, five, QStringLiteral("UPDATED"))};
    QTest::newRow("texts are stored as sent")
        << QString() << seven << five
        << QHash<QString, QString>{{QStringLiteral("name"), QStringLiteral(" <Ana & Luis> ")},
                                   {QStringLiteral("contrato"), QStringLiteral("l1\nl2")}}
        << written(QStringLiteral("1"))
        << TableRows{contact(seven, {{QStringLiteral("name"), QStringLiteral(" <Ana & Luis> ")}}, QStringLiteral("4"),
                             QStringLiteral("2"))}
        << TableRows{oldRecord, record(QStringLiteral("1"), seven, {{QStringLiteral("contrato"), QStringLiteral("l1\nl2")}})}
        << linked << QStringList{success(QStringLiteral("1"), seven, five, QStringLiteral("INSERTED"))};
}

void TestSetContractingClientData::write()
{
    QFETCH(QString, contractingId);
    QFETCH(QString, contactId);
    QFETCH(QString, answerId);
    QFETCH(Fields, fields);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();

    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, url, request(contractingId, contactId, answerId, fields));
    QTEST(exchange.reply.body, "reply");
    QFETCH(TableRows, contactsAfter);
    QFETCH(TableRows, recordsAfter);
    QFETCH(TableRows, answersAfter);
    QCOMPARE(TableRowsIo::lines(readContacts(db)), TableRowsIo::lines(contactsAfter));
    QCOMPARE(TableRowsIo::lines(readRecords(db)), TableRowsIo::lines(recordsAfter));
    QCOMPARE(TableRowsIo::lines(readAnswers(db)), TableRowsIo::lines(answersAfter));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestSetContractingClientData::newIdIsTheInsertedRow()
{
    TestDatabase& db = m_fixture.database();
    // Another writer drawing from the sequence right after the insert, as a
    // concurrent session can: the sequence's last value then names no row of
    // this request.
    QVERIFY2(db.exec(QStringLiteral(
                 "CREATE OR REPLACE FUNCTION draw_contracting_id() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN PERFORM nextval('mv_contacts_contracting_id_seq'); RETURN NULL; END $$;\n"
                 "CREATE TRIGGER draw_contracting_id AFTER INSERT ON mv_contacts_contracting "
                 "FOR EACH ROW EXECUTE FUNCTION draw_contracting_id()")),
             qPrintable(db.lastError()));
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, url, request(QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("6"), everyField()));
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER draw_contracting_id ON mv_contacts_contracting")));

    QCOMPARE(exchange.reply.body, written(QStringLiteral("1")));
    QCOMPARE(TableRowsIo::read(db, QStringLiteral("SELECT last_value FROM mv_contacts_contracting_id_seq")),
             TableRows{{QStringLiteral("2")}});
    QCOMPARE(TableRowsIo::lines(readRecords(db)),
             TableRowsIo::lines({record(QStringLiteral("0"), QStringLiteral("7"), oldFields),
                                 record(QStringLiteral("1"), QStringLiteral("7"), everyField(), false)}));
    QCOMPARE(TableRowsIo::lines(readAnswers(db)),
             TableRowsIo::lines({{QStringLiteral("5"), null}, {QStringLiteral("6"), QStringLiteral("1")}}));
    QCOMPARE(exchange.logLines,
             QStringList{success(QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("INSERTED"))});
}

void TestSetContractingClientData::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("contractingId");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<QString>("logLine");

    const QString contactFailure = QStringLiteral("SetContractingClientData ERROR: Error setting client Data");
    const QString recordFailure =
        QStringLiteral("SetContractingClientData ERROR: Error setting client contracting Data");
    QTest::newRow("contact refused, new record")
        << QString() << "BEFORE UPDATE ON mv_contacts FOR EACH ROW EXECUTE FUNCTION refuse('contact refused')"
        << contactFailure
        << logged + " ERROR: Error setting client Data with id 7: ERROR:  contact refused*";
    QTest::newRow("contact refused, update")
        << QStringLiteral("0 ")
        << "BEFORE UPDATE ON mv_contacts FOR EACH ROW EXECUTE FUNCTION refuse('contact refused')" << contactFailure
        << logged + " ERROR: Error setting client Data: ERROR:  contact refused*";
    QTest::newRow("record insert refused")
        << QStringLiteral("0")
        << "BEFORE INSERT ON mv_contacts_contracting FOR EACH ROW EXECUTE FUNCTION refuse('insert refused')"
        << recordFailure << logged + " ERROR: Error setting client contracting Data: ERROR:  insert refused*";
    QTest::newRow("record update refused")
        << QStringLiteral("00")
        << "BEFORE UPDATE ON mv_contacts_contracting FOR EACH ROW EXECUTE FUNCTION refuse('update refused')"
        << recordFailure << logged + " ERROR: Error setting client contracting Data: ERROR:  update refused*";
    QTest::newRow("answer link refused")
        << QStringLiteral("-1")
        << "BEFORE UPDATE ON merovantis_flow_answers FOR EACH ROW EXECUTE FUNCTION refuse('link refused')"
        << QStringLiteral("SetContractingClientData ERROR: Error updating show flow answer")
        << logged + " ERROR: Error updating show flow answer: ERROR:  link refused*";
    QTest::newRow("new record refused at commit")
        << QString()
        << "AFTER INSERT ON mv_contacts_contracting DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
           "EXECUTE FUNCTION refuse('refused at commit')"
        << recordFailure << logged + " ERROR: Error setting client contracting Data: ERROR:  refused at commit*";
    QTest::newRow("update refused at commit")
        << QStringLiteral("00")
        << "AFTER UPDATE ON mv_contacts DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
           "EXECUTE FUNCTION refuse('refused at commit')"
        << recordFailure << logged + " ERROR: Error setting client contracting Data: ERROR:  refused at commit*";
}

void TestSetContractingClientData::failureLeavesNothing()
{
    QFETCH(QString, contractingId);
    QFETCH(QString, trigger);
    QFETCH(QString, replyText);
    QFETCH(QString, logLine);
    TestDatabase& db = m_fixture.database();
    const TableRows contactsBefore = readContacts(db);
    const TableRows recordsBefore = readRecords(db);
    const TableRows answersBefore = readAnswers(db);
    const bool atCommit = trigger.contains(QLatin1String("DEFERRED"));
    QVERIFY2(db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                    "$$ BEGIN RAISE EXCEPTION '%', TG_ARGV[0]; END $$;\n"
                                    "CREATE %1TRIGGER refuse_write ")
                         .arg(atCommit ? QStringLiteral("CONSTRAINT ") : QString())
                     + trigger),
             qPrintable(db.lastError()));
    // "<timing> <event> ON <table> ..."
    const QString table = trigger.section(QLatin1Char(' '), 3, 3);

    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, url, request(contractingId, QStringLiteral("7"), QStringLiteral("5"), everyField()));
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse_write ON ") + table));

    QCOMPARE(exchange.reply.body, SoapReply::error(replyText));
    QCOMPARE(TableRowsIo::lines(readContacts(db)), TableRowsIo::lines(contactsBefore));
    QCOMPARE(TableRowsIo::lines(readRecords(db)), TableRowsIo::lines(recordsBefore));
    QCOMPARE(TableRowsIo::lines(readAnswers(db)), TableRowsIo::lines(answersBefore));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_setcontractingclientdata

KESTROVANE_TEST_GUILESS_MAIN(tst_setcontractingclientdata::TestSetContractingClientData)
#include "tst_setcontractingclientdata.moc"
