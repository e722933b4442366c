#include "phone/unknownnumber.h"

#include <QTest>

class TestUnknownNumber : public QObject
{
    Q_OBJECT

private slots:
    void isUnknownNumber_data();
    void isUnknownNumber();
    void cleanUnknownNumber();
};

void TestUnknownNumber::isUnknownNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("unknown");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("null") << "null" << true;
    QTest::newRow("NULL is a text") << "NULL" << false;
    QTest::newRow("s") << "s" << true;
    QTest::newRow("S is a text") << "S" << false;
    QTest::newRow("s followed by more") << "s-1" << false;
    QTest::newRow("unknown") << "unknown" << true;
    QTest::newRow("UNKNOWN caller") << "UNKNOWN caller" << true;
    QTest::newRow("<unknown> in any case") << "<unknown>" << true;
    QTest::newRow("(null) in any case") << "(NULL)" << true;
    QTest::newRow("blank before the word") << " unknown" << false;
    QTest::newRow("a number") << "612345678" << false;
    QTest::newRow("a name") << "Alice" << false;
}

void TestUnknownNumber::isUnknownNumber()
{
    QFETCH(QString, number);
    QFETCH(bool, unknown);
    QCOMPARE(UnknownNumber::isUnknownNumber(number), unknown);
}

void TestUnknownNumber::cleanUnknownNumber()
{
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QString()), QStringLiteral("Unknown"));
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QStringLiteral("<unknown>")), QStringLiteral("Unknown"));
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QStringLiteral("612")), QStringLiteral("612"));
    // The shown text is itself unknown, so cleaning it twice changes nothing.
    QVERIFY(UnknownNumber::isUnknownNumber(UnknownNumber::unknownText()));
}

QTEST_GUILESS_MAIN(TestUnknownNumber)
#include "tst_unknownnumber.moc"
