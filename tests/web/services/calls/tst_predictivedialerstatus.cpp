#include "base/clock.h"
#include "campaigns/availablecampaignphonesdbaction.h"
#include "campaigns/campaignlist.h"
#include "web/basewebservice.h"

#include "support/db/campaignreload.h"
#include "support/db/testdbthread.h"
#include "support/web/loggedexchange.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>
#include <QTranslator>

namespace tst_predictivedialerstatus {

namespace {

const QString path = QStringLiteral("/services/predictiveDialerStatus");
// Inside campaign 5's hours (09:00 to 18:00 every day) and period.
const QDateTime workingHours(QDate(2026, 3, 2), QTime(10, 0, 0));

QByteArray phonesReply(const QString& phones)
{
    return QByteArrayLiteral("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                             "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
                             "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                             "    <predictiveDialerStatus>\n")
        + (phones.isEmpty() ? QByteArrayLiteral("      <phones></phones>\n")
                            : "      <phones>" + phones.toUtf8() + "</phones>\n")
        + QByteArrayLiteral("    </predictiveDialerStatus>\n  </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n");
}

} // namespace

class TestPredictiveDialerStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void campaignIdText_data();
    void campaignIdText();
    void campaignAnswers_data();
    void campaignAnswers();
    void phoneList_data();
    void phoneList();
    void keyNameIsNotTheOperation();
    void onlyInTheServicesDirectory();
    void spanishTexts();
    void answersWithoutTheDatabase();
    void answerFollowsEveryChangeOfTheBuffer();
    void pollingWhileTheDialerTakesPhones();

private:
    HttpReply post(const QString& url, const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(url, operationXml);
    }
    static QString requestXml(const QString& campaignId)
    {
        return campaignId.isNull()
            ? QStringLiteral("<getCampaignPhoneQueue></getCampaignPhoneQueue>")
            : QStringLiteral("<getCampaignPhoneQueue><campaignId>%1</campaignId></getCampaignPhoneQueue>")
                  .arg(campaignId);
    }
    // Replaces campaign `campaignId`'s buffer, bound as the refill binds it.
    void buffer(int campaignId, const QList<CampaignPhone>& phones)
    {
        QWriteLocker locker(&m_campaigns->listLock);
        CampaignPhoneQueue& queue = m_campaigns->campaignPhoneQueues[campaignId];
        queue.bind(campaignId, 64);
        queue.invalidate();
        for (const CampaignPhone& phone : phones)
            queue.enqueue(phone);
    }

    WebServiceFixture m_fixture;
    std::unique_ptr<CampaignList> m_campaigns;
    QTranslator m_spanish;
};

void TestPredictiveDialerStatus::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    m_campaigns = createQuietCampaignList();
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_timetables_slots;\n"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                 "periodbegin, periodend) VALUES "
                 "(5, 1, 'Ventas', 'predictive', '2026-03-01', '2026-03-31'), "
                 "(6, 1, 'Pasada', 'predictive', '2026-02-01', '2026-02-28'), "
                 "(7, 1, 'Abierta', 'predictive', NULL, NULL), "
                 "(8, 1, 'Aviso', 'auto', NULL, NULL);\n"
                 "INSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, slot, fromtime, "
                 "totime) SELECT c, d, 1, '09:00', '18:00' FROM generate_series(5, 8) c, generate_series(0, 6) d")),
             qPrintable(m_fixture.database().lastError()));
    QVERIFY(reloadCampaigns(m_fixture.runner()));
    QCOMPARE(m_campaigns->campaign(5).dialingMode(), Campaign::Predictive);
}

void TestPredictiveDialerStatus::cleanupTestCase()
{
    CampaignPhoneQueue::setRefillPoster(nullptr);
    m_campaigns.reset();
}

void TestPredictiveDialerStatus::init()
{
    Clock::setFixed(workingHours);
    for (int campaignId : {5, 6, 7, 8})
        buffer(campaignId, {});
}

void TestPredictiveDialerStatus::cleanup()
{
    Clock::reset();
}

