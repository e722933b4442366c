#include "campaigns/cumuledprobabilitytable.h"
#include "campaigns/ratiocalculator.h"
#include "base/appconstants.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace tst_cumuledprobabilitytable {

namespace {

QList<double> repeated(int count, double value)
{
    return QList<double>(count, value);
}

// 1, 2, ... count.
QList<double> ascending(int count)
{
    QList<double> values;
    for (int i = 1; i <= count; ++i)
        values << i;
    return values;
}

double mean(const QList<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.isEmpty() ? 0 : sum / double(values.size());
}

CumuledProbabilityTable filled(const QList<double>& values, double lambda = 1.0, double xOffset = 0)
{
    CumuledProbabilityTable table;
    table.setLambda(lambda);
    table.setXOffset(xOffset);
    for (const double value : values)
        table.addValue(value);
    return table;
}

QList<bool> outcomes(int falses, int trues)
{
    return QList<bool>(falses, false) + QList<bool>(trues, true);
}

} // namespace

class TestCumuledProbabilityTable : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void cumuledProbability_data();
    void cumuledProbability();
    void findValueWithProbability_data();
    void findValueWithProbability();
    void windowKeepsRunningAverage_data();
    void windowKeepsRunningAverage();
    void ignoredSetters();
    void writeTable_data();
    void writeTable();
    void writeTableIntoMissingFolderWritesNothing();
    void ratioWindow_data();
    void ratioWindow();
    void ratioMaxCasesTrimsTheWindow();

private:
    TestEnvironment environment;
};

void TestCumuledProbabilityTable::table_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("expected");
    QTest::newRow("16 x 2.0 and 16 x 4.0") << repeated(16, 2.0) + repeated(16, 4.0)
                                           << QList<double>{0, 0.25, 0.5, 0.75, 1.0};
    QTest::newRow("32 x 3.0") << repeated(32, 3.0) << QList<double>{0, 1.0 / 3, 2.0 / 3, 1.0};
    QTest::newRow("32 x 0") << repeated(32, 0.0) << QList<double>{1.0};
    QTest::newRow("a quarter at 0") << repeated(8, 0.0) + repeated(24, 2.0) << QList<double>{0.25, 0.625, 1.0};
    QTest::newRow("fractions round up") << repeated(16, 3.0) + repeated(16, 1.5)
                                        << QList<double>{0, 0.25, 0.5, 1.0};
    QTest::newRow("below the minimum") << repeated(31, 3.0) << QList<double>();
}

void TestCumuledProbabilityTable::table()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, expected);
    const QList<double> table = filled(values).table();
    QCOMPARE(table.size(), expected.size());
    for (qsizetype i = 0; i < table.size(); ++i)
        QCOMPARE(table.at(i), expected.at(i));
}

void TestCumuledProbabilityTable::cumuledProbability_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("lambda");
    QTest::addColumn<double>("xOffset");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    const QList<double> twoAndFour = repeated(16, 2.0) + repeated(16, 4.0);
    QTest::newRow("new table") << QList<double>() << 1.0 << 0.0 << 5.0 << 0.0;
    QTest::newRow("seven values") << repeated(7, 10.0) << 1.0 << 0.0 << 10.0 << 0.0;
    QTest::newRow("exponential, mean 10") << repeated(8, 10.0) << 1.0 << 0.0 << 10.0 << 1 - std::exp(-1.0);
    QTest::newRow("exponential, mean 20, offset 0.2") << repeated(4, 10.0) + repeated(4, 30.0) << 0.85 << 0.2 << 0.0
                                                      << 1 - std::exp(0.17);
    QTest::newRow("exponential, negative x") << repeated(8, 10.0) << 1.0 << 0.0 << -0.5 << 0.0;
    QTest::newRow("table 1.2") << twoAndFour << 1.0 << 0.0 << 1.2 << 0.3;
    QTest::newRow("table 2.5") << twoAndFour << 1.0 << 0.0 << 2.5 << 0.625;
    QTest::newRow("table whole 3") << twoAndFour << 1.0 << 0.0 << 3.0 << 0.75;
    QTest::newRow("table beyond") << twoAndFour << 1.0 << 0.0 << 4.5 << 1.0;
    QTest::newRow("table far beyond") << twoAndFour << 1.0 << 0.0 << 1e12 << 1.0;
    QTest::newRow("table negative x") << twoAndFour << 1.0 << 0.0 << -0.1 << 0.0;
    QTest::newRow("32 x 3.0 at 1.5") << repeated(32, 3.0) << 1.0 << 0.0 << 1.5 << 0.5;
    QTest::newRow("32 x 0 at 0") << repeated(32, 0.0) << 1.0 << 0.0 << 0.0 << 1.0;
}

