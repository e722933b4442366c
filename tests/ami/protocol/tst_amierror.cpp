#include "ami/protocol/amierror.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_amierror {

class TestAmiError : public QObject
{
    Q_OBJECT

private slots:
    void standardError_data();
    void standardError();
    void unknownWithoutDescriptionIsReported();
    void valueSemantics();
};

void TestAmiError::standardError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expectedDescription");
    QTest::addColumn<QString>("iconGroup");
    QTest::addColumn<QString>("iconName");

    QTest::newRow("unknown, described") << 0 << "No such channel" << "No such channel" << "" << "";
    QTest::newRow("permission, default") << 1 << ""
                                         << "Asterisk rejected an action because the user you are using does not have "
                                            "permissions to do it.\n\nPlease review the permissions of the user in "
                                            "your manager.conf file."
                                         << "actions" << "wrong_password";
    QTest::newRow("unsupported, default")
        << 2 << ""
        << "An action could not be executed because Asterisk doesn't support it.\n\nIt is possible that you are using "
           "an old version of Asterisk that doesn't support it or a very new one where the action has been deprecated."
        << "actions" << "wrong_protocol";
    QTest::newRow("agent, described") << 3 << "Agent 1001 unknown" << "Agent 1001 unknown" << "kdm" << "user_male";
    QTest::newRow("channel, default") << 4 << ""
                                      << "Invalid channel. The specified channel does not exist or is wrong." << "kdm"
                                      << "user_male";
    QTest::newRow("config file") << 5 << "" << "Configuration file not found." << "actions" << "fileopen";
    QTest::newRow("peer") << 6 << "" << "Error reading a peer." << "actions" << "invalid_peer";
    QTest::newRow("park")
        << 7 << ""
        << "The configured extension and/or the context to park calls is wrong. Please set the right ones in the "
           "configuration."
        << "actions" << "wrong_protocol";
    QTest::newRow("outside the kinds") << 8 << "" << "" << "" << "";
    QTest::newRow("negative, described") << -1 << "odd" << "odd" << "" << "";
}

void TestAmiError::standardError()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    const AmiError error = AmiError::standardError(AmiError::StandardErrorCode(code), 0,
                                                   QStringLiteral("VersionExtension"), description);
    QCOMPARE(error.errorCode(), code);
    QCOMPARE(error.serverId(), 0);
    QCOMPARE(error.extensionName(), QStringLiteral("VersionExtension"));
    QTEST(error.errorDescription(), "expectedDescription");
    QTEST(error.iconGroup(), "iconGroup");
    QTEST(error.iconName(), "iconName");
}

void TestAmiError::unknownWithoutDescriptionIsReported()
{
    QTest::ignoreMessage(QtDebugMsg, "AmiError: Unknown errors must include a description, otherwise they are useless.");
    const AmiError error = AmiError::standardError(AmiError::UnknownError, 0, QStringLiteral("QueueExtension"));
    QCOMPARE(error.errorDescription(), QStringLiteral("Unknown error in the Asterisk Manager."));
}

void TestAmiError::valueSemantics()
{
    const AmiError original = AmiError::standardError(AmiError::PeerReadError, 0, QStringLiteral("SipPeerExtension"));
    AmiError copy = original;
    QCOMPARE(copy, original);
    copy.setIconName(QStringLiteral("other"));
    QVERIFY(copy != original);
    QCOMPARE(original.iconName(), QStringLiteral("invalid_peer"));

    const QVariant carried = QVariant::fromValue(original);
    QCOMPARE(carried.value<AmiError>(), original);
}

} // namespace tst_amierror

KESTROVANE_TEST_GUILESS_MAIN(tst_amierror::TestAmiError)
#include "tst_amierror.moc"
