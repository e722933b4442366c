#include "web/datawebservice.h"
#include "web/soapelement.h"
#include "web/webdate.h"
#include "web/webrequestcontext.h"

#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QDomDocument>
#include <QTest>

namespace tst_webdate {

// The strict reader of request dates and the two ways of reading an
// argument, and the date check of a data service's cycle: a refused date is
// answered and logged before the reply builder (and so before any
// connection) runs.
class TestWebDate : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void dayRange_data();
    void dayRange();
    void argumentReading_data();
    void argumentReading();
    void refusedDate_data();
    void refusedDate();

private:
    TestEnvironment m_env;
};

} // namespace tst_webdate

// Outside the file's namespace: the test compares their names as the daemon writes them.
namespace {

constexpr int date = int(WebDate::Form::Date);
constexpr int dateTime = int(WebDate::Form::DateTime);
constexpr int exact = int(WebDate::Form::ExactDateTime);

// A report-like service that takes a date and an exact date-time.
class DateProbe : public DataWebService
{
    Q_OBJECT

public:
    DateProbe()
        : DataWebService(QStringLiteral("/w3K/dateProbe"), nullptr, QStringLiteral("dateProbe"), Lock::None)
    {
    }

    int built = 0;

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override
    {
        return checkDate(QStringLiteral("startDate"), getElementTextByTagName(operation, QStringLiteral("startDate")),
                         WebDate::Form::Date, context)
               && checkDate(QStringLiteral("endDate"), getElementTextByTagName(operation, QStringLiteral("endDate")),
                            WebDate::Form::ExactDateTime, context);
    }

    QByteArray reply(const QDomElement& operation) override
    {
        ++built;
        const QString end = getElementTextByTagName(operation, QStringLiteral("endDate"));
        return simpleResponse(QStringLiteral("end"), WebDate::read(end, WebDate::Form::ExactDateTime).bound);
    }
};

} // namespace

namespace tst_webdate {

void TestWebDate::read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("form");
    // Null: refused.
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QTime>("time");
    const QString refused;
    QTest::newRow("date") << "2024-01-10" << date << "2024-01-10" << QTime(0, 0);
    QTest::newRow("leap day") << "2024-02-29" << date << "2024-02-29" << QTime(0, 0);
    QTest::newRow("date as a date-time") << "2024-01-10" << dateTime << "2024-01-10 00:00:00" << QTime(0, 0);
    QTest::newRow("minutes") << "2024-01-10 08:00" << dateTime << "2024-01-10 08:00:00" << QTime(8, 0);
    QTest::newRow("T and a fraction") << "2024-01-10T08:00:00.5" << dateTime << "2024-01-10 08:00:00.5"
                                      << QTime(8, 0, 0, 500);
    QTest::newRow("six fraction digits") << "2024-01-10 23:59:59.123456" << dateTime
                                         << "2024-01-10 23:59:59.123456" << QTime(23, 59, 59, 123);
    QTest::newRow("exact") << "2024-01-10 08:30:15" << exact << "2024-01-10 08:30:15" << QTime(8, 30, 15);

