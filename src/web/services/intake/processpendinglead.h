#ifndef PROCESSPENDINGLEAD_H
#define PROCESSPENDINGLEAD_H

#include "web/basewebservice.h"

// Operation "processPendingLead" (arguments leadId, state): marks a stored
// lead as handed on: processed true, extracted now and extracted_source the
// state given ("PROCESSED" when none). The mark is written whatever the
// lead's earlier values were, so a second request overwrites the first.
// Served one request at a time.
class ProcessPendingLead : public BaseWebService
{
    Q_OBJECT

public:
    ProcessPendingLead(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray markLead(int leadId, const QString& state);
    // True when the update ran (also when it matched no row).
    bool insertLeadStatus(int leadId, const QString& state);
    static QByteArray buildResponse();
};

#endif // PROCESSPENDINGLEAD_H
