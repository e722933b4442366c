#include "campaignphonequeue.h"

#include "campaigns/availablecampaignphonesdbaction.h"
#include "campaigns/campaignlist.h"

namespace {

CampaignPhoneQueue::RefillPoster& refillPoster()
{
    static CampaignPhoneQueue::RefillPoster poster;
    return poster;
}

} // namespace

CampaignPhoneQueue::CampaignPhoneQueue(const CampaignPhoneQueue& other)
    : m_queueBufferSize(other.m_queueBufferSize)
    , m_campaignId(other.m_campaignId)
    , m_retrievingMore(other.m_retrievingMore)
    , m_listRunningOut(other.m_listRunningOut)
    , m_queue(other.m_queue)
    , m_recentlyDequeued(other.m_recentlyDequeued)
    , m_queueChanges(other.m_queueChanges)
    , m_phoneListText(other.m_phoneListText.load())
{
}

CampaignPhoneQueue& CampaignPhoneQueue::operator=(const CampaignPhoneQueue& other)
{
    m_queueBufferSize = other.m_queueBufferSize;
    m_campaignId = other.m_campaignId;
    m_retrievingMore = other.m_retrievingMore;
    m_listRunningOut = other.m_listRunningOut;
    m_queue = other.m_queue;
    m_recentlyDequeued = other.m_recentlyDequeued;
    m_queueChanges = other.m_queueChanges;
    m_phoneListText.store(other.m_phoneListText.load());
    return *this;
}

void CampaignPhoneQueue::setCampaignId(int campaignId)
{
    const CampaignList* list = CampaignList::instance();
    const Campaign campaign = list ? list->campaign(campaignId) : Campaign();
    bind(campaignId, campaign.queueSize());
}

void CampaignPhoneQueue::bind(int campaignId, int capacity)
{
    if (campaignId != m_campaignId) {
        m_queue.clear();
        queueChanged();
        m_recentlyDequeued.clear();
        m_listRunningOut = false;
        m_campaignId = campaignId;
    }
    if (campaignId != -1)
        m_queueBufferSize = capacity;
}

void CampaignPhoneQueue::enqueue(const CampaignPhone& phone)
{
    m_queue.append(phone);
    queueChanged();
}

CampaignPhone CampaignPhoneQueue::dequeue()
{
    if (m_campaignId == -1)
        return CampaignPhone();
    if (!m_retrievingMore) {
        const int count = m_queueBufferSize - size() + 1;
        if (count >= m_queueBufferSize / 2) {
            m_retrievingMore = true;
            if (refillPoster())
                refillPoster()(m_campaignId, count);
            else
                AvailableCampaignPhonesDbAction::trigger(m_campaignId, count);
        }
    }
    if (m_queue.isEmpty())
        return CampaignPhone();
    const CampaignPhone head = m_queue.takeFirst();
    queueChanged();
    while (!m_recentlyDequeued.isEmpty() && m_recentlyDequeued.size() >= m_queueBufferSize)
        m_recentlyDequeued.removeFirst();
    m_recentlyDequeued.append(head.phoneId());
    return head;
}

void CampaignPhoneQueue::invalidate()
{
    m_queue.clear();
    m_listRunningOut = false;
    queueChanged();
}

int CampaignPhoneQueue::queueBufferSize() const
{
    return m_queueBufferSize;
}

int CampaignPhoneQueue::maxCapacity() const
{
    return m_queueBufferSize;
}

int CampaignPhoneQueue::campaignId() const
{
    return m_campaignId;
}

bool CampaignPhoneQueue::isRetrievingMore() const
{
    return m_retrievingMore;
}

void CampaignPhoneQueue::setRetrievingMore(bool retrieving)
{
    m_retrievingMore = retrieving;
}

bool CampaignPhoneQueue::isListRunningOut() const
{
    return m_listRunningOut;
}

void CampaignPhoneQueue::setListRunningOut(bool runningOut)
{
    m_listRunningOut = runningOut;
}

int CampaignPhoneQueue::size() const
{
    return int(m_queue.size());
}

bool CampaignPhoneQueue::isEmpty() const
{
    return m_queue.isEmpty();
}

bool CampaignPhoneQueue::isFull() const
{
    return size() >= m_queueBufferSize;
}

CampaignPhone CampaignPhoneQueue::head() const
{
    return m_queue.first();
}

CampaignPhone CampaignPhoneQueue::at(int index) const
{
    return m_queue.at(index);
}

QList<CampaignPhone> CampaignPhoneQueue::queue() const
{
    return m_queue;
}

QString CampaignPhoneQueue::phoneListText() const
{
    const std::shared_ptr<const PhoneListText> kept = m_phoneListText.load();
    if (kept && kept->queueChange == m_queueChanges)
        return kept->text;
    QString text;
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        const CampaignPhone& phone = m_queue.at(i);
        if (i > 0)
            text += QLatin1String(", ");
        text += phone.phoneNumber();
        // Set but empty still counts as assigned: "101()".
        const QString agent = phone.assignedAgent();
        if (!agent.isNull()) {
            text += QLatin1Char('(');
            text += agent;
            text += QLatin1Char(')');
        }
    }
    m_phoneListText.store(std::make_shared<const PhoneListText>(PhoneListText{m_queueChanges, text}));
    return text;
}

QList<int> CampaignPhoneQueue::recentlyDequeued() const
{
    return m_recentlyDequeued;
}

void CampaignPhoneQueue::removeRecentlyDequeued(int phoneId)
{
    m_recentlyDequeued.removeAll(phoneId);
}

void CampaignPhoneQueue::queueChanged()
{
    ++m_queueChanges;
}

void CampaignPhoneQueue::setRefillPoster(const RefillPoster& poster)
{
    refillPoster() = poster;
}
