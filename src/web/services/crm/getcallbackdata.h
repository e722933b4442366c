#ifndef GETCALLBACKDATA_H
#define GETCALLBACKDATA_H

#include "web/datawebservice.h"

// "getCallBackData": whom to call back for a show-flow answer ("answerid"):
// elements "getCallBackData" holding username, phone and phoneid. An answer
// with its own campaign phone (a phoneid other than the text "0"; NULL reads
// as empty, not as "0") answers its own row; an answer recorded without one
// (phoneid 0) answers its agent with each campaign phone of the contract's
// contact whose number is the caller id of the answer's call.
//
// Texts are translated with the class name as context, values filled in
// after translation; a failed connection is answered with the path in place
// of the class name.
//
// Read-only: no lock, requests are served in parallel.
class GetCallBackData : public DataWebService
{
    Q_OBJECT

public:
    GetCallBackData(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& answerId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETCALLBACKDATA_H
