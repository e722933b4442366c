#ifndef SEARCHCONTACTS_H
#define SEARCHCONTACTS_H

#include "web/datawebservice.h"

// "searchContacts": the contacts with a call-back pending, that is a campaign
// phone whose latest attempt is 'assigned' and carries a call-back date.
//
// Optional filters, each ignored when its element is absent or empty:
// userName (the attempt's agent, exactly), name, surname, phone, document
// (each matched anywhere in its column with LIKE: case counts, and "%" and "_"
// in the text keep their LIKE meaning), contactId and contractingId (the
// contact owns that contracting record). Every value is bound, never pasted.
//
// One element "searchContacts" per hit: contactId, name, surname, document,
// leadId, phone, campaignName, callbackdate ("DD/MM/YYYY HH24:MI:SS" as the
// database writes it), then mobile (a mobile phone of the contact's lead) and
// contractingId (a contracting record of the contact), each only when one
// exists. An empty result, a failed search and a failed connection answer
// one "searchContacts" element holding "SearchContacts: " and a translated
// message; the database's own text goes to the log only.
//
// The whole search is one statement, streamed into the reply as it is read.
class SearchContacts : public DataWebService
{
    Q_OBJECT

public:
    SearchContacts(const QString& path, QObject* parent);

    struct Filters
    {
        QString userName;
        QString name;
        QString surname;
        QString phone;
        QString document;
        QString contactId;
        QString contractingId;
    };

    QByteArray buildResponse(const Filters& filters);
    // The one statement of a search, with its named placeholders.
    static QString statement(const Filters& filters);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    // The message form: the class name, ": " and `message`.
    QByteArray messageReply(const QString& message) const;
};

#endif // SEARCHCONTACTS_H
