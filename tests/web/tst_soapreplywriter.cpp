#include "web/soapelement.h"
#include "web/soapreplywriter.h"
#include "support/testmain.h"

#include <QDomDocument>
#include <QTest>

namespace tst_soapreplywriter {

// The streamed reply writer against the DOM writer: for every kind of value,
// a two-row listing written element by element gives exactly the bytes that
// QDomDocument::toByteArray(2) gives for the same tree, and a whole reply
// exactly those of the framework's reply documents.
class TestSoapReplyWriter : public QObject
{
    Q_OBJECT

private slots:
    void rowsEqualTheDomDocument_data();
    void rowsEqualTheDomDocument();
    void utf8TextEqualsTheDomDocument_data();
    void utf8TextEqualsTheDomDocument();
    void largeReplyKeepsEveryByte_data();
    void largeReplyKeepsEveryByte();
    void envelopeEqualsTheReplyDocument();
    void elementWithoutChildrenIsClosedInPlace();
};

namespace {

// Two rows "row", each with "plain", "value" and a last element without
// children; `value` is null for an element without any child.
void writeRows(SoapReplyWriter& writer, const QString& value, bool null)
{
    for (int row = 0; row < 2; ++row) {
        writer.startElement(QStringLiteral("row"));
        writer.textElement(QStringLiteral("plain"), QStringLiteral("row%1").arg(row));
        if (null) {
            writer.startElement(QStringLiteral("value"));
            writer.endElement();
        } else {
            writer.textElement(QStringLiteral("value"), value);
        }
        writer.endElement();
    }
}

QByteArray domRows(const QString& value, bool null)
{
    QDomDocument document;
    QDomElement list = document.createElement(QStringLiteral("list"));
    document.appendChild(list);
    for (int row = 0; row < 2; ++row) {
        QDomElement element = document.createElement(QStringLiteral("row"));
        QDomElement plain = document.createElement(QStringLiteral("plain"));
        plain.appendChild(document.createTextNode(QStringLiteral("row%1").arg(row)));
        element.appendChild(plain);
        QDomElement valueElement = document.createElement(QStringLiteral("value"));
        if (!null)
            valueElement.appendChild(document.createTextNode(value));
        element.appendChild(valueElement);
        list.appendChild(element);
    }
    return document.toByteArray(2);
}

} // namespace

void TestSoapReplyWriter::rowsEqualTheDomDocument_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("null");
    QTest::newRow("plain") << "Juan Pérez" << false;
    QTest::newRow("empty text") << "" << false;
    QTest::newRow("no child") << QString() << true;
    QTest::newRow("less than") << "a<b" << false;
    QTest::newRow("greater than") << "a>b" << false;
    QTest::newRow("ampersand") << "R&D &amp;" << false;
    QTest::newRow("both quotes") << "it's \"quoted\"" << false;
    QTest::newRow("cdata end") << "x]]>y]>z>" << false;
    QTest::newRow("non-ASCII") << QStringLiteral("ñandú 電話 €") << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("CR and LF") << "line 1\r\nline 2\rline 3\n" << false;
    QTest::newRow("long text") << QString(100000, QLatin1Char('x')) + QStringLiteral("<&>") << false;
}

void TestSoapReplyWriter::rowsEqualTheDomDocument()
{
    QFETCH(QString, value);
    QFETCH(bool, null);
    SoapReplyWriter writer;
    writer.startElement(QStringLiteral("list"));
    writeRows(writer, value, null);
    QCOMPARE(writer.finish(), domRows(value, null));
}

void TestSoapReplyWriter::utf8TextEqualsTheDomDocument_data()
{
    rowsEqualTheDomDocument_data();
}

