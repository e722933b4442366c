#include "phone/countrycodedigit.h"
#include "phone/phonetools.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>

namespace tst_phonetools {

class TestPhoneTools : public QObject
{
    Q_OBJECT

private slots:
    void cleanPhoneNumber_data();
    void cleanPhoneNumber();
    void systemLocaleDecidesThePrefix();
    void removePrefix_data();
    void removePrefix();
    void decodeMerovantisCallerId_data();
    void decodeMerovantisCallerId();
    void extractPhoneNumber_data();
    void extractPhoneNumber();
    void countryOfPhoneNumber_data();
    void countryOfPhoneNumber();
    void callingCodeTreeShape();
    void internationalPrefixes_data();
    void internationalPrefixes();
};

void TestPhoneTools::cleanPhoneNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QLocale::Territory>("territory");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("separators, slash and plus") << "+34 (91) 12-34 / 5" << QLocale::Spain << "0034911234";
    QTest::newRow("only the first plus is replaced") << "++34 91" << QLocale::Spain << "00+3491";
    QTest::newRow("two numbers") << "912345678/600111222" << QLocale::Spain << "912345678";
    QTest::newRow("plus after the slash is dropped") << "/+34 91" << QLocale::Spain << "";
    QTest::newRow("tabs and line breaks") << " 91\t12\n34 " << QLocale::Spain << "911234";
    QTest::newRow("letters and dots stay") << "91 abc-1.2" << QLocale::Spain << "91abc1.2";
    QTest::newRow("plus inside stays") << "91+34" << QLocale::Spain << "91+34";
    QTest::newRow("Australian default") << "+34 91" << QLocale::Australia << "00113491";
    QTest::newRow("Chilean default") << "+34" << QLocale::Chile << "123034";
    QTest::newRow("United States dial 00") << "+34" << QLocale::UnitedStates << "0034";
    QTest::newRow("territory newer than the table") << "+34" << QLocale::SouthSudan << "0034";
    QTest::newRow("no territory") << "+34" << QLocale::AnyTerritory << "0034";
    QTest::newRow("empty") << "" << QLocale::Spain << "";
}

void TestPhoneTools::cleanPhoneNumber()
{
    QFETCH(QString, number);
    QFETCH(QLocale::Territory, territory);
    QFETCH(QString, cleaned);
    QCOMPARE(PhoneTools::cleanPhoneNumber(number, territory), cleaned);
}

// main() below starts the test with LC_ALL=en_AU.UTF-8.
void TestPhoneTools::systemLocaleDecidesThePrefix()
{
    QCOMPARE(QLocale::system().territory(), QLocale::Australia);
    QCOMPARE(PhoneTools::defaultInternationalPrefix(), QStringLiteral("0011"));
    QCOMPARE(PhoneTools::internationalPrefixes(),
             QStringList({QStringLiteral("0011"), QStringLiteral("0014"), QStringLiteral("0015"),
                          QStringLiteral("0018")}));
    QCOMPARE(PhoneTools::cleanPhoneNumber(QStringLiteral("+34 (91) 12")), QStringLiteral("0011349112"));
    QCOMPARE(PhoneTools::extractPhoneNumber(QStringLiteral("Ana\n+34 91")), QStringLiteral("+34 91"));
}

void TestPhoneTools::removePrefix_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("result");
    QTest::newRow("prefix present") << "091" << "0" << "91";
    QTest::newRow("empty prefix") << "091" << "" << "091";
    QTest::newRow("longer prefix absent") << "091" << "00" << "091";
    QTest::newRow("whole number") << "00" << "00" << "";
    QTest::newRow("case-sensitive") << "Abc" << "a" << "Abc";
    QTest::newRow("prefix in the middle") << "9091" << "0" << "9091";
    QTest::newRow("empty number") << "" << "0" << "";
}

void TestPhoneTools::removePrefix()
{
    QFETCH(QString, number);
    QFETCH(QString, prefix);
    QFETCH(QString, result);
    QCOMPARE(PhoneTools::removePrefix(number, prefix), result);
}

void TestPhoneTools::decodeMerovantisCallerId_data()
{
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("digits and suffix") << "600_Merovantis" << "600";
    QTest::newRow("after an underscore") << "abc_600_Merovantis" << "600";
    QTest::newRow("last run after an underscore") << "1_2_Merovantis" << "2";
    QTest::newRow("letter before the digits") << "x600_Merovantis" << "x600_Merovantis";
    QTest::newRow("suffix alone") << "_Merovantis" << "_Merovantis";
    QTest::newRow("letters instead of digits") << "abc_Merovantis" << "abc_Merovantis";
    QTest::newRow("suffix in other case") << "600_merovantis" << "600_merovantis";
    QTest::newRow("suffix not at the end") << "600_Merovantis_" << "600_Merovantis_";
    QTest::newRow("plain caller id") << "912345678" << "912345678";
    QTest::newRow("empty") << "" << "";
}