    QTest::newRow("garbage") << "garbage" << dateTime << refused << QTime();
    QTest::newRow("day first") << "10/01/2024" << dateTime << refused << QTime();
    QTest::newRow("30 February") << "2024-02-30" << dateTime << refused << QTime();
    QTest::newRow("29 February of a common year") << "2023-02-29" << date << refused << QTime();
    QTest::newRow("hour 24") << "2024-01-10 24:00:00" << dateTime << refused << QTime();
    QTest::newRow("minute 60") << "2024-01-10 08:60" << dateTime << refused << QTime();
    QTest::newRow("now") << "now" << dateTime << refused << QTime();
    QTest::newRow("epoch") << "epoch" << dateTime << refused << QTime();
    QTest::newRow("zone offset") << "2024-01-10 00:00:00+01" << dateTime << refused << QTime();
    QTest::newRow("zone Z") << "2024-01-10T00:00:00Z" << dateTime << refused << QTime();
    QTest::newRow("empty") << "" << dateTime << refused << QTime();
    QTest::newRow("null") << QString() << date << refused << QTime();
    QTest::newRow("blank around") << " 2024-01-10" << date << refused << QTime();
    QTest::newRow("date and a line feed") << "2024-01-10\n" << date << refused << QTime();
    QTest::newRow("date-time and a line feed") << "2024-01-10 08:00\n" << dateTime << refused << QTime();
    QTest::newRow("exact and a line feed") << "2024-01-10 08:00:00\n" << exact << refused << QTime();
    QTest::newRow("seven fraction digits") << "2024-01-10 08:00:00.1234567" << dateTime << refused << QTime();
    QTest::newRow("fraction without seconds") << "2024-01-10 08:00.5" << dateTime << refused << QTime();
    QTest::newRow("one-digit month") << "2024-1-10" << dateTime << refused << QTime();
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("٢٠٢٤-01-10") << dateTime << refused << QTime();
    QTest::newRow("date given a time") << "2024-01-10 08:00" << date << refused << QTime();
    QTest::newRow("exact with T") << "2024-01-10T08:00:00" << exact << refused << QTime();
    QTest::newRow("exact without time") << "2024-01-10" << exact << refused << QTime();
    QTest::newRow("exact without seconds") << "2024-01-10 08:00" << exact << refused << QTime();
    QTest::newRow("exact with a fraction") << "2024-01-10 08:00:00.5" << exact << refused << QTime();
}

void TestWebDate::read()
{
    QFETCH(QString, text);
    QFETCH(int, form);
    QFETCH(QString, bound);
    const WebDate::Value value = WebDate::read(text, static_cast<WebDate::Form>(form));
    QCOMPARE(value.bound, bound);
    QCOMPARE(value.isValid(), !bound.isNull());
    if (value.isValid()) {
        QCOMPARE(value.date.toString(QStringLiteral("yyyy-MM-dd")), bound.left(10));
        QTEST(value.time, "time");
    }
}

void TestWebDate::dayRange_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("refusal");
    const QString none;
    QTest::newRow("one day") << "2024-03-05" << "2024-03-05" << true << "2024-03-05" << "2024-03-06" << none;
    QTest::newRow("to a leap day") << "2024-02-01" << "2024-02-29" << true << "2024-02-01" << "2024-03-01" << none;
    QTest::newRow("to the year's end") << "2024-12-31" << "2024-12-31" << true << "2024-12-31" << "2025-01-01"
                                       << none;
    QTest::newRow("first alone: no period, whatever it holds") << "junk" << QString() << false << none << none << none;
    QTest::newRow("last alone") << QString() << "2024-03-05" << false << none << none << none;
    QTest::newRow("the first refused") << "2024-02-30" << "2024-03-05" << false << none << none
                                       << "invalid date '2024-02-30' in start (expected yyyy-MM-dd)";
    QTest::newRow("the last refused") << "2024-03-05" << "2024-3-5" << false << none << none
                                      << "invalid date '2024-3-5' in end (expected yyyy-MM-dd)";
    QTest::newRow("both refused: the first named") << "" << "05/03/2024" << false << none << none
                                                   << "invalid date '' in start (expected yyyy-MM-dd)";
    QTest::newRow("a line feed stays on the line") << "2024-03-05\n" << "2024-03-05" << false << none << none
                                                   << "invalid date '2024-03-05\\n' in start (expected yyyy-MM-dd)";
}

void TestWebDate::dayRange()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    const WebDate::DayRange range =
        WebDate::readDayRange(QStringLiteral("start"), first, QStringLiteral("end"), last);
    QTEST(range.given, "given");
    QTEST(range.from, "from");
    QTEST(range.until, "until");
    QTEST(range.refusal, "refusal");
}

