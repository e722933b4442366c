#ifndef DIALERSTORY_H
#define DIALERSTORY_H

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// The story of one predictive campaign whose phones are dialled one after
// the other, on the simulated Asterisk with the agents ann (SIP/200) and bob
// (SIP/201): the rows of its attempts, the Originates of its numbers, a new
// phone due now and the reload that refills the buffer with it, and the
// agent a phone is handed to.
class DialerStory
{
public:
    // `number` gives the number dialled for a phone id; the campaign's
    // context is "from-campaign".
    DialerStory(const TestDatabase& db, int campaignId, std::function<QString(int)> number)
        : m_db(db)
        , m_campaignId(campaignId)
        , m_number(std::move(number))
    {
    }

    void setRun(DaemonRun* run) { m_run = run; }
    QString number(int phoneId) const { return m_number(phoneId); }

    // "<status> <agent or ->" of the phone's attempt; empty without one.
    QString row(int phoneId, int sequenceId = 1) const
    {
        return selectValue(m_db, QStringLiteral("SELECT status || ' ' || coalesce(assignedto, '-') FROM "
                                                "merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                                "sequenceid=%2")
                                     .arg(phoneId)
                                     .arg(sequenceId))
            .toString();
    }

    // The Originates the simulated Asterisk received for the phone.
    int originates(int phoneId) const
    {
        const QString dialled = QStringLiteral("Channel: Local/%1@from-campaign/n").arg(number(phoneId));
        int count = 0;
        for (const QString& line : m_run->asterisk().lines())
            count += int(line.count(dialled));
        return count;
    }

    // The reload the web services announce: the campaign list is read again,
    // which refills an empty buffer.
    bool reloadCampaigns()
    {
        const QString path = m_scripts.filePath(QStringLiteral("reload-%1.txt").arg(++m_notices));
        return m_run->asterisk().play(path, "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\n"
                                            "ChangeName: campaigns\n\n")
               && m_run->daemon().waitForLog({QStringLiteral("Start to reload Campaign list"),
                                              QStringLiteral("1 campaign read from the database.")});
    }

    // A new attempt row for the phone, due now, and the reload.
    bool dialNext(int phoneId)
    {
        const bool inserted = m_db.exec(
            QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                           "contactid) VALUES (%1, %2, '%3', 0);\n"
                           "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                           "status, firstincontact, nextphonetocall) VALUES (%1, %2, 1, 'unassigned', 1, 0)")
                .arg(m_campaignId)
                .arg(phoneId)
                .arg(number(phoneId)));
        if (!inserted)
            qWarning("%s", qPrintable(m_db.lastError()));
        return inserted && reloadCampaigns();
    }

    // The agent's device (200 for ann, 201 for bob) of the phone's attempt
    // once it is handed over; empty when it is not in time.
    QString handedTo(int phoneId) const
    {
        const QRegularExpression assigned(QStringLiteral("^assigned (ann|bob)$"));
        if (!QTest::qWaitFor([&] { return assigned.match(row(phoneId)).hasMatch(); }, E2e::stepTimeout)) {
            qWarning("phone %d: '%s'", phoneId, qPrintable(row(phoneId)));
            return QString();
        }
        return row(phoneId).endsWith(QLatin1String("ann")) ? QStringLiteral("200") : QStringLiteral("201");
    }

    static QString agentAt(const QString& peer)
    {
        return peer == QLatin1String("200") ? QStringLiteral("ann") : QStringLiteral("bob");
    }

private:
    const TestDatabase& m_db;
    const int m_campaignId;
    const std::function<QString(int)> m_number;
    DaemonRun* m_run = nullptr;
    QTemporaryDir m_scripts;
    int m_notices = 0;
};

#endif // DIALERSTORY_H