void TestPhoneTools::decodeMerovantisCallerId()
{
    QFETCH(QString, callerId);
    QFETCH(QString, decoded);
    QCOMPARE(PhoneTools::decodeMerovantisCallerId(callerId), decoded);
}

void TestPhoneTools::extractPhoneNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number"); // null when nothing qualifies

    const QString longest = QStringLiteral("912345678") + QString(55, QLatin1Char(' '));
    QTest::newRow("name then number with blanks") << "Ana Pérez\n 91  123 45 " << "91 123 45";
    QTest::newRow("first qualifying line wins") << "912\r\n600111222" << "912";
    QTest::newRow("runs of line breaks") << "Ana\r\n\r\n\n+34 91" << "+34 91";
    QTest::newRow("two digits do not qualify") << "Ana\n12" << QString();
    QTest::newRow("letters do not qualify") << "call 912 now" << QString();
    QTest::newRow("plus alone with digits") << "+1" << "+1";
    QTest::newRow("second number after a slash") << "912/600" << "912/600";
    QTest::newRow("64 characters") << longest << "912345678";
    QTest::newRow("65 characters") << longest + QLatin1Char(' ') << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestPhoneTools::extractPhoneNumber()
{
    QFETCH(QString, text);
    QFETCH(QString, number);
    const QString extracted = PhoneTools::extractPhoneNumber(text, QLocale::Spain);
    QCOMPARE(extracted, number);
    QCOMPARE(extracted.isNull(), number.isNull());
}

void TestPhoneTools::countryOfPhoneNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QLocale::Territory>("territory");
    QTest::newRow("Spain") << "+34 91 12 34" << QLocale::Spain;
    QTest::newRow("Spain, code split by a blank") << "+3 4 91" << QLocale::Spain;
    QTest::newRow("Spain, code in brackets") << "+(34) 91" << QLocale::Spain;
    QTest::newRow("other characters skipped") << "+x34" << QLocale::Spain;
    QTest::newRow("Zambia") << "+260 211" << QLocale::Zambia;
    QTest::newRow("Mauritius") << "+230 5" << QLocale::Mauritius;
    QTest::newRow("Russia, one digit") << "+7 495" << QLocale::Russia;
    QTest::newRow("Portugal") << "+351 21" << QLocale::Portugal;
    QTest::newRow("Serbia") << "+381 11" << QLocale::Serbia;
    QTest::newRow("Montenegro") << "+382 20" << QLocale::Montenegro;
    QTest::newRow("Saint Helena 247") << "+247 6" << QLocale::SaintHelena;
    QTest::newRow("Saint Helena 290") << "+290 2" << QLocale::SaintHelena;
    QTest::newRow("Libya") << "+218 21" << QLocale::Libya;
    QTest::newRow("Congo-Kinshasa") << "+243 81" << QLocale::CongoKinshasa;
    QTest::newRow("Curacao") << "+599 9" << QLocale::Curacao;
    QTest::newRow("Macao") << "+853 28" << QLocale::Macao;
    QTest::newRow("Uzbekistan") << "+998 71" << QLocale::Uzbekistan;
    QTest::newRow("code beginning with 1") << "+1 212 555" << QLocale::AnyTerritory;
    QTest::newRow("code beginning with 0") << "+0034 91" << QLocale::AnyTerritory;
    QTest::newRow("no child 8 under 2") << "+28 1" << QLocale::AnyTerritory;
    QTest::newRow("ends on an inner node") << "+2" << QLocale::AnyTerritory;
    QTest::newRow("ends on a deeper inner node") << "+35" << QLocale::AnyTerritory;
    QTest::newRow("00 instead of plus") << "0034 91" << QLocale::AnyTerritory;
    QTest::newRow("plus alone") << "+" << QLocale::AnyTerritory;
    QTest::newRow("code after a slash") << "91/+34" << QLocale::AnyTerritory;
    QTest::newRow("empty") << "" << QLocale::AnyTerritory;
}

void TestPhoneTools::countryOfPhoneNumber()
{
    QFETCH(QString, number);
    QFETCH(QLocale::Territory, territory);
    QCOMPARE(PhoneTools::countryOfPhoneNumber(number), territory);
}

namespace {
struct TreeCount
{
    int nodes = 0;
    int leaves = 0;
    QSet<QLocale::Territory> territories;
};

void walk(const CountryCodeDigit* node, const QString& code, TreeCount& count)
{
    ++count.nodes;
    bool hasChildren = false;
    for (int digit = 0; digit <= 9; ++digit) {
        if (const CountryCodeDigit* child = node->childAt(digit)) {
            hasChildren = true;
            walk(child, code + QString::number(digit), count);
        }
    }
    if (node->country() != QLocale::AnyTerritory) {
        QVERIFY2(!hasChildren, qPrintable(code + QStringLiteral(" is the beginning of another code")));
        ++count.leaves;
        count.territories.insert(node->country());
        // Every code of the tree is found by the lookup.
        QCOMPARE(PhoneTools::countryOfPhoneNumber(QLatin1Char('+') + code + QStringLiteral("123")), node->country());
    } else {
        QVERIFY2(hasChildren, qPrintable(code + QStringLiteral(" ends without a territory")));
    }
}
}