void TestPredictiveDialerStatus::campaignIdText_data()
{
    QTest::addColumn<QString>("campaignId");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("mainLogged");

    const QString notInteger = QStringLiteral("Error: the campaignId must be an interger.");
    QTest::newRow("letters") << "abc" << notInteger << true;
    QTest::newRow("empty") << "" << notInteger << true;
    QTest::newRow("absent") << QString() << notInteger << true;
    QTest::newRow("beyond 32 bits") << "2147483648" << notInteger << true;
    QTest::newRow("trailing letter") << "7x" << notInteger << true;
    QTest::newRow("leading zeros") << "008" << "Error: the campaign 8 is not a predictive dialer campaign." << false;
    QTest::newRow("zero") << "0" << "Error: the campaign 0 doesn't exist or is not valid." << false;
    QTest::newRow("negative") << "-3" << "Error: the campaign -3 doesn't exist or is not valid." << false;
    QTest::newRow("unknown") << "99" << "Error: the campaign 99 doesn't exist or is not valid." << false;
}

void TestPredictiveDialerStatus::campaignIdText()
{
    QFETCH(QString, campaignId);
    QFETCH(QString, error);
    QFETCH(bool, mainLogged);

    const qsizetype mainFrom = m_fixture.mainLog().size();
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    const HttpReply reply = post(path, requestXml(campaignId));
    const QStringList webLines = m_fixture.webLogSince(mark);

    QCOMPARE(reply.body, BaseWebService::errorResponse(error));
    QCOMPARE(webLines, QStringList());
    QStringList mainLines;
    for (const QString& line : m_fixture.mainLog().mid(mainFrom)) {
        if (line.contains(path))
            mainLines << line;
    }
    QCOMPARE(mainLines, mainLogged ? QStringList{path + QStringLiteral(": ") + error} : QStringList());
}

void TestPredictiveDialerStatus::campaignAnswers_data()
{
    QTest::addColumn<int>("campaignId");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray inactive = BaseWebService::simpleResponse(QStringLiteral("Response"),
                                                               QStringLiteral("Inactive Campaign"));
    QTest::newRow("active") << 5 << workingHours << phonesReply(QStringLiteral("600111222"));
    QTest::newRow("open period") << 7 << workingHours << phonesReply(QStringLiteral("600111222"));
    QTest::newRow("after hours") << 5 << QDateTime(QDate(2026, 3, 2), QTime(18, 30)) << inactive;
    QTest::newRow("before its period") << 5 << QDateTime(QDate(2026, 2, 27), QTime(10, 0)) << inactive;
    QTest::newRow("period ended") << 6 << workingHours << inactive;
    QTest::newRow("automatic mode") << 8 << workingHours
                                    << BaseWebService::errorResponse(QStringLiteral(
                                           "Error: the campaign 8 is not a predictive dialer campaign."));
}

void TestPredictiveDialerStatus::campaignAnswers()
{
    QFETCH(int, campaignId);
    QFETCH(QDateTime, now);
    QFETCH(QByteArray, reply);

    // Phones buffered whether or not the campaign is active now.
    buffer(campaignId, {CampaignPhone(1, 1, campaignId, QStringLiteral("600111222"))});
    Clock::setFixed(now);
    QCOMPARE(post(path, requestXml(QString::number(campaignId))).body, reply);
}

void TestPredictiveDialerStatus::phoneList_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QStringList>("agents"); // "~" for none
    QTest::addColumn<QString>("phones");

    QTest::newRow("assigned, then not") << QStringList{"101", "102"} << QStringList{"agent7", "~"}
                                        << "101(agent7), 102";
    QTest::newRow("empty agent name") << QStringList{"101"} << QStringList{""} << "101()";
    QTest::newRow("empty buffer") << QStringList() << QStringList() << "";
    QTest::newRow("head first") << QStringList{"103", "101", "102"} << QStringList{"~", "~", "bob"}
                                << "103, 101, 102(bob)";
    QTest::newRow("empty number keeps its separator") << QStringList{"", "102"} << QStringList{"~", "~"}
                                                      << ", 102";
    QTest::newRow("markup escaped") << QStringList{"1<2"} << QStringList{"a&b"} << "1&lt;2(a&amp;b)";
    QTest::newRow("non-ASCII agent") << QStringList{"101"} << QStringList{"Peña"} << "101(Peña)";
}

void TestPredictiveDialerStatus::phoneList()
{
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, agents);
    QFETCH(QString, phones);

    QList<CampaignPhone> buffered;
    for (int i = 0; i < numbers.size(); ++i) {
        CampaignPhone phone(i + 1, 1, 5, numbers.at(i));
        if (agents.at(i) != QLatin1String("~"))
            phone.setAssignedAgent(agents.at(i).isEmpty() ? QStringLiteral("") : agents.at(i));
        buffered << phone;
    }
    buffer(5, buffered);
    QCOMPARE(post(path, requestXml(QStringLiteral("5"))).body, phonesReply(phones));
    QCOMPARE(m_campaigns->campaignPhoneQueue(5).size(), numbers.size());
}

