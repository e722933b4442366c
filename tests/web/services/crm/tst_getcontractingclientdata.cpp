#include "web/soapelement.h"

#include "support/web/contractingrows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_getcontractingclientdata {

using namespace ContractingRows;

// getContractingClientData over real HTTP against the test database, and a
// record written by setContractingClientData read back: exact reply bytes
// and web-service log lines.
class TestGetContractingClientData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void read_data();
    void read();
    void writtenRecordReadsBack();

private:
    WebServiceFixture m_fixture;
};

namespace {

using Values = QHash<QString, QString>;

const QString url = QStringLiteral("/services/getContractingClientData");
const QString logged = QStringLiteral("/w3K/getContractingClientData");
const QString null = TableRowsIo::nullText();

// The children of a reply element, in order: the client half first.
const QStringList replyElements{
    QStringLiteral("name"),         QStringLiteral("surname"),          QStringLiteral("phone"),
    QStringLiteral("mobile"),       QStringLiteral("address"),          QStringLiteral("city"),
    QStringLiteral("province"),     QStringLiteral("cp"),               QStringLiteral("email"),
    QStringLiteral("source"),       QStringLiteral("document"),         QStringLiteral("sex"),
    QStringLiteral("company"),      QStringLiteral("current_line"),     QStringLiteral("current_adsl"),
    QStringLiteral("cov_yacom"),    QStringLiteral("cov_jazztel"),      QStringLiteral("cov_ono"),
    QStringLiteral("cov_orange"),   QStringLiteral("cov_ninguno"),      QStringLiteral("contractingPhone"),
    QStringLiteral("birthDate"),    QStringLiteral("account"),          QStringLiteral("observation"),
    QStringLiteral("sale_observation"), QStringLiteral("idDireccion"),  QStringLiteral("product"),
    QStringLiteral("contactId"),    QStringLiteral("category"),         QStringLiteral("cancellation_reason"),
    QStringLiteral("policyType"),   QStringLiteral("companyS"),         QStringLiteral("amount"),
    QStringLiteral("paymentType"),  QStringLiteral("m2"),               QStringLiteral("domicilio"),
    QStringLiteral("servicio"),     QStringLiteral("categoria"),        QStringLiteral("agregado"),
    QStringLiteral("contrato")};

// One reply element with the first `count` children; a value not given is
// an empty child.
SoapElement found(const Values& values, qsizetype count)
{
    SoapElement element(QStringLiteral("getContractingClientData"));
    for (qsizetype index = 0; index < count; ++index)
        element.appendChild(replyElements.at(index), values.value(replyElements.at(index)));
    return element;
}

// "<prefix><element>" for every field of the client half (product and
// source included, as a client writes them).
Values clientFields(const QString& prefix)
{
    Values fields;
    for (const auto& [element, column] : contactColumnsByElement())
        fields.insert(element, prefix + element);
    return fields;
}

Values saleFields(const QString& prefix)
{
    Values fields;
    for (const auto& [element, column] : recordColumnsByElement())
        fields.insert(element, prefix + element);
    return fields;
}

Values merged(Values values, const Values& more)
{
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

QByteArray error(const QString& text)
{
    return SoapReply::error(text);
}

} // namespace

void TestGetContractingClientData::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestGetContractingClientData::init()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral(
        "TRUNCATE mv_contacts, mv_contacts_contracting, merovantis_flow_answers, merovantis_lead_data, "
        "merovantis_lead_rel_campaign, merovantis_predictivedialer_phonenumbers, "
        "merovantis_lead_cancellation_reason RESTART IDENTITY")));
    QString failed;
    // Lead 2 has a source, lead 3 an empty one. Campaign 4 has one link,
    // campaign 5 two, campaign 6 none.
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_data"), {QStringLiteral("id"), QStringLiteral("source")},
                               {{QStringLiteral("2"), QStringLiteral("lead-src")}, {QStringLiteral("3"), QString("")}},
                               &failed),
             qPrintable(failed));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_rel_campaign"),
                               {QStringLiteral("campaignid"), QStringLiteral("type"), QStringLiteral("source")},
                               {{QStringLiteral("4"), QStringLiteral("t"), QStringLiteral("link-src")},
                                {QStringLiteral("5"), QStringLiteral("t"), QStringLiteral("link-a")},
                                {QStringLiteral("5"), QStringLiteral("u"), QStringLiteral("link-b")}},
                               &failed),
             qPrintable(failed));
    const Values noPhones{{QStringLiteral("name"), QStringLiteral("Bea")}};
    Values emptyPhone = noPhones;
    emptyPhone.insert(QStringLiteral("phone"), QStringLiteral(""));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("mv_contacts"), contactColumns(),
                               {contact(QStringLiteral("7"), clientFields(QStringLiteral("c-")), QStringLiteral("4"),
                                        QStringLiteral("2")),
                                contact(QStringLiteral("8"), noPhones, QStringLiteral("4"), QStringLiteral("3")),
                                contact(QStringLiteral("9"), emptyPhone, QStringLiteral("6")),
                                contact(QStringLiteral("10"), noPhones, QStringLiteral("5"), QStringLiteral("3")),
                                contact(QStringLiteral("11"), noPhones, QStringLiteral("6"))},
                               &failed),
             qPrintable(failed));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_phonenumbers"),
                               {QStringLiteral("contactid"), QStringLiteral("campaignid"), QStringLiteral("phonenumber")},
                               {{QStringLiteral("8"), QStringLiteral("4"), QStringLiteral("p1")},
                                {QStringLiteral("9"), QStringLiteral("6"), QStringLiteral("q1")},
                                {QStringLiteral("8"), QStringLiteral("4"), QStringLiteral("p2")},
                                {QStringLiteral("11"), QStringLiteral("6"), QStringLiteral("r1")},
                                {QStringLiteral("8"), QStringLiteral("4"), QStringLiteral("p3")}},
                               &failed),
             qPrintable(failed));
    Values sale = saleFields(QStringLiteral("s-"));
    sale.insert(QStringLiteral("cancellation_reason"), QStringLiteral("3"));
    Values unknownReason = saleFields(QStringLiteral("t-"));
    unknownReason.insert(QStringLiteral("cancellation_reason"), QStringLiteral("99"));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("mv_contacts_contracting"), recordColumns(),
                               {record(QStringLiteral("101"), QStringLiteral("7"), sale),
                                record(QStringLiteral("102"), QStringLiteral("8"), unknownReason),
                                record(QStringLiteral("103"), QStringLiteral("99"), sale)},
                               &failed),
             qPrintable(failed));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_cancellation_reason"),
                               {QStringLiteral("reasonid"), QStringLiteral("reason")},
                               {{QStringLiteral("3"), QStringLiteral("too expensive")}}, &failed),
             qPrintable(failed));
}

