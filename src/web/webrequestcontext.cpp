#include "webrequestcontext.h"

#include <utility>

WebRequestContext::WebRequestContext(WebRequest request, Sink sink)
    : m_request(std::move(request))
    , m_sink(std::move(sink))
{
}

bool WebRequestContext::send(const WebReply& reply)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_replied)
            return false;
        m_replied = true;
    }
    if (m_sink)
        m_sink(reply);
    return true;
}

void WebRequestContext::setBudget(std::shared_ptr<WebConnectionBudget> budget, quint64 sequence)
{
    m_budget = std::move(budget);
    m_sequence = sequence;
}

bool WebRequestContext::hasReplied() const
{
    QMutexLocker locker(&m_lock);
    return m_replied;
}
