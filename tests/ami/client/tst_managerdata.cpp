#include "ami/client/managerdata.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_managerdata {

class TestManagerData : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void onlyServerZero();
};

void TestManagerData::load_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("parkExtension");
    QTest::addColumn<QString>("parkContext");
    QTest::addColumn<QString>("externalPrefix");
    QTest::addColumn<bool>("autoPickup");

    QTest::newRow("no group: defaults")
        << "[General]\nExternalPrefix=9\n" << "127.0.0.1" << 5038 << "" << "" << "700" << "parkedcalls" << "" << true;
    QTest::newRow("every key")
        << "[AsteriskServer]\nAsteriskServerName=pbx.example\nAsteriskPort=5039\nAsteriskUserName=dialer\n"
           "AsteriskPassword=p4ss\nParkExtension=800\nParkContext=parking\nExternalPrefix=0\nAutoPickup=false\n"
        << "pbx.example" << 5039 << "dialer" << "p4ss" << "800" << "parking" << "0" << false;
    QTest::newRow("port that is no number")
        << "[AsteriskServer]\nAsteriskPort=abc\n" << "127.0.0.1" << 0 << "" << "" << "700" << "parkedcalls" << "" << true;
    QTest::newRow("secret with commas stays whole")
        << "[AsteriskServer]\nAsteriskPassword=a,b,c\n" << "127.0.0.1" << 5038 << "" << "a,b,c" << "700"
        << "parkedcalls" << "" << true;
}

void TestManagerData::load()
{
    QFETCH(QString, ini);
    TestEnvironment env;
    env.writeConfig(ini);

    ManagerData data;
    QVERIFY(data.loadFromSettingsArray(0));
    QTEST(data.hostName(), "host");
    QTEST(data.port(), "port");
    QTEST(data.userName(), "user");
    QTEST(data.password(), "password");
    QTEST(data.parkExtension(), "parkExtension");
    QTEST(data.parkContext(), "parkContext");
    QTEST(data.externalPrefix(), "externalPrefix");
    QTEST(data.autoPickup(), "autoPickup");
}

void TestManagerData::onlyServerZero()
{
    TestEnvironment env;
    env.writeConfig(QStringLiteral("[AsteriskServer]\nAsteriskServerName=pbx\nAsteriskPort=1\n"));
    ManagerData data;
    data.setHostName(QStringLiteral("kept"));
    QVERIFY(!data.loadFromSettingsArray(1));
    QCOMPARE(data.hostName(), QStringLiteral("kept"));
    QCOMPARE(data.port(), 5038);
    QCOMPARE(data.autoPickup(), false);
}

} // namespace tst_managerdata

KESTROVANE_TEST_GUILESS_MAIN(tst_managerdata::TestManagerData)
#include "tst_managerdata.moc"
