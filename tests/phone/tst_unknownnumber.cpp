#include "phone/unknownnumber.h"
#include "support/testmain.h"

#include <QTest>
#include <QTranslator>

namespace tst_unknownnumber {

class TestUnknownNumber : public QObject
{
    Q_OBJECT

private slots:
    void isUnknownNumber_data();
    void isUnknownNumber();
    void cleanUnknownNumber();
    void followsTheTranslators();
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

void TestUnknownNumber::followsTheTranslators()
{
    // The words are read in English first, then the catalogue comes and goes:
    // every test uses the translators installed at that moment.
    const QString spanishWord = QStringLiteral("Desconocido 4");
    QVERIFY(!UnknownNumber::isUnknownNumber(spanishWord));
    QCOMPARE(UnknownNumber::unknownText(), QStringLiteral("Unknown"));

    QTranslator spanish;
    QVERIFY(spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(QCoreApplication::installTranslator(&spanish));
    const bool unknownInSpanish = UnknownNumber::isUnknownNumber(spanishWord);
    const QString shownInSpanish = UnknownNumber::cleanUnknownNumber(QString());
    const bool numberInSpanish = UnknownNumber::isUnknownNumber(QStringLiteral("912345678"));
    QCoreApplication::removeTranslator(&spanish);
    QVERIFY(unknownInSpanish);
    QCOMPARE(shownInSpanish, QStringLiteral("Desconocido"));
    QVERIFY(!numberInSpanish);

    QVERIFY(!UnknownNumber::isUnknownNumber(spanishWord));
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QString()), QStringLiteral("Unknown"));
}

} // namespace tst_unknownnumber

KESTROVANE_TEST_GUILESS_MAIN(tst_unknownnumber::TestUnknownNumber)
#include "tst_unknownnumber.moc"
