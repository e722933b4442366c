#include "webconnectionbudget.h"

#include "web/webrequestcontext.h"

#include <utility>

namespace {

// The reply this thread builds: its connection's budget and its place.
struct CurrentReply
{
    WebRequestContext* context = nullptr;
    std::shared_ptr<WebConnectionBudget> budget;
    quint64 sequence = 0;
};

thread_local CurrentReply currentReply;

} // namespace

WebConnectionBudget::Building::Building(WebRequestContext* context)
{
    currentReply = {context, context ? context->budget() : nullptr, context ? context->sequence() : 0};
}

WebConnectionBudget::Building::~Building()
{
    currentReply = {};
}

WebConnectionBudget::WebConnectionBudget(qint64 bound)
    : m_bound(bound)
{
}

void WebConnectionBudget::open(quint64 sequence)
{
    std::lock_guard locker(m_lock);
    m_open.emplace(sequence, std::pair<qint64, qint64>(0, 0));
}

void WebConnectionBudget::answered(quint64 sequence)
{
    {
        std::lock_guard locker(m_lock);
        const auto request = m_open.find(sequence);
        if (request == m_open.end())
            return;
        m_buildingMemory -= request->second.first;
        m_buildingSpooled -= request->second.second;
        m_open.erase(request);
    }
    resumeIfRoom();
}

void WebConnectionBudget::setHeld(qint64 memory, qint64 spooled)
{
    bool less = false;
    {
        std::lock_guard locker(m_lock);
        less = memory + spooled < m_heldMemory + m_heldSpooled;
        m_heldMemory = memory;
        m_heldSpooled = spooled;
    }
    if (less)
        resumeIfRoom();
}

void WebConnectionBudget::close()
{
    {
        std::lock_guard locker(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_gone = true;
    }
    // Its requests still waiting are dropped by the one resumed.
    resumeIfRoom();
}

qint64 WebConnectionBudget::bytes() const
{
    std::lock_guard locker(m_lock);
    return bytesLocked();
}

qint64 WebConnectionBudget::memoryBytes() const
{
    std::lock_guard locker(m_lock);
    return memoryLocked();
}

bool WebConnectionBudget::hasRoom() const
{
    std::lock_guard locker(m_lock);
    return roomLocked();
}

bool WebConnectionBudget::callWhenRoom(std::function<void()> resume)
{
    std::lock_guard locker(m_lock);
    if (roomLocked())
        return false;
    m_resume = std::move(resume);
    return true;
}

void WebConnectionBudget::resumeIfRoom()
{
    std::function<void()> resume;
    {
        std::lock_guard locker(m_lock);
        if (!m_resume || !roomLocked())
            return;
        resume = std::exchange(m_resume, nullptr);
    }
    resume();
}

bool WebConnectionBudget::building(qint64 memory, qint64 spooled)
{
    const CurrentReply& current = currentReply;
    if (!current.budget)
        return false;
    const Growth growth = current.budget->grow(current.sequence, memory, spooled);
    if (growth != Growth::Gone)
        return growth == Growth::Spool;
    // Answered with nothing, so that the service's end does not take the
    // missing reply for a fault of its own: the connection drops it.
    current.context->send({});
    throw Abandoned();
}

WebConnectionBudget::Growth WebConnectionBudget::grow(quint64 sequence, qint64 memory, qint64 spooled)
{
    std::lock_guard locker(m_lock);
    if (m_closed)
        return Growth::Gone;
    const auto request = m_open.find(sequence);
    if (request != m_open.end()) {
        m_buildingMemory += memory - request->second.first;
        m_buildingSpooled += spooled - request->second.second;
        request->second = {memory, spooled};
    }
    return memoryLocked() >= m_bound ? Growth::Spool : Growth::InMemory;
}
