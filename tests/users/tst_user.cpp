#include "users/user.h"
#include "users/userstatus.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_user {

class TestUser : public QObject
{
    Q_OBJECT

private slots:
    void statusKeys_data();
    void statusKeys();
    void statusFromString_data();
    void statusFromString();
    void statusOutOfRange();
    void possibleStates();
    void loginStatusFromAction_data();
    void loginStatusFromAction();
    void loginStatusString_data();
    void loginStatusString();
    void constructionAndValidity();
    void copiesAreIndependent();
};

void TestUser::statusKeys_data()
{
    QTest::addColumn<UserStatus::Status>("status");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("description");
    QTest::newRow("0") << UserStatus::available << "available" << "Available";
    QTest::newRow("1") << UserStatus::processing << "processing" << "Processing";
    QTest::newRow("2") << UserStatus::busy << "busy" << "Busy";
    QTest::newRow("3") << UserStatus::administration << "administration" << "Administration";
    QTest::newRow("4") << UserStatus::support << "support" << "Support";
    QTest::newRow("5") << UserStatus::meeting << "meeting" << "In a meeting";
    QTest::newRow("6") << UserStatus::away << "away" << "Away";
    QTest::newRow("7") << UserStatus::lunch << "lunch" << "Lunch";
    QTest::newRow("8") << UserStatus::backoffice << "backoffice" << "Back Office";
    QTest::newRow("9") << UserStatus::training << "training" << "Training";
    QTest::newRow("10") << UserStatus::sick << "sick" << "Sick";
    QTest::newRow("11") << UserStatus::holiday << "holiday" << "Holiday";
    QTest::newRow("12") << UserStatus::rest << "rest" << "Rest";
    QTest::newRow("13") << UserStatus::parked << "parked" << "Parked";
}

void TestUser::statusKeys()
{
    QFETCH(UserStatus::Status, status);
    QFETCH(QString, key);
    QFETCH(QString, description);
    const UserStatus value(status);
    QCOMPARE(value.toInt(), QString::fromLatin1(QTest::currentDataTag()).toInt());
    QCOMPARE(value.toString(), key);
    QCOMPARE(UserStatus::toString(status), key);
    QCOMPARE(value.description(), description);
    QCOMPARE(UserStatus::statusDescription(status), description);
    // The stored key reads back as the same value.
    QCOMPARE(UserStatus::fromString(key), status);
}

void TestUser::statusFromString_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<UserStatus::Status>("status");
    QTest::newRow("parked") << "parked" << UserStatus::parked;
    QTest::newRow("other case") << "Available" << UserStatus::available;
    QTest::newRow("other case of a later key") << "Lunch" << UserStatus::available;
    QTest::newRow("description is no key") << "In a meeting" << UserStatus::available;
    QTest::newRow("session action") << "login" << UserStatus::available;
    QTest::newRow("blank around a key") << " busy" << UserStatus::available;
    QTest::newRow("empty") << "" << UserStatus::available;
}

void TestUser::statusFromString()
{
    QFETCH(QString, key);
    QFETCH(UserStatus::Status, status);
    QCOMPARE(UserStatus::fromString(key), status);
}

void TestUser::statusOutOfRange()
{
    for (int value : {14, -1}) {
        const auto status = UserStatus::Status(value);
        QVERIFY(UserStatus::toString(status).isNull());
        QVERIFY(UserStatus::statusDescription(status).isNull());
        QVERIFY(UserStatus(status).toString().isNull());
    }
}

void TestUser::possibleStates()
{
    const QList<UserStatus::Status> states = UserStatus::possibleStates();
    QCOMPARE(states.size(), 14);
    for (int value = 0; value < states.size(); ++value)
        QCOMPARE(int(states.at(value)), value);
}

