// The predictive dialer's status logs, written at the end of each decision
// cycle: the dialer line, a line per predictive campaign and, while verbose
// logging is on, a picture of each predictive campaign's queue, calls and
// agents.
#include "dialer/predictivedialer.h"

#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "dialer/agentstatus.h"
#include "log/log.h"
#include "users/userlist.h"

#include <algorithm>

namespace {

// Cut to `width` characters, or filled with blanks on the right.
QString statusPadded(const QString& text, int width)
{
    return text.left(width).leftJustified(width, QLatin1Char(' '));
}

QString fixedTwo(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

void PredictiveDialer::logStatus(double total)
{
    const QStringList fields{QString::number(m_campaignList->allAssignedAgents().size()),
                             QString::number(m_agentStatus->availableAgents()), fixedTwo(total),
                             QString::number(m_launchedPhones.size()), QString::number(m_talkingPhones.size())};
    Log::append(fields.join(QLatin1Char('\t')), Log::StatsLog);
}

void PredictiveDialer::logStatusCampaigns()
{
    // One pass over the calls in flight for all campaigns.
    struct InFlight {
        int launched = 0;
        int assigned = 0;
        int attended = 0;
    };
    QHash<int, InFlight> inFlight;
    for (const CampaignPhone& phone : std::as_const(m_launchedPhones)) {
        if (phone.status() == CampaignPhone::LAUNCHED)
            ++inFlight[phone.campaignId()].launched;
        else if (phone.status() == CampaignPhone::ASSIGNED)
            ++inFlight[phone.campaignId()].assigned;
    }
    for (const CampaignPhone& phone : std::as_const(m_talkingPhones))
        ++inFlight[phone.campaignId()].attended;
    // Two readings: a cycle that straddles the turn of the minute still
    // writes its header.
    const bool header = Clock::currentTime().second() == 30 || Clock::currentTime().second() == 0;

    const QMap<int, Campaign> campaigns = m_campaignList->campaigns();
    for (const Campaign& campaign : campaigns) {
        if (campaign.dialingMode() != Campaign::Predictive)
            continue;
        const int campaignId = campaign.campaignId();
        const QStringList agents = campaign.assignedAgents();
        int available = 0;
        for (const QString& agent : agents) {
            if (m_agentStatus->isAgentAvailable(agent) && m_agentStatus->isAgentReady(agent)
                && !m_agentStatus->isAgentReserved(agent))
                ++available;
        }
        const InFlight calls = inFlight.value(campaignId);
        const CampaignPhoneQueue queue = m_campaignList->campaignPhoneQueue(campaignId);
        const QStringList fields{QString::number(agents.size()),
                                 QString::number(available),
                                 QString::number(calls.launched),
                                 QString::number(calls.assigned),
                                 QString::number(calls.attended),
                                 fixedTwo(campaign.maxAutoAttendRate()),
                                 fixedTwo(campaign.autoAttendedRate()),
                                 fixedTwo(campaign.autoAttendedAverage()),
                                 QString::number(queue.size()),
                                 QString::number(queue.recentlyDequeued().size()),
                                 QString::number(campaign.availablePhones())};
        Log::append(fields.join(QLatin1Char('\t')), Log::StatsCampaignLog, campaignId);
        if (header) {
            const QStringList words{tr("Agents"), tr("Availab"), tr("Launch"),  tr("Assign"),
                                    tr("Attend"), tr("MaxRate"), tr("CurRate"), tr("AvgRate"),
                                    tr("InQueue"), tr("Dequeue"), tr("Phones")};
            Log::append(words.join(QLatin1Char('\t')), Log::StatsCampaignLog, campaignId);
        }
    }
}

void PredictiveDialer::logVerboseStatus()
{
    // Read from the file at every cycle: switching it on needs no restart.
    if (!Log::isVerboseLogEnabled())
        return;
    const QString rowBreak = QStringLiteral("\n\t\t\t");
    const QString sectionBreak = QStringLiteral("\n\n\t\t\t");
    const QDateTime now = Clock::currentDateTime();
    const QMap<int, Campaign> campaigns = m_campaignList->campaigns();
    for (const Campaign& campaign : campaigns) {
        if (campaign.dialingMode() != Campaign::Predictive)
            continue;
        const int campaignId = campaign.campaignId();
        QString text = QStringLiteral("QUEUE: ");
        const QList<CampaignPhone> queued = m_campaignList->campaignPhoneQueue(campaignId).queue();
        for (const CampaignPhone& phone : queued) {
            text += QStringLiteral("  ") + phone.phoneNumber();
            if (!phone.assignedAgent().isNull())
                text += QLatin1Char('(') + phone.assignedAgent() + QLatin1Char(')');
        }
        text += sectionBreak;

        // By phone id, so that two pictures of the same calls read alike.
        QList<CampaignPhone> launched;
        for (const CampaignPhone& phone : std::as_const(m_launchedPhones)) {
            if (phone.campaignId() == campaignId)
                launched << phone;
        }
        std::sort(launched.begin(), launched.end(),
                  [](const CampaignPhone& a, const CampaignPhone& b) { return a.phoneId() < b.phoneId(); });
        for (const CampaignPhone& phone : std::as_const(launched)) {
            text += phone.phoneNumber() + QLatin1Char('-') + phone.statusText();
            if (phone.status() == CampaignPhone::LAUNCHED) {
                text += QStringLiteral("-%1s").arg(phone.launchDateTime().secsTo(now));
            } else if (phone.status() == CampaignPhone::ASSIGNED) {
                text += QStringLiteral("-%1-%2s").arg(phone.assignedAgent()).arg(
                    phone.assignationDateTime().secsTo(now));
            }
            text += QStringLiteral(" // ");
        }
        text += sectionBreak;

        // Idlest first (longest since the last hang-up), those without one
        // last; ties keep the campaign's order.
        struct Idle {
            QString agent;
            bool hungUp;
            qint64 seconds;
        };
        QList<Idle> agents;
        for (const QString& agent : campaign.assignedAgents()) {
            const QDateTime last = m_agentStatus->lastAgentsHangup(agent);
            agents.append({agent, last.isValid(), last.isValid() ? last.secsTo(now) : -1});
        }
        std::stable_sort(agents.begin(), agents.end(), [](const Idle& a, const Idle& b) {
            if (a.hungUp != b.hungUp)
                return a.hungUp;
            return a.seconds > b.seconds;
        });
        int inRow = 0;
        for (const Idle& idle : std::as_const(agents)) {
            const User user = m_userList->user(idle.agent);
            if (user.isValid()) {
                const QString key = user.userStatus().toString().toUpper();
                QString idlePart;
                if (idle.hungUp)
                    idlePart = QStringLiteral("-%1s (%2s)").arg(idle.seconds).arg(std::max<qint64>(idle.seconds, 0));
                idlePart += QLatin1Char('\t');
                text += idle.agent + QLatin1Char('-');
                const auto talking = m_agentPhones.constFind(idle.agent);
                if (!user.isLoggedIn()) {
                    text += statusPadded(tr("LOGOUT"), 9) + QLatin1Char('\t');
                } else if (talking != m_agentPhones.constEnd()) {
                    text += QStringLiteral("%1-%2s-%3\t")
                                .arg(talking->statusText())
                                .arg(qRound64(talking->talkSeconds()))
                                .arg(talking->phoneNumber());
                } else if (user.isInBreak()) {
                    text += statusPadded(tr("INBREAK"), 9) + idlePart;
                } else if (!m_agentStatus->isAgentAvailable(idle.agent) && user.status() == 0) {
                    text += statusPadded(tr("PEERBUSY"), 9) + QLatin1Char('-')
                            + AgentStatus::peerBusyCauseString(m_agentStatus->peerBusyCause(idle.agent)).toUpper()
                            + QStringLiteral("- ") + statusPadded(key, 6) + idlePart;
                } else if (m_agentStatus->isAgentUnanswering(idle.agent)) {
                    // Out of the choice since a hand-over he did not answer,
                    // until a sign of a person or his come-back.
                    text += statusPadded(tr("LEFTOUT"), 9) + QLatin1Char('-') + statusPadded(key, 6) + idlePart;
                } else if (!m_agentStatus->isAgentReady(idle.agent)) {
                    text += statusPadded(tr("NOREADY"), 9) + QLatin1Char('-') + statusPadded(key, 6) + idlePart;
                } else if (!m_agentStatus->isAgentReserved(idle.agent)) {
                    text += statusPadded(key, 9) + idlePart;
                } else {
                    text += statusPadded(tr("RESERVED"), 9) + QLatin1Char('-') + statusPadded(key, 6) + idlePart;
                }
            }
            if (++inRow == 3) {
                text += rowBreak;
                inRow = 0;
            }
        }
        text += QLatin1Char('\n');
        Log::append(text, Log::VerboseStatsLog, campaignId);
    }
}