void TestSoapReplyWriter::utf8TextEqualsTheDomDocument()
{
    // The value as the database hands it over: UTF-8 bytes, whole and in
    // two pieces split at each byte (inside a character too; "]]" and ">"
    // in different pieces). A long text is split in its middle only.
    QFETCH(QString, value);
    QFETCH(bool, null);
    if (null)
        return;
    const QByteArray bytes = value.toUtf8();
    QList<qsizetype> splits{-1};
    if (bytes.size() < 100) {
        for (qsizetype at = 0; at <= bytes.size(); ++at)
            splits << at;
    } else {
        splits << bytes.size() / 2;
    }
    for (const qsizetype at : std::as_const(splits)) {
        SoapReplyWriter writer;
        writer.startElement(QStringLiteral("list"));
        for (int row = 0; row < 2; ++row) {
            writer.startElement(QStringLiteral("row"));
            writer.textElementUtf8(QStringLiteral("plain"), {QByteArray("row") + QByteArray::number(row)});
            if (at < 0) {
                writer.textElementUtf8(QStringLiteral("value"), {bytes});
            } else {
                writer.textElementUtf8(QStringLiteral("value"),
                                       {QByteArrayView(bytes).first(at), QByteArrayView(bytes).sliced(at)});
            }
            writer.endElement();
        }
        QVERIFY2(writer.finish() == domRows(value, false), qPrintable(QStringLiteral("split at %1").arg(at)));
    }
}

void TestSoapReplyWriter::largeReplyKeepsEveryByte_data()
{
    // Past the size up to which the buffer grows in place, and past the
    // large buffer the reply then moves into.
    QTest::addColumn<qsizetype>("bytes");
    QTest::newRow("3 MiB") << qsizetype(3) * 1024 * 1024;
    QTest::newRow("70 MiB") << qsizetype(70) * 1024 * 1024;
}

void TestSoapReplyWriter::largeReplyKeepsEveryByte()
{
    // Every row differs, so that a byte lost or moved when the buffer
    // grows shows; each row is compared with the tree writer's bytes.
    QFETCH(qsizetype, bytes);
    const QString filler(900, QLatin1Char('x'));
    SoapReplyWriter writer;
    writer.startElement(QStringLiteral("list"));
    QByteArray expected = "<list>\n";
    for (int row = 0; expected.size() < bytes; ++row) {
        const QString text = QStringLiteral("row %1 <&> ").arg(row) + filler;
        if (row % 2) {
            writer.textElementUtf8(QStringLiteral("value"), {text.toUtf8()});
        } else {
            writer.textElement(QStringLiteral("value"), text);
        }
        expected += SoapElement(QStringLiteral("value"), text).toByteArray(1);
    }
    expected += "</list>\n";
    const QByteArray written = writer.finish();
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

void TestSoapReplyWriter::envelopeEqualsTheReplyDocument()
{
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    writeRows(writer, QStringLiteral("a&b"), false);
    QList<SoapElement> rows;
    for (int row = 0; row < 2; ++row) {
        SoapElement element(QStringLiteral("row"));
        element.appendChild(QStringLiteral("plain"), QStringLiteral("row%1").arg(row));
        element.appendChild(QStringLiteral("value"), QStringLiteral("a&b"));
        rows << element;
    }
    QCOMPARE(writer.finish(), SoapReply::document(rows));
}

void TestSoapReplyWriter::elementWithoutChildrenIsClosedInPlace()
{
    // An empty Body and nested empty elements: "<x/>" at every level.
    SoapReplyWriter empty = SoapReplyWriter::envelope();
    QCOMPARE(empty.finish(), SoapReply::document({}));

    SoapReplyWriter nested;
    nested.startElement(QStringLiteral("a"));
    nested.startElement(QStringLiteral("b"));
    nested.addAttribute(QStringLiteral("k"), QStringLiteral("v\"\n"));
    nested.endElement();
    nested.startElement(QStringLiteral("c"));
    nested.textElement(QStringLiteral("d"), QString());
    QCOMPARE(nested.finish(), QByteArray("<a>\n  <b k=\"v&quot;&#xa;\"/>\n  <c>\n    <d></d>\n  </c>\n</a>\n"));
}

} // namespace tst_soapreplywriter

KESTROVANE_TEST_GUILESS_MAIN(tst_soapreplywriter::TestSoapReplyWriter)
#include "tst_soapreplywriter.moc"