void TestPredictiveDialerStatus::keyNameIsNotTheOperation()
{
    buffer(5, {CampaignPhone(1, 1, 5, QStringLiteral("101"))});
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    const HttpReply reply = post(path, QStringLiteral("<predictiveDialerStatus><campaignId>5</campaignId>"
                                                      "</predictiveDialerStatus>"));
    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(mark), QStringList{path + QStringLiteral(": Wrong Service")});
}

void TestPredictiveDialerStatus::onlyInTheServicesDirectory()
{
    const HttpReply reply = post(QStringLiteral("/w3k/predictiveDialerStatus"), requestXml(QStringLiteral("5")));
    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("service not found")));
}

void TestPredictiveDialerStatus::spanishTexts()
{
    // Every text translated but "Inactive Campaign" and its element.
    QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const QByteArray notInteger = post(path, requestXml(QStringLiteral("x"))).body;
    const QByteArray unknown = post(path, requestXml(QStringLiteral("99"))).body;
    const QByteArray automatic = post(path, requestXml(QStringLiteral("8"))).body;
    Clock::setFixed(QDateTime(QDate(2026, 3, 2), QTime(20, 0)));
    const QByteArray inactive = post(path, requestXml(QStringLiteral("5"))).body;
    QCoreApplication::removeTranslator(&m_spanish);

    QCOMPARE(notInteger, BaseWebService::errorResponse(QStringLiteral("Error: el campaignId debe ser un entero.")));
    QCOMPARE(unknown, BaseWebService::errorResponse(QStringLiteral("Error: la campaña 99 no existe o no es válida.")));
    QCOMPARE(automatic, BaseWebService::errorResponse(
                            QStringLiteral("Error: la campaña 8 no es una campaña de marcación predictiva.")));
    QCOMPARE(inactive, BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Inactive Campaign")));
}

void TestPredictiveDialerStatus::answersWithoutTheDatabase()
{
    CampaignPhone assigned(1, 1, 5, QStringLiteral("101"));
    assigned.setAssignedAgent(QStringLiteral("agent7"));
    buffer(5, {assigned, CampaignPhone(2, 1, 5, QStringLiteral("102"))});
    // A fresh server whose new connections are refused: the answer needs none.
    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, path, requestXml(QStringLiteral("5")), QString(), QString(), true,
                                        &exchange, &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.body, phonesReply(QStringLiteral("101(agent7), 102")));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestPredictiveDialerStatus::answerFollowsEveryChangeOfTheBuffer()
{
    // Phone 41 waits in the database for the refill.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "TRUNCATE merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus;\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
                 "VALUES (5, 41, '641', 41);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "firstincontact) VALUES (5, 41, 1, 'unassigned', 1);\n")),
             qPrintable(m_fixture.database().lastError()));
    CampaignPhone assigned(1, 1, 5, QStringLiteral("101"));
    assigned.setAssignedAgent(QStringLiteral("agent7"));
    buffer(5, {assigned, CampaignPhone(2, 1, 5, QStringLiteral("102")), CampaignPhone(3, 1, 5, QStringLiteral("103"))});
    const auto poll = [&] { return post(path, requestXml(QStringLiteral("5"))).body; };
    QCOMPARE(poll(), phonesReply(QStringLiteral("101(agent7), 102, 103")));

    // The dialer takes the head; the buffer is down to two of 64, so the
    // take also asks the database for more. That request is held until the
    // poll has seen the buffer as the take left it: on a busy machine the
    // refill could otherwise land before the poll is answered.
    std::optional<std::pair<int, int>> heldRefill;
    CampaignPhoneQueue::setRefillPoster([&heldRefill](int campaignId, int count) {
        heldRefill.emplace(campaignId, count);
    });
    QCOMPARE(m_campaigns->nextPhoneToCall(5).phoneId(), 1);
    const QByteArray afterTake = poll();
    CampaignPhoneQueue::setRefillPoster(nullptr);
    QVERIFY(heldRefill.has_value());
    QCOMPARE(heldRefill->first, 5);
    AvailableCampaignPhonesDbAction::trigger(heldRefill->first, heldRefill->second);
    // The refill puts phone 41 back behind them.
    QVERIFY(settleDatabaseThread(m_fixture.runner()));
    const QByteArray afterRefill = poll();
    m_campaigns->invalidateCampaignPhoneQueue(5);
    const QByteArray afterInvalidation = poll();
    // Disconnected, then reloaded: a new buffer, refilled from the database.
    m_campaigns->clear();
    const QByteArray whileEmptied = poll();
    const bool reloaded = reloadCampaigns(m_fixture.runner());
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    QVERIFY(reloaded);

    QCOMPARE(afterTake, phonesReply(QStringLiteral("102, 103")));
    QCOMPARE(afterRefill, phonesReply(QStringLiteral("102, 103, 641")));
    QCOMPARE(afterInvalidation, phonesReply(QString()));
    QCOMPARE(whileEmptied,
             BaseWebService::errorResponse(QStringLiteral("Error: the campaign 5 doesn't exist or is not valid.")));
    QCOMPARE(poll(), phonesReply(QStringLiteral("641")));
}