void TestGetContractingClientData::read_data()
{
    QTest::addColumn<QString>("contractingId");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    // Contact 7 as read: its product (aux9) and written source (aux10) are
    // not shown; the source is its lead's.
    const Values seven = merged(clientFields(QStringLiteral("c-")), {{QStringLiteral("source"), QStringLiteral("lead-src")},
                                                                    {QStringLiteral("product"), QString()}});
    const QByteArray sevenAlone = SoapReply::document({found(seven, 20)});
    const Values eight{{QStringLiteral("name"), QStringLiteral("Bea")},
                       {QStringLiteral("phone"), QStringLiteral("p1")},
                       {QStringLiteral("mobile"), QStringLiteral("p2")},
                       {QStringLiteral("source"), QStringLiteral("link-src")}};

    QTest::newRow("by contact: the client half")
        << QString() << QStringLiteral("7") << sevenAlone << QStringList();
    QTest::newRow("by record: the whole record with the reason's text")
        << QStringLiteral("101") << QString()
        << SoapReply::document({found(merged(merged(seven, saleFields(QStringLiteral("s-"))),
                                             {{QStringLiteral("contactId"), QStringLiteral("7")},
                                              {QStringLiteral("cancellation_reason"), QStringLiteral("too expensive")}}),
                                      40)})
        << QStringList();
    QTest::newRow("both given: by contact") << QStringLiteral("102") << QStringLiteral("7") << sevenAlone
                                            << QStringList();
    QTest::newRow("neither given")
        << QString() << QString() << error(QStringLiteral("GetContractingClientData WARNING: No client Data could be retrieved"))
        << QStringList{logged + QStringLiteral(" : No client Data could be retrieved for ")};
    QTest::newRow("an empty contactid reads by record")
        << QStringLiteral("55") << QStringLiteral("") << error(QStringLiteral("GetContractingClientData WARNING: No client Data could be retrieved"))
        << QStringList{logged + QStringLiteral(" : No client Data could be retrieved for 55")};
    QTest::newRow("an unknown contact: the contractingid in the line")
        << QStringLiteral("12") << QStringLiteral("70")
        << error(QStringLiteral("GetContractingClientData WARNING: No client Data could be retrieved"))
        << QStringList{logged + QStringLiteral(" : No client Data could be retrieved for 12")};
    QTest::newRow("a record whose contact is missing is not found")
        << QStringLiteral("103") << QString()
        << error(QStringLiteral("GetContractingClientData WARNING: No client Data could be retrieved"))
        << QStringList{logged + QStringLiteral(" : No client Data could be retrieved for 103")};
    QTest::newRow("a record id that is no number")
        << QStringLiteral("abc") << QString()
        << error(QStringLiteral("GetContractingClientData ERROR: Error getting client Data"))
        << QStringList{logged + QStringLiteral(" ERROR: Error getting client Data abc: "
                                               "ERROR:  invalid input syntax for type integer: \"abc\"*")};
    QTest::newRow("phone and mobile NULL: the first two numbers, the link's source for an empty lead source")
        << QString() << QStringLiteral("8") << SoapReply::document({found(eight, 20)}) << QStringList();
    QTest::newRow("by record: numbers of the record's contact, a reason without its row is empty")
        << QStringLiteral("102") << QString()
        << SoapReply::document({found(merged(merged(eight, saleFields(QStringLiteral("t-"))),
                                             {{QStringLiteral("contactId"), QStringLiteral("8")},
                                              {QStringLiteral("cancellation_reason"), QString()}}),
                                      40)})
        << QStringList();
    QTest::newRow("one number: phone from it, mobile empty; neither lead nor link: no source")
        << QString() << QStringLiteral("11")
        << SoapReply::document({found({{QStringLiteral("name"), QStringLiteral("Bea")},
                                       {QStringLiteral("phone"), QStringLiteral("r1")}},
                                      20)})
        << QStringList();
    QTest::newRow("an empty phone is no NULL: no lookup")
        << QString() << QStringLiteral("9")
        << SoapReply::document({found({{QStringLiteral("name"), QStringLiteral("Bea")}}, 20)}) << QStringList();
    QTest::newRow("two links of the campaign: two elements")
        << QString() << QStringLiteral("10")
        << SoapReply::document({found({{QStringLiteral("name"), QStringLiteral("Bea")},
                                       {QStringLiteral("source"), QStringLiteral("link-a")}},
                                      20),
                                found({{QStringLiteral("name"), QStringLiteral("Bea")},
                                       {QStringLiteral("source"), QStringLiteral("link-b")}},
                                      20)})
        << QStringList();
}