void TestCumuledProbabilityTable::cumuledProbability()
{
    QFETCH(QList<double>, values);
    QFETCH(double, lambda);
    QFETCH(double, xOffset);
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(filled(values, lambda, xOffset).cumuledProbability(x), expected);
}

void TestCumuledProbabilityTable::findValueWithProbability_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("p");
    QTest::addColumn<int>("expected");
    const QList<double> twoAndFour = repeated(16, 2.0) + repeated(16, 4.0);
    QTest::newRow("new table") << QList<double>() << 0.5 << 0;
    QTest::newRow("seven values") << repeated(7, 10.0) << 0.5 << 0;
    QTest::newRow("exponential, mean 10") << repeated(8, 10.0) << 0.5 << 7;
    QTest::newRow("exponential, p 0") << repeated(8, 10.0) << 0.0 << 0;
    // No finite inverse: the window's largest value, rounded up.
    QTest::newRow("exponential, p 1") << QList<double>{3, 4, 12.2, 5, 6, 7, 8, 9} << 1.0 << 13;
    QTest::newRow("exponential, p above 1") << QList<double>{3, 4, 12.2, 5, 6, 7, 8, 9} << 1.5 << 13;
    QTest::newRow("exponential, p just below 1") << repeated(8, 10.0) << 0.999999 << 138;
    QTest::newRow("table 0.6") << twoAndFour << 0.6 << 2;
    QTest::newRow("table 0.7") << twoAndFour << 0.7 << 3;
    QTest::newRow("table 0.5") << twoAndFour << 0.5 << 2;
    QTest::newRow("table 0.2") << twoAndFour << 0.2 << 1;
    QTest::newRow("table, not above entry 0") << twoAndFour << 0.0 << 0;
    QTest::newRow("table, last entry") << twoAndFour << 1.0 << 4;
    QTest::newRow("table, above the last entry") << twoAndFour << 1.2 << 4;
    QTest::newRow("table of one entry") << repeated(32, 0.0) << 0.5 << 0;
}

void TestCumuledProbabilityTable::findValueWithProbability()
{
    QFETCH(QList<double>, values);
    QFETCH(double, p);
    QFETCH(int, expected);
    QCOMPARE(filled(values).findValueWithProbability(p), expected);
}

void TestCumuledProbabilityTable::windowKeepsRunningAverage_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("maximum"); // set after the values; 0 sets none
    QTest::addColumn<QList<double>>("added"); // added after the maximum
    QTest::addColumn<QList<double>>("expected");
    QTest::newRow("129th value drops the first") << ascending(128) << 0 << QList<double>{1000}
                                                 << ascending(128).mid(1) + QList<double>{1000};
    QTest::newRow("maximum 100 on 128 values") << ascending(128) << 100 << QList<double>()
                                               << ascending(128).mid(29);
    QTest::newRow("maximum 100, then one more") << ascending(128) << 100 << QList<double>{7}
                                                << ascending(128).mid(29) + QList<double>{7};
    QTest::newRow("maximum 1") << ascending(3) << 1 << QList<double>{5, 7} << QList<double>{7};
    QTest::newRow("maximum 1 leaves nothing") << ascending(3) << 1 << QList<double>() << QList<double>();
}

void TestCumuledProbabilityTable::windowKeepsRunningAverage()
{
    QFETCH(QList<double>, values);
    QFETCH(int, maximum);
    QFETCH(QList<double>, added);
    QFETCH(QList<double>, expected);
    CumuledProbabilityTable table = filled(values);
    if (maximum > 0)
        table.setMaximumValueCount(maximum);
    for (const double value : added)
        table.addValue(value);
    QCOMPARE(table.values(), expected);
    QCOMPARE(table.average(), mean(expected));
}

void TestCumuledProbabilityTable::ignoredSetters()
{
    CumuledProbabilityTable table = filled(ascending(10), 0.85, 0.2);
    table.setLambda(0);
    table.setMinimumValueCount(-3);
    table.setMinimumValueCount(0);
    table.setMaximumValueCount(0);
    table.setMaximumValueCount(-1);
    QCOMPARE(table.lambda(), 0.85);
    QCOMPARE(table.minimumValueCount(), 32);
    QCOMPARE(table.maximumValueCount(), 128);
    QCOMPARE(table.values(), ascending(10));
    table.setXOffset(0);
    QCOMPARE(table.xOffset(), 0.0);
}

