#include "web/asteriskargumentcheck.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_asteriskargumentcheck {

// The check of texts that web requests hand to Asterisk.
class TestAsteriskArgumentCheck : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void channel_data();
    void channel();
    void context_data();
    void context();
    void dialableNumber_data();
    void dialableNumber();
    void queueName_data();
    void queueName();
};

void TestAsteriskArgumentCheck::framing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "600 Peña" << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("CR") << "600\rAction: Hangup" << false;
    QTest::newRow("LF") << "600\nx" << false;
    QTest::newRow("NUL") << QString(QStringLiteral("600") + QChar(u'\0')) << false;
}

void TestAsteriskArgumentCheck::framing()
{
    QFETCH(QString, text);
    QTEST(AsteriskArgumentCheck::isFramingSafe(text), "safe");
}

void TestAsteriskArgumentCheck::channel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("SIP") << "SIP/100" << true;
    QTest::newRow("instance") << "SIP/100-0000002a" << true;
    QTest::newRow("Local with suffix") << "Local/600@from-internal-00a1;2" << true;
    QTest::newRow("DAHDI") << "DAHDI/i1/600+*#" << false;
    QTest::newRow("IAX2 with host") << "IAX2/trunk.example" << true;
    QTest::newRow("no protocol") << "/100" << false;
    QTest::newRow("no name") << "SIP/" << false;
    QTest::newRow("blank") << "SIP/1 00" << false;
    QTest::newRow("comma") << "SIP/100,200" << false;
    QTest::newRow("variable separator") << "SIP/100|x" << false;
}

void TestAsteriskArgumentCheck::channel()
{
    QFETCH(QString, text);
    QTEST(AsteriskArgumentCheck::isChannel(text), "valid");
}

void TestAsteriskArgumentCheck::context_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("context");
    QTest::addColumn<bool>("passes");
    QTest::newRow("no list, plain") << QString() << "from-internal" << true;
    QTest::newRow("no list, dotted") << QString() << "agents.v2_a" << true;
    QTest::newRow("no list, comma") << QString() << "a,b" << false;
    QTest::newRow("no list, empty") << QString() << QString() << false;
    QTest::newRow("listed") << "from-internal, playback" << "playback" << true;
    QTest::newRow("not listed") << "from-internal, playback" << "from-trunk" << false;
    QTest::newRow("listed, other case") << "from-internal" << "From-Internal" << false;
}

void TestAsteriskArgumentCheck::context()
{
    QFETCH(QString, allowed);
    QFETCH(QString, context);
    AsteriskArgumentCheck::setAllowedContexts(allowed.split(QLatin1Char(','), Qt::SkipEmptyParts));
    QTEST(AsteriskArgumentCheck::isAllowedContext(context), "passes");
    AsteriskArgumentCheck::setAllowedContexts({});
}

void TestAsteriskArgumentCheck::dialableNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("dialable");
    QTest::newRow("digits") << "912345678" << true;
    QTest::newRow("international") << "+34912345678" << true;
    QTest::newRow("feature code") << "*21" << true;
    QTest::newRow("separators cleaned away") << "(91) 234-56 78" << true;
    // What follows a slash is never dialled: the number is what comes before.
    QTest::newRow("slash") << "123/n" << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("start extension") << "s" << false;
    QTest::newRow("hang-up extension") << "h" << false;
    QTest::newRow("invalid extension") << "i" << false;
    QTest::newRow("another context") << "123@evilcontext" << false;
    QTest::newRow("queue arguments") << "555,,,,,,,evil^s^1" << false;
    QTest::newRow("pattern") << "_X." << false;
    QTest::newRow("two pluses") << "++34" << false;
    QTest::newRow("letter inside") << "55a5" << false;
    QTest::newRow("dot") << "91.234" << false;
}

void TestAsteriskArgumentCheck::dialableNumber()
{
    QFETCH(QString, number);
    QTEST(AsteriskArgumentCheck::isDialableNumber(number), "dialable");
}

void TestAsteriskArgumentCheck::queueName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("digits") << "8000" << true;
    QTest::newRow("name") << "sales_Q-2.b" << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("Queue arguments") << "sales,,,,,,,evil^s^1" << false;
    QTest::newRow("AGI argument") << "sales,,,,,/path" << false;
    QTest::newRow("variable separator") << "sales|t" << false;
    QTest::newRow("another context") << "sales@evil" << false;
    QTest::newRow("blank") << "sales q" << false;
    QTest::newRow("dialplan expression") << "${EXTEN}" << false;
    QTest::newRow("accented letter") << "señal" << false;
}

void TestAsteriskArgumentCheck::queueName()
{
    QFETCH(QString, name);
    QTEST(AsteriskArgumentCheck::isQueueName(name), "valid");
}

} // namespace tst_asteriskargumentcheck

KESTROVANE_TEST_GUILESS_MAIN(tst_asteriskargumentcheck::TestAsteriskArgumentCheck)
#include "tst_asteriskargumentcheck.moc"
