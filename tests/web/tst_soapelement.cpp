#include "web/basewebservice.h"
#include "web/soapelement.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QProcess>
#include <QTest>

namespace tst_soapelement {

// The reply writer against Qt's own DOM writer: for trees whose elements
// carry at most one attribute (where the DOM's order cannot vary) both must
// write the same bytes; the Envelope's three attributes keep their order in
// every process whatever its hash seed.
class TestSoapElement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void okReplyHasItsFiveLines();
    void okReplyIsTheSameUnderEveryHashSeed();
    void textIsEscapedAsTheDomEscapesIt_data();
    void textIsEscapedAsTheDomEscapesIt();
    void attributeIsEscapedAsTheDomEscapesIt_data();
    void attributeIsEscapedAsTheDomEscapesIt();
    void emptyBodyIsOneEmptyElement();
    void dataReplyOfTwoLevels();
    void emptyTextIsAChild();
};

namespace {

const QByteArray okReply =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
    "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
    "    <REQUEST>OK</REQUEST>\n"
    "  </SOAP-ENV:Body>\n"
    "</SOAP-ENV:Envelope>\n";

// The same tree through Qt's DOM writer.
QByteArray domBytes(const QString& tag, const QString& text, const QString& attribute = QString())
{
    QDomDocument document;
    QDomElement outer = document.createElement(QStringLiteral("OUTER"));
    QDomElement element = document.createElement(tag);
    if (!attribute.isNull())
        element.setAttribute(QStringLiteral("a"), attribute);
    element.appendChild(document.createTextNode(text));
    outer.appendChild(element);
    document.appendChild(outer);
    return document.toByteArray(2);
}

QByteArray ownBytes(const QString& tag, const QString& text, const QString& attribute = QString())
{
    SoapElement outer(QStringLiteral("OUTER"));
    SoapElement element(tag, text);
    if (!attribute.isNull())
        element.setAttribute(QStringLiteral("a"), attribute);
    outer.appendChild(element);
    return outer.toByteArray();
}

} // namespace

void TestSoapElement::initTestCase()
{
    // Child mode of okReplyIsTheSameUnderEveryHashSeed(): print and leave.
    if (qEnvironmentVariableIsSet("KV_PRINT_OK_REPLY")) {
        fwrite(BaseWebService::okResponse().constData(), 1, BaseWebService::okResponse().size(), stdout);
        fflush(stdout);
        ::exit(0);
    }
}

void TestSoapElement::okReplyHasItsFiveLines()
{
    QCOMPARE(BaseWebService::okResponse(), okReply);
    QCOMPARE(BaseWebService::defaultResponse(), QByteArray(okReply).replace("<REQUEST>OK</REQUEST>",
                                                                            "<ERROR>service not found</ERROR>"));
}

void TestSoapElement::okReplyIsTheSameUnderEveryHashSeed()
{
    for (const char* seed : {"0", "1", "2", "12345"}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_HASH_SEED"), QLatin1String(seed));
        environment.insert(QStringLiteral("KV_PRINT_OK_REPLY"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // The test log goes elsewhere: standard output carries the reply alone.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-o"), QStringLiteral("/dev/null,txt")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.readAllStandardOutput(), okReply);
    }
}

void TestSoapElement::textIsEscapedAsTheDomEscapesIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("markup") << QStringLiteral("a < b > c & d \" e ' f");
    QTest::newRow("non-ASCII") << QStringLiteral("Peña, Müller, 東京, €");
    QTest::newRow("cdata end") << QStringLiteral("x]]>y");
    QTest::newRow("line ends") << QStringLiteral("one\r\ntwo\tthree");
    QTest::newRow("entity-like") << QStringLiteral("&amp; &lt;");
    QTest::newRow("nothing to escape") << QStringLiteral("plain text");
    QTest::newRow("escapes at both ends") << QStringLiteral("<middle&");
    QTest::newRow("escapes only") << QStringLiteral("<<&&\r");
    QTest::newRow("cdata end at the start") << QStringLiteral("]]>x");
}

void TestSoapElement::textIsEscapedAsTheDomEscapesIt()
{
    QFETCH(QString, text);
    QCOMPARE(ownBytes(QStringLiteral("ERROR"), text), domBytes(QStringLiteral("ERROR"), text));
}

void TestSoapElement::attributeIsEscapedAsTheDomEscapesIt_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("markup") << QStringLiteral("a < b > c & d \" e ' f");
    QTest::newRow("white space") << QStringLiteral("one\r\ntwo\tthree");
    QTest::newRow("non-ASCII") << QStringLiteral("Peña");
    QTest::newRow("escapes at both ends") << QStringLiteral("\"middle\t");
}

void TestSoapElement::attributeIsEscapedAsTheDomEscapesIt()
{
    QFETCH(QString, value);
    QCOMPARE(ownBytes(QStringLiteral("A"), QStringLiteral("t"), value),
             domBytes(QStringLiteral("A"), QStringLiteral("t"), value));
}

void TestSoapElement::emptyBodyIsOneEmptyElement()
{
    QCOMPARE(SoapReply::document({}),
             QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                        "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
                        "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"/>\n"
                        "</SOAP-ENV:Envelope>\n"));
}

void TestSoapElement::dataReplyOfTwoLevels()
{
    SoapElement user(QStringLiteral("USER"));
    user.appendChild(QStringLiteral("NAME"), QStringLiteral("ana"));
    user.appendChild(QStringLiteral("EXTENSION"), QStringLiteral("200"));
    SoapElement empty(QStringLiteral("USER"));
    const QByteArray reply = SoapReply::document({user, empty});
    QVERIFY(reply.contains("  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                           "    <USER>\n"
                           "      <NAME>ana</NAME>\n"
                           "      <EXTENSION>200</EXTENSION>\n"
                           "    </USER>\n"
                           "    <USER/>\n"
                           "  </SOAP-ENV:Body>\n"
                           "</SOAP-ENV:Envelope>\n"));

    // The same tree through the DOM, with the one-attribute elements only.
    QDomDocument document;
    QDomElement body = document.createElement(QStringLiteral("BODY"));
    QDomElement domUser = document.createElement(QStringLiteral("USER"));
    QDomElement name = document.createElement(QStringLiteral("NAME"));
    name.appendChild(document.createTextNode(QStringLiteral("ana")));
    QDomElement extension = document.createElement(QStringLiteral("EXTENSION"));
    extension.appendChild(document.createTextNode(QStringLiteral("200")));
    domUser.appendChild(name);
    domUser.appendChild(extension);
    body.appendChild(domUser);
    body.appendChild(document.createElement(QStringLiteral("USER")));
    document.appendChild(body);
    SoapElement ownBody(QStringLiteral("BODY"));
    ownBody.appendChild(user);
    ownBody.appendChild(empty);
    QCOMPARE(ownBody.toByteArray(), document.toByteArray(2));
}

void TestSoapElement::emptyTextIsAChild()
{
    QCOMPARE(ownBytes(QStringLiteral("ERROR"), QString()), domBytes(QStringLiteral("ERROR"), QString()));
    QVERIFY(ownBytes(QStringLiteral("ERROR"), QString()).contains("<ERROR></ERROR>"));
}

} // namespace tst_soapelement

KESTROVANE_TEST_GUILESS_MAIN(tst_soapelement::TestSoapElement)
#include "tst_soapelement.moc"