void TestWebDate::argumentReading_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("firstChild");
    QTest::addColumn<QString>("elementText");
    QTest::newRow("plain text") << "<op><agent>ana</agent></op>" << "agent" << "ana" << "ana";
    QTest::newRow("text split by an element")
        << "<op><agent>an<b>x</b>a</agent></op>" << "agent" << "an" << "anxa";
    QTest::newRow("text inside an element only") << "<op><agent><b>ana</b></agent></op>" << "agent" << QString()
                                                 << "ana";
    QTest::newRow("CDATA and text") << "<op><agent><![CDATA[a<b]]>c</agent></op>" << "agent" << "a<b" << "a<bc";
    QTest::newRow("first of two, in document order")
        << "<op><x><agent>one</agent></x><agent>two</agent></op>" << "agent" << "one" << "one";
    QTest::newRow("empty element") << "<op><agent/></op>" << "agent" << QString() << "";
    QTest::newRow("absent") << "<op><other>1</other></op>" << "agent" << QString() << "";
    QTest::newRow("other case") << "<op><Agent>ana</Agent></op>" << "agent" << QString() << "";
    QTest::newRow("namespace prefix") << "<op xmlns:n=\"urn:n\"><n:agent>ana</n:agent></op>" << "agent" << QString()
                                      << "";
}

void TestWebDate::argumentReading()
{
    QFETCH(QString, operation);
    QFETCH(QString, tag);
    QFETCH(QString, firstChild);
    QFETCH(QString, elementText);
    QDomDocument document;
    QVERIFY(document.setContent(operation, false));
    const QDomElement element = document.documentElement();
    const QString read = BaseWebService::getArgumentByTagName(element, tag);
    QCOMPARE(read, firstChild);
    QCOMPARE(read.isNull(), firstChild.isNull());
    const QString text = BaseWebService::getElementTextByTagName(element, tag);
    QCOMPARE(text, elementText);
    QVERIFY(!text.isNull());
}

void TestWebDate::refusedDate_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<int>("built");
    QTest::newRow("both accepted") << "<startDate>2024-01-10</startDate><endDate>2024-01-10 08:00:00</endDate>"
                                   << SoapReply::simple(QStringLiteral("end"), QStringLiteral("2024-01-10 08:00:00"))
                                   << QStringList() << 1;
    QTest::newRow("start refused") << "<startDate>10/01/2024</startDate><endDate>2024-01-10 08:00:00</endDate>"
                                   << SoapReply::error(QStringLiteral("DateProbe ERROR: Invalid date in startDate"))
                                   << QStringList{"/w3K/dateProbe ERROR: Invalid date in startDate: '10/01/2024'"}
                                   << 0;
    QTest::newRow("start absent") << "<endDate>2024-01-10 08:00:00</endDate>"
                                  << SoapReply::error(QStringLiteral("DateProbe ERROR: Invalid date in startDate"))
                                  << QStringList{"/w3K/dateProbe ERROR: Invalid date in startDate: ''"} << 0;
    QTest::newRow("end not in the exact pattern")
        << "<startDate>2024-01-10</startDate><endDate>2024-01-10T08:00:00</endDate>"
        << SoapReply::error(QStringLiteral("DateProbe ERROR: Invalid date in endDate"))
        << QStringList{"/w3K/dateProbe ERROR: Invalid date in endDate: '2024-01-10T08:00:00'"} << 0;
    QTest::newRow("a line feed in the text stays on the line")
        << "<startDate>2024-01-10\nnow</startDate>"
        << SoapReply::error(QStringLiteral("DateProbe ERROR: Invalid date in startDate"))
        << QStringList{"/w3K/dateProbe ERROR: Invalid date in startDate: '2024-01-10\\nnow'"} << 0;
}

void TestWebDate::refusedDate()
{
    QFETCH(QString, arguments);
    DateProbe probe;
    WebRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/w3K/dateProbe");
    request.body = SoapClient::envelope(QStringLiteral("<dateProbe>") + arguments + QStringLiteral("</dateProbe>"));
    QList<WebReply> replies;
    WebRequestContext context(request, [&](const WebReply& reply) { replies << reply; });
    const qsizetype mark = WebServiceFixture::markWebLog(m_env);
    QVERIFY(mark >= 0);
    probe.serve(context);
    QCOMPARE(replies.size(), 1);
    QTEST(replies.first().body, "reply");
    QTEST(probe.built, "built");
    // Every line up to a new mark is in: the probe logged before it replied.
    const qsizetype end = WebServiceFixture::markWebLog(m_env);
    QVERIFY(end >= 0);
    QTEST(WebServiceFixture::webLogOf(m_env).mid(mark, end - 1 - mark), "logLines");
}

} // namespace tst_webdate

KESTROVANE_TEST_GUILESS_MAIN(tst_webdate::TestWebDate)
#include "tst_webdate.moc"