void TestCumuledProbabilityTable::writeTable_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("16 x 2.0 and 16 x 4.0") << repeated(16, 2.0) + repeated(16, 4.0)
                                           << QByteArray("0\t0\n1\t0.25\n2\t0.5\n3\t0.75\n4\t1\n");
    QTest::newRow("six significant digits") << repeated(32, 3.0) << QByteArray("0\t0\n1\t0.333333\n2\t0.666667\n3\t1\n");
    QTest::newRow("no table yet") << repeated(8, 3.0) << QByteArray();
}

void TestCumuledProbabilityTable::writeTable()
{
    QFETCH(QList<double>, values);
    QFETCH(QByteArray, expected);
    QTemporaryDir tables;
    AppConstants::settings()->setValue(QStringLiteral("Paths/TablePath"), tables.path());
    QFile::remove(environment.logDirectory() + QStringLiteral("agent.csv"));
    filled(values).writeTable(QStringLiteral("agent"));
    QFile file(QDir(tables.path()).filePath(QStringLiteral("agent.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    // Without the setting the table goes into the log directory.
    AppConstants::settings()->remove(QStringLiteral("Paths/TablePath"));
    filled(values).writeTable(QStringLiteral("agent"));
    QCOMPARE(environment.readLogFile(QStringLiteral("agent.csv")), expected);
}

void TestCumuledProbabilityTable::writeTableIntoMissingFolderWritesNothing()
{
    QTemporaryDir tables;
    const QString missing = QDir(tables.path()).filePath(QStringLiteral("missing"));
    AppConstants::settings()->setValue(QStringLiteral("Paths/TablePath"), missing);
    filled(repeated(32, 3.0)).writeTable(QStringLiteral("agent"));
    AppConstants::settings()->remove(QStringLiteral("Paths/TablePath"));
    QVERIFY(!QFile::exists(QDir(missing).filePath(QStringLiteral("agent.csv"))));
}

void TestCumuledProbabilityTable::ratioWindow_data()
{
    QTest::addColumn<QList<bool>>("cases");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QList<bool>() << 1.0 << 0;
    QTest::newRow("one false") << outcomes(1, 0) << 0.0 << 1;
    QTest::newRow("false, true") << outcomes(1, 1) << 0.5 << 2;
    QTest::newRow("one in three") << QList<bool>{false, true, false} << 1.0 / 3 << 3;
    QTest::newRow("false leaves after 256 true") << outcomes(1, 256) << 1.0 << 256;
    QTest::newRow("true leaves after 256 false") << outcomes(0, 1) + outcomes(256, 0) << 0.0 << 256;
}

void TestCumuledProbabilityTable::ratioWindow()
{
    QFETCH(QList<bool>, cases);
    QFETCH(double, expected);
    QFETCH(int, count);
    RatioCalculator ratio;
    for (const bool success : cases)
        ratio.addCase(success);
    QCOMPARE(ratio.caseCount(), count);
    QCOMPARE(ratio.cases(), cases.mid(cases.size() - count));
    // The running ratio drifts by rounding only.
    QVERIFY2(std::abs(ratio.successRatio() - expected) < 1e-9, qPrintable(QString::number(ratio.successRatio())));
}

void TestCumuledProbabilityTable::ratioMaxCasesTrimsTheWindow()
{
    RatioCalculator ratio;
    for (const bool success : QList<bool>{true, false, false, true})
        ratio.addCase(success);
    ratio.setMaxCases(3);
    QCOMPARE(ratio.cases(), (QList<bool>{false, true}));
    QCOMPARE(ratio.successRatio(), 0.5);
    ratio.addCase(true);
    ratio.addCase(true);
    QCOMPARE(ratio.cases(), (QList<bool>{true, true, true}));
    ratio.setMaxCases(0);
    QCOMPARE(ratio.maxCases(), 3);
    ratio.setMaxCases(1);
    QCOMPARE(ratio.caseCount(), 0);
    QCOMPARE(ratio.successRatio(), 1.0);
}

} // namespace tst_cumuledprobabilitytable

KESTROVANE_TEST_GUILESS_MAIN(tst_cumuledprobabilitytable::TestCumuledProbabilityTable)
#include "tst_cumuledprobabilitytable.moc"
