#ifndef ANSWERSTATUS_H
#define ANSWERSTATUS_H

#include "web/datawebservice.h"

// "answerStatus": closes a show-flow answer (merovantis_flow_answers). Sets
// the answer's status to "status" and, by status and "action":
// - "FINISHED" with "updatenetsale": stamps netsaledate;
// - "FINISHED" with any other action, or no action: the status only;
// - "cancel": clears netsaledate;
// - "grossSale": sets the gross-sale mark and stamps its date when the mark
//   is not set yet (NULL counts as not set); an answer already marked keeps
//   its date. An answer id without row answers " ERROR: Answerid not exists.";
// - any other action: refused as an update failure, nothing written.
// Answers Response "Success"; a change that matched no row is still a
// success for the client and leaves a WARNING line in the log.
//
// Served one request at a time (the service lock around the request). The
// mark is set only by a statement that finds it unset, so another writer
// (another daemon on the database) that sets it between the check and the
// update never has its date renewed: the status alone is written then.
class AnswerStatus : public DataWebService
{
    Q_OBJECT

public:
    AnswerStatus(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& answerId, const QString& status, const QString& action);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    // The gross-sale change: the mark set once, else the status alone.
    QByteArray grossSaleReply(const QString& answerId, const QString& status);
    // Runs the update `statement` and answers it.
    QByteArray updateReply(const QString& statement, const QString& answerId, const QString& status);
    QByteArray updateFailure(const QString& answerId, const QString& status, const QString& reason);
};

#endif // ANSWERSTATUS_H
