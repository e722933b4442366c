#ifndef CAMPAIGNPHONEQUEUE_H
#define CAMPAIGNPHONEQUEUE_H

#include "model/campaignphone.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>

// The buffer of attempts ready to dial for one campaign, first in first out.
//
// Plain value without a lock: the campaign list keeps one per campaign and
// reaches the stored buffers only under its write lock (dequeue, enqueue,
// binding, pruning, the retrieving-more flag) or read lock (copies, the
// phone list text). Taking a phone out asks the database for more once the
// buffer has emptied by half, unless a refill is already pending (at most
// one per buffer).
//
// The phone list text is kept between changes: the first reader after a
// change builds it from the stored phones, under the read lock, and later
// readers share it. Readers therefore never copy the phones, and the next
// change never has to copy them away from a reader's copy. A change only
// counts itself: the outdated text is replaced, and released, by the reader
// that builds the next one, never by the writer under its lock.
class CampaignPhoneQueue
{
public:
    // Receives (campaign id, count) when a dequeue asks for a refill.
    using RefillPoster = std::function<void(int campaignId, int count)>;

    CampaignPhoneQueue() = default;
    CampaignPhoneQueue(const CampaignPhoneQueue& other);
    CampaignPhoneQueue& operator=(const CampaignPhoneQueue& other);

    // Binds the buffer to the campaign, with the capacity of the campaign's
    // queueSize() as the campaign list gives it (64 for an unknown id). Reads
    // the campaign list under its read lock: never call it while holding that
    // lock; the refill reads the size first and calls bind() under the lock.
    void setCampaignId(int campaignId);
    // Another id empties the phones and the recently dequeued ids; an id
    // other than -1 then takes `capacity`.
    void bind(int campaignId, int capacity);
    void enqueue(const CampaignPhone& phone);
    // The head, or the invalid attempt when the buffer is unbound or empty.
    // Bound and without a pending refill, it first asks for capacity - size + 1
    // phones (size before the removal) when that is at least half the
    // capacity, and marks the refill as pending.
    CampaignPhone dequeue();
    // Drops the buffered phones only; the recently dequeued ids, the pending
    // flag and the capacity stay. What the list held beyond them is no
    // longer known.
    void invalidate();

    int queueBufferSize() const;
    int maxCapacity() const;
    int campaignId() const;
    bool isRetrievingMore() const;
    void setRetrievingMore(bool retrieving);
    // The last refill found fewer due phones than it asked for: the buffered
    // phones are all the list has to dial for now. False while unknown.
    bool isListRunningOut() const;
    void setListRunningOut(bool runningOut);
    int size() const;
    bool isEmpty() const;
    // Holds as many phones as its capacity, or more.
    bool isFull() const;
    // The buffer must hold the element.
    CampaignPhone head() const;
    CampaignPhone at(int index) const;
    QList<CampaignPhone> queue() const;
    // The buffered phones head first, each its number followed by "(", its
    // assigned agent and ")" when it has one (a name set but empty counts),
    // joined by ", "; "" when empty. Safe to call side by side under the
    // campaign list's read lock.
    QString phoneListText() const;
    // Phone ids of the last phones handed out, oldest first, at most the
    // capacity of them.
    QList<int> recentlyDequeued() const;
    void removeRecentlyDequeued(int phoneId);

    // Test seam: where dequeue() sends its refill requests; null restores the
    // database refill.
    static void setRefillPoster(const RefillPoster& poster);

private:
    struct PhoneListText
    {
        quint64 queueChange;
        QString text;
    };

    // Every change of m_queue calls it.
    void queueChanged();

    int m_queueBufferSize = 4;
    int m_campaignId = -1;
    bool m_retrievingMore = false;
    bool m_listRunningOut = false;
    QList<CampaignPhone> m_queue;
    QList<int> m_recentlyDequeued;
    // Counts the changes of m_queue.
    quint64 m_queueChanges = 0;
    // The text of m_queue as it stood after change `queueChange`, or null.
    // Atomic: readers under the read lock replace it side by side (with
    // equal texts).
    mutable std::atomic<std::shared_ptr<const PhoneListText>> m_phoneListText;
};

#endif // CAMPAIGNPHONEQUEUE_H