void TestPhoneTools::callingCodeTreeShape()
{
    QVERIFY(!CountryCodeDigit::root(0));
    QVERIFY(!CountryCodeDigit::root(1));
    QVERIFY(!CountryCodeDigit::root(10));
    TreeCount count;
    for (int digit = 2; digit <= 9; ++digit) {
        const CountryCodeDigit* root = CountryCodeDigit::root(digit);
        QVERIFY(root);
        walk(root, QString::number(digit), count);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(count.nodes, 234);
    QCOMPARE(count.leaves, 205);
    // Saint Helena holds two codes; every other territory one.
    QCOMPARE(count.territories.size(), 204);
    QCOMPARE(CountryCodeDigit::root(7)->country(), QLocale::Russia);
}

void TestPhoneTools::internationalPrefixes_data()
{
    QTest::addColumn<QLocale::Territory>("territory");
    QTest::addColumn<QStringList>("prefixes");
    QTest::newRow("Spain") << QLocale::Spain << QStringList{"00"};
    QTest::newRow("United Kingdom") << QLocale::UnitedKingdom << QStringList{"00"};
    QTest::newRow("United States") << QLocale::UnitedStates << QStringList{"00"};
    QTest::newRow("no territory") << QLocale::AnyTerritory << QStringList{"00"};
    QTest::newRow("Kosovo, newer than the table") << QLocale::Kosovo << QStringList{"00"};
    QTest::newRow("Canada") << QLocale::Canada << QStringList{"011"};
    QTest::newRow("Saint Lucia") << QLocale::SaintLucia << QStringList{"011"};
    QTest::newRow("US Virgin Islands") << QLocale::UnitedStatesVirginIslands << QStringList{"011"};
    QTest::newRow("US outlying islands") << QLocale::UnitedStatesOutlyingIslands << QStringList{"011"};
    QTest::newRow("Tuvalu") << QLocale::TuvaluTerritory << QStringList{"011"};
    QTest::newRow("Kazakhstan") << QLocale::Kazakhstan << QStringList{"810"};
    QTest::newRow("Togo") << QLocale::Togo << QStringList{"001"};
    QTest::newRow("Ukraine") << QLocale::Ukraine << QStringList{"000"};
    QTest::newRow("Paraguay") << QLocale::Paraguay << QStringList{"002"};
    QTest::newRow("Western Sahara") << QLocale::WesternSahara << QStringList{"19"};
    QTest::newRow("Burundi") << QLocale::Burundi << QStringList{"90"};
    QTest::newRow("Japan") << QLocale::Japan << QStringList{"010"};
    QTest::newRow("Papua New Guinea") << QLocale::PapuaNewGuinea << QStringList{"05"};
    QTest::newRow("Russia")
        << QLocale::Russia << QStringList{"810", "826", "827", "828", "856", "857", "858", "859"};
    QTest::newRow("South Korea")
        << QLocale::SouthKorea << QStringList{"001", "002", "005", "006", "008", "003xx", "007xx"};
    QTest::newRow("Brazil")
        << QLocale::Brazil << QStringList{"0012", "0014", "0015", "0021", "0023", "0025", "0031", "0041"};
    QTest::newRow("Finland")
        << QLocale::Finland << QStringList{"00", "990", "991", "994", "99500", "99588", "996", "999"};
    QTest::newRow("Tajikistan") << QLocale::Tajikistan << QStringList{"002", "005", "006", "007", "009", "019"};
    QTest::newRow("Chile") << QLocale::Chile << QStringList{"1230", "1xx0"};
    QTest::newRow("Israel") << QLocale::Israel << QStringList{"00", "01x"};
    QTest::newRow("Mauritius") << QLocale::Mauritius << QStringList{"00", "0x0"};
}

void TestPhoneTools::internationalPrefixes()
{
    QFETCH(QLocale::Territory, territory);
    QFETCH(QStringList, prefixes);
    QCOMPARE(PhoneTools::internationalPrefixes(territory), prefixes);
    QCOMPARE(PhoneTools::defaultInternationalPrefix(territory), prefixes.constFirst());
}

int testMain(int argc, char* argv[])
{
    // The system locale is read from the environment when the application
    // starts; pin it to a country whose default prefix is not "00".
    qputenv("LC_ALL", "en_AU.UTF-8");
    QCoreApplication app(argc, argv);
    TestPhoneTools test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_phonetools

KESTROVANE_TEST_MAIN_FUNCTION(tst_phonetools::testMain)
#include "tst_phonetools.moc"