void TestGetContractingClientData::read()
{
    QFETCH(QString, contractingId);
    QFETCH(QString, contactId);
    QFETCH(QStringList, logLines);
    QString xml = QStringLiteral("<getContractingClientData>");
    if (!contractingId.isNull())
        xml += QStringLiteral("<contractingid>%1</contractingid>").arg(contractingId);
    if (!contactId.isNull())
        xml += QStringLiteral("<contactid>%1</contactid>").arg(contactId);
    xml += QStringLiteral("</getContractingClientData>");

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, xml);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestGetContractingClientData::writtenRecordReadsBack()
{
    const Values sent = everyField();
    QString write = QStringLiteral("<setContractingClientData><contactid>7</contactid>");
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        write += QStringLiteral("<%1>%2</%1>").arg(it.key(), it.value());
    write += QStringLiteral("</setContractingClientData>");
    const LoggedExchange written =
        LoggedExchange::post(m_fixture, QStringLiteral("/w3k/setContractingClientData"), write);
    SoapElement writtenReply(QStringLiteral("setContractingClientData"));
    writtenReply.appendChild(QStringLiteral("contractingid"), QStringLiteral("1"));
    QCOMPARE(written.reply.body, SoapReply::document({writtenReply}));

    const LoggedExchange read = LoggedExchange::post(
        m_fixture, url, QStringLiteral("<getContractingClientData><contractingid>1</contractingid></getContractingClientData>"));
    // Every value in its own child but the source (the lead's) and the
    // reason (a new record stores none).
    const Values expected = merged(sent, {{QStringLiteral("source"), QStringLiteral("lead-src")},
                                          {QStringLiteral("cancellation_reason"), QString()},
                                          {QStringLiteral("contactId"), QStringLiteral("7")}});
    QCOMPARE(read.reply.body, SoapReply::document({found(expected, 40)}));
    QCOMPARE(read.logLines, QStringList());
}

} // namespace tst_getcontractingclientdata

KESTROVANE_TEST_GUILESS_MAIN(tst_getcontractingclientdata::TestGetContractingClientData)
#include "tst_getcontractingclientdata.moc"