void TestUser::loginStatusFromAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<User::LoginStatus>("loginStatus");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("inBreak");
    QTest::newRow("login") << "login" << User::LoggedIn << true << false;
    QTest::newRow("continue") << "continue" << User::LoggedIn << true << false;
    QTest::newRow("break") << "break" << User::BreakMode << true << true;
    QTest::newRow("logout") << "logout" << User::LoggedOut << false << false;
    QTest::newRow("other case") << "Login" << User::LoggedOut << false << false;
    QTest::newRow("work status key") << "meeting" << User::LoggedOut << false << false;
    QTest::newRow("empty") << "" << User::LoggedOut << false << false;
}

void TestUser::loginStatusFromAction()
{
    QFETCH(QString, action);
    QFETCH(User::LoginStatus, loginStatus);
    QFETCH(bool, loggedIn);
    QFETCH(bool, inBreak);
    // Starts from a logged-in user so that "LoggedOut" rows show a change.
    User user(QStringLiteral("ana"), QStringLiteral("200"), QString(), User::LoggedIn);
    user.setLoginStatus(action);
    QCOMPARE(user.loginStatus(), loginStatus);
    QCOMPARE(user.isLoggedIn(), loggedIn);
    QCOMPARE(user.isInBreak(), inBreak);
}

void TestUser::loginStatusString_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "LoggedOut";
    QTest::newRow("1") << 1 << "LoggedIn";
    QTest::newRow("2") << 2 << "BreakMode";
    QTest::newRow("5") << 5 << "LoggedOut";
    QTest::newRow("-1") << -1 << "LoggedOut";
}

void TestUser::loginStatusString()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    User user(QStringLiteral("ana"));
    user.setLoginStatus(User::LoginStatus(value));
    QCOMPARE(user.loginStatusString(), text);
    QString debugText;
    QDebug(&debugText).nospace() << user;
    QCOMPARE(debugText, QStringLiteral("User(ana, , %1)").arg(text));
}

void TestUser::constructionAndValidity()
{
    const User invalid;
    QVERIFY(!invalid.isValid());
    QVERIFY(invalid.userName().isEmpty());
    QCOMPARE(invalid.loginStatus(), User::LoggedOut);
    QCOMPARE(invalid.status(), UserStatus::available);
    QCOMPARE(invalid.lastChangeId(), 0);

    const User user(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::BreakMode,
                    UserStatus::lunch, 42);
    QVERIFY(user.isValid());
    QCOMPARE(user.userName(), QStringLiteral("ana"));
    QCOMPARE(user.extension(), QStringLiteral("200"));
    QCOMPARE(user.context(), QStringLiteral("agents"));
    QCOMPARE(user.loginStatus(), User::BreakMode);
    QCOMPARE(user.userStatus(), UserStatus(UserStatus::lunch));
    QCOMPARE(user.lastChangeId(), 42);
    QVERIFY(!User(QString(), QStringLiteral("200")).isValid());
}

void TestUser::copiesAreIndependent()
{
    const User original(QStringLiteral("ana"), QStringLiteral("200"), QStringLiteral("agents"), User::LoggedIn,
                        UserStatus::busy, 7);
    User copy = original;
    QCOMPARE(copy, original);
    copy.setExtension(QStringLiteral("201"));
    copy.setUserStatus(UserStatus::rest);
    copy.setLoginStatus(User::LoggedOut);
    copy.setLastChangeId(8);
    QCOMPARE(original.extension(), QStringLiteral("200"));
    QCOMPARE(original.status(), UserStatus::busy);
    QCOMPARE(original.loginStatus(), User::LoggedIn);
    QCOMPARE(original.lastChangeId(), 7);
    QVERIFY(copy != original);

    // A copy travels through a queued signal as a registered meta type.
    const QVariant variant = QVariant::fromValue(original);
    QCOMPARE(variant.value<User>(), original);
}

} // namespace tst_user

KESTROVANE_TEST_GUILESS_MAIN(tst_user::TestUser)
#include "tst_user.moc"
