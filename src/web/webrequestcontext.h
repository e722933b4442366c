#ifndef WEBREQUESTCONTEXT_H
#define WEBREQUESTCONTEXT_H

#include "web/webrequest.h"

#include <QMutex>

#include <functional>
#include <memory>

class WebConnectionBudget;

// The state of one request while a service serves it: the request, and the
// one reply it gets. Everything a service keeps about one request lives here
// or on the worker's stack, never in members of the shared service object.
//
// send() hands the reply to the HTTP side (the sink, which queues it into
// the event-loop thread of its connection); only the first send() of a
// request goes out, later ones are refused (false). Any thread; a request is
// served by one worker at a time.
class WebRequestContext
{
public:
    using Sink = std::function<void(const WebReply&)>;

    WebRequestContext(WebRequest request, Sink sink);

    const WebRequest& request() const { return m_request; }

    bool send(const WebReply& reply);
    bool hasReplied() const;

    // The reply budget of the request's connection, and the request's place
    // in it (none: the reply counts against nothing). Set before the
    // request is served.
    void setBudget(std::shared_ptr<WebConnectionBudget> budget, quint64 sequence);
    const std::shared_ptr<WebConnectionBudget>& budget() const { return m_budget; }
    quint64 sequence() const { return m_sequence; }

private:
    const WebRequest m_request;
    const Sink m_sink;
    mutable QMutex m_lock;
    bool m_replied = false;
    std::shared_ptr<WebConnectionBudget> m_budget;
    quint64 m_sequence = 0;
};

#endif // WEBREQUESTCONTEXT_H
