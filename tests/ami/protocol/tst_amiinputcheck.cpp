#include "ami/protocol/amiinputcheck.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_amiinputcheck {

class TestAmiInputCheck : public QObject
{
    Q_OBJECT

private slots:
    void dialableNumber_data();
    void dialableNumber();
    void plainBaseName_data();
    void plainBaseName();
    void originateValue_data();
    void originateValue();
    void printable_data();
    void printable();
};

void TestAmiInputCheck::dialableNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("dialable");

    QTest::newRow("digits") << "912345678" << true;
    QTest::newRow("one digit") << "0" << true;
    QTest::newRow("leading plus") << "+34912345678" << true;
    QTest::newRow("feature code star") << "*21" << true;
    QTest::newRow("leading hash") << "#31" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("sign alone") << "+" << false;
    QTest::newRow("two signs") << "++34" << false;
    QTest::newRow("sign inside") << "91*2" << false;
    QTest::newRow("trailing hash") << "912#" << false;
    QTest::newRow("letters") << "s" << false;
    QTest::newRow("pattern") << "_9X." << false;
    QTest::newRow("extension and context") << "100@default" << false;
    QTest::newRow("dial separator") << "100&SIP/200" << false;
    QTest::newRow("blank") << "91 2" << false;
    QTest::newRow("line break at the end") << "912\n" << false;
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2") << false;
}

void TestAmiInputCheck::dialableNumber()
{
    QFETCH(QString, number);
    QFETCH(bool, dialable);
    QCOMPARE(AmiInputCheck::isDialableNumber(number), dialable);
}

void TestAmiInputCheck::plainBaseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("word") << "welcome" << true;
    QTest::newRow("hyphen, underscore, dot") << "notice-2_b.gsm" << true;
    QTest::newRow("leading dot") << ".hidden" << false;
    QTest::newRow("dot inside and at the end") << "rec.1." << true;
    QTest::newRow("single character") << "_" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot alone") << "." << false;
    QTest::newRow("two dots") << ".." << false;
    QTest::newRow("two dots inside") << "a..b" << false;
    QTest::newRow("folder") << "custom/welcome" << false;
    QTest::newRow("absolute") << "/etc/asterisk/manager" << false;
    QTest::newRow("parent folder") << "../../x" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("second file") << "a&b" << false;
    QTest::newRow("options") << "a,skip" << false;
    QTest::newRow("old options") << "a|skip" << false;
    QTest::newRow("blank") << "a b" << false;
    QTest::newRow("line break") << "a\nb" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("control character") << "rec\x01" << false;
    QTest::newRow("NUL") << QStringLiteral("rec") + QChar(0) << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("a\xc3\xb1o") << false;
}

void TestAmiInputCheck::plainBaseName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(AmiInputCheck::isPlainBaseName(name), plain);
}

void TestAmiInputCheck::originateValue_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("1.2, plain") << 1 << 2 << "sales" << true;
    QTest::newRow("1.4, bar") << 1 << 4 << "sales|X=1" << false;
    QTest::newRow("1.4, comma") << 1 << 4 << "sales,X=1" << true;
    QTest::newRow("1.6, comma") << 1 << 6 << "sales,X=1" << false;
    QTest::newRow("1.6, bar") << 1 << 6 << "sales|X=1" << true;
    QTest::newRow("11, comma") << 11 << 25 << "a,b" << false;
    QTest::newRow("not known, comma") << 0 << 0 << "a,b" << false;
    QTest::newRow("no connection, comma") << -1 << -1 << "a,b" << false;
    QTest::newRow("1.4, line feed") << 1 << 4 << "a\nb" << false;
    QTest::newRow("11, carriage return") << 11 << 25 << "a\rb" << false;
    QTest::newRow("11, NUL") << 11 << 25 << QStringLiteral("a") + QChar(0) << false;
    QTest::newRow("empty") << 11 << 25 << "" << true;
}

void TestAmiInputCheck::originateValue()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QCOMPARE(AmiInputCheck::isOriginateValue(value, AmiInputCheck::variableSeparator(major, minor)), accepted);
}

void TestAmiInputCheck::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QString::fromUtf8("Se\xc3\xb1or 100") << QString::fromUtf8("Se\xc3\xb1or 100");
    QTest::newRow("CR LF") << "a\r\nb" << "a\\r\\nb";
    QTest::newRow("NUL, tab, escape, delete") << QStringLiteral("a") + QChar(0) + "\t\x1b\x7f"
                                              << "a\\x00\\x09\\x1b\\x7f";
}

void TestAmiInputCheck::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(AmiInputCheck::printable(text), shown);
}

} // namespace tst_amiinputcheck

KESTROVANE_TEST_GUILESS_MAIN(tst_amiinputcheck::TestAmiInputCheck)
#include "tst_amiinputcheck.moc"
