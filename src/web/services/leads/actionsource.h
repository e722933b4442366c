#ifndef ACTIONSOURCE_H
#define ACTIONSOURCE_H

#include "web/datawebservice.h"

// "actionSource": the lead sources (merovantis_lead_source), chosen by
// "action", compared exactly: "insert" adds "source", "delete" removes it,
// "select" lists every source sorted by name, one "actionSource" element
// holding "source" per row. An empty list answers the warning ERROR. Add and
// remove answer Response "Success", also when nothing matched; a source the
// table's constraints refuse answers the add failure.
//
// Each action is one statement that commits by itself: no service lock.
class ActionSource : public DataWebService
{
    Q_OBJECT

public:
    struct Request
    {
        QString source;
        QString action;
    };

    ActionSource(const QString& path, QObject* parent);

    // Runs the list itself ("select").
    QByteArray buildResponse(const Request& request);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    QByteArray insertSource(const Request& request);
    QByteArray deleteSource(const Request& request);
};

#endif // ACTIONSOURCE_H