void TestPredictiveDialerStatus::pollingWhileTheDialerTakesPhones()
{
    // Forty phones to refill from, taken by the campaign list's own dequeue
    // while sixteen clients poll; the refills run in the database thread.
    QString rows;
    for (int phoneId = 1; phoneId <= 40; ++phoneId)
        rows += QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                               "phonenumber, contactid) VALUES (5, %1, '6%1', %1);\n"
                               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                               "sequenceid, status, firstincontact) VALUES (5, %1, 1, 'unassigned', 1);\n")
                    .arg(phoneId);
    QVERIFY2(m_fixture.database().exec(QStringLiteral("TRUNCATE merovantis_predictivedialer_phonenumbers, "
                                                      "merovantis_predictivedialer_phonestatus;\n")
                                       + rows),
             qPrintable(m_fixture.database().lastError()));
    CampaignPhoneQueue::setRefillPoster(nullptr);
    buffer(5, {});
    m_campaigns->nextPhoneToCall(5);
    QVERIFY(settleDatabaseThread(m_fixture.runner()));
    QVERIFY(!m_campaigns->campaignPhoneQueue(5).isEmpty());

    using Clock = std::chrono::steady_clock;
    struct Answer {
        QByteArray body;
        Clock::time_point sent;
        Clock::time_point answered;
    };
    constexpr int clients = 16;
    constexpr int requestsPerClient = 20;
    QList<QList<Answer>> answers(clients);
    std::atomic<int> running{clients};
    QList<QThread*> threads;
    for (int client = 0; client < clients; ++client) {
        threads << QThread::create([this, client, &answers, &running] {
            SoapClient soap(m_fixture.port());
            for (int i = 0; i < requestsPerClient; ++i) {
                const Clock::time_point sent = Clock::now();
                const QByteArray body = soap.post(path, requestXml(QStringLiteral("5"))).body;
                answers[client].append({body, sent, Clock::now()});
            }
            --running;
        });
        threads.last()->start();
    }
    int taken = 0;
    while (running.load() > 0) {
        if (m_campaigns->nextPhoneToCall(5).phoneId() > 0)
            ++taken;
        QVERIFY(settleDatabaseThread(m_fixture.runner()));
    }
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    QVERIFY(taken > 0);

    static const QRegularExpression list(QStringLiteral("^(6\\d+(, 6\\d+)*)?$"));
    static const QRegularExpression phones(QStringLiteral("<phones>([^<]*)</phones>"));
    QList<Answer> all;
    for (const QList<Answer>& own : answers) {
        QCOMPARE(own.size(), requestsPerClient);
        all += own;
    }
    for (const Answer& answer : all) {
        const QRegularExpressionMatch match = phones.match(QString::fromUtf8(answer.body));
        QVERIFY2(match.hasMatch() || answer.body.contains("<phones/>"), answer.body.constData());
        const QString text = match.captured(1);
        QVERIFY2(list.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(answer.body, phonesReply(text));
    }
    // Requests were served side by side: one was sent before another ended.
    bool overlapped = false;
    for (int a = 0; a < all.size() && !overlapped; ++a) {
        for (int b = 0; b < all.size() && !overlapped; ++b)
            overlapped = a != b && all[a].sent < all[b].answered && all[b].sent < all[a].answered;
    }
    QVERIFY(overlapped);
}

} // namespace tst_predictivedialerstatus

KESTROVANE_TEST_GUILESS_MAIN(tst_predictivedialerstatus::TestPredictiveDialerStatus)
#include "tst_predictivedialerstatus.moc"
