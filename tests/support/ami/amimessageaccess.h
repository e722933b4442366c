#ifndef AMIMESSAGEACCESS_H
#define AMIMESSAGEACCESS_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"

#include <QHash>
#include <QStringList>

// Test seam: sets what only the extension manager writes in the program (an
// action's id, the action attached to a response or event, an event's
// origin), so that a test can hand an extension a message exactly as the
// manager would.
struct AmiMessageAccess
{
    static AmiEvent event(const QHash<QString, QString>& headers)
    {
        AmiEvent event;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            event.setValue(it.key(), it.value());
        return event;
    }
    static AmiResponse response(const QHash<QString, QString>& headers, const QStringList& attachment = {})
    {
        AmiResponse response;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            response.setValue(it.key(), it.value());
        response.m_attachment = attachment;
        return response;
    }
    static void setId(AmiAction& action, int id) { action.m_id = id; }
    static void attach(AmiResponse& response, const AmiAction& action) { response.m_action = action; }
    static void attach(AmiEvent& event, const AmiAction& action, AmiEvent::Origin origin)
    {
        event.m_action = action;
        event.m_origin = origin;
    }
    static void setOrigin(AmiEvent& event, AmiEvent::Origin origin) { event.m_origin = origin; }
};

#endif // AMIMESSAGEACCESS_H
