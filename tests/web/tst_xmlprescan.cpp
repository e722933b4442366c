#include "web/xmlprescan.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_xmlprescan {

// The bounds read off a body before any DOM is built: nesting, elements and
// attributes counted as a parser would build them, markup that holds none
// skipped, declarations refused.
class TestXmlPrescan : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
};

using Verdict = XmlPrescan::Verdict;
} // namespace tst_xmlprescan
Q_DECLARE_METATYPE(XmlPrescan::Verdict)
namespace tst_xmlprescan {

namespace {

QByteArray nested(int depth, const QByteArray& inside = QByteArray())
{
    return QByteArray("<a>").repeated(depth) + inside + QByteArray("</a>").repeated(depth);
}

QByteArray withAttributes(int count, const char* quoting = "\"1\"")
{
    QByteArray tag = "<x";
    for (int i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + "=" + quoting;
    return tag + "/>";
}

} // namespace

void TestXmlPrescan::check_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Verdict>("verdict");

    // Bounds of the rows: depth 4, 6 elements, 3 attributes per element.
    const QByteArray envelope = "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"u\"><S:Body><op><n>1</n></op>"
                                "</S:Body></S:Envelope>";
    QTest::newRow("a request") << envelope << Verdict::Acceptable;
    QTest::newRow("depth at the bound") << nested(4) << Verdict::Acceptable;
    QTest::newRow("depth over the bound") << nested(5) << Verdict::TooDeep;
    QTest::newRow("depth of a body that never closes") << QByteArray("<a>").repeated(100000) << Verdict::TooDeep;
    QTest::newRow("empty elements do not nest") << "<r>" + QByteArray("<e/>").repeated(5) + "</r>"
                                                << Verdict::Acceptable;
    QTest::newRow("empty element over the depth") << nested(4, "<e />") << Verdict::TooDeep;
    QTest::newRow("elements at the bound") << "<r>" + QByteArray("<e></e>").repeated(5) + "</r>"
                                           << Verdict::Acceptable;
    QTest::newRow("elements over the bound") << "<r>" + QByteArray("<e/>").repeated(6) + "</r>"
                                             << Verdict::TooManyElements;
    QTest::newRow("attributes at the bound") << withAttributes(3) << Verdict::Acceptable;
    QTest::newRow("attributes over the bound") << withAttributes(4) << Verdict::TooManyAttributes;
    QTest::newRow("attributes in single quotes") << withAttributes(4, "'1'") << Verdict::TooManyAttributes;
    QTest::newRow("60,000 attributes") << withAttributes(60000) << Verdict::TooManyAttributes;
    QTest::newRow("'=', '>' and '/' inside values")
        << QByteArray("<x a=\"=>=/\" b='==\"'><y c=\"/\">t</y></x>") << Verdict::Acceptable;
    QTest::newRow("markup inside a comment") << "<r><!--" + nested(9) + "--></r>" << Verdict::Acceptable;
    QTest::newRow("markup inside CDATA") << "<r><![CDATA[" + nested(9) + "]]></r>" << Verdict::Acceptable;
    QTest::newRow("markup inside a processing instruction") << "<?pi " + nested(9) + "?><r/>" << Verdict::Acceptable;
    QTest::newRow("escaped markup in text") << QByteArray("<r>&lt;a&gt;&lt;a&gt;&lt;a&gt;&lt;a&gt;&lt;a&gt;</r>")
                                            << Verdict::Acceptable;
    QTest::newRow("markup after a comment counts") << "<!-- c -->" + nested(5) << Verdict::TooDeep;
    QTest::newRow("document type") << "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + envelope << Verdict::Declaration;
    QTest::newRow("declaration in the body") << QByteArray("<r><!ENTITY a \"b\"></r>") << Verdict::Declaration;
    QTest::newRow("unterminated comment") << QByteArray("<r><!-- ") + nested(9) << Verdict::Acceptable;
    QTest::newRow("empty") << QByteArray() << Verdict::Acceptable;
    QTest::newRow("a lone '<' at the end") << QByteArray("<r>text<") << Verdict::Acceptable;
    QTest::newRow("not XML") << QByteArray("hello <") << Verdict::Acceptable;
}

void TestXmlPrescan::check()
{
    QFETCH(QByteArray, body);
    QFETCH(Verdict, verdict);
    XmlPrescan::Bounds bounds;
    bounds.maxDepth = 4;
    bounds.maxElements = 6;
    bounds.maxAttributes = 3;
    QCOMPARE(XmlPrescan::check(body, bounds), verdict);
}

} // namespace tst_xmlprescan

KESTROVANE_TEST_GUILESS_MAIN(tst_xmlprescan::TestXmlPrescan)
#include "tst_xmlprescan.moc"
