#ifndef INSERTLOG_H
#define INSERTLOG_H

#include "web/datawebservice.h"

// Operation "insertDistributionGoal": one row of a lead's history in
// merovantis_lead_logs, its nine columns from the arguments of the same
// names (absent or empty: NULL, nothing checked) and "date" from the
// database's now(). Answers Response "Success"; equal requests write equal
// rows. A refused row answers the class-name ERROR, the driver's text only
// in the log.
//
// The registry creates no object of this class: the key
// "insertDistributionGoal" belongs to InsertDistributionGoal. A directory
// that registers one under a key of its own serves it.
//
// One statement that commits by itself, the values passed along: no
// service lock.
class InsertLog : public DataWebService
{
    Q_OBJECT

public:
    struct Request
    {
        QString leadId;
        QString leadType;
        QString leadSource;
        QString contactId;
        QString phoneId;
        QString callId;
        QString contractingId;
        QString username;
        QString action;
    };

    InsertLog(const QString& path, QObject* parent);

    QByteArray buildResponse(const Request& request);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    QByteArray insertRegisterLog(const Request& request);
};

#endif // INSERTLOG_H
