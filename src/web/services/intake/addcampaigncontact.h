#ifndef ADDCAMPAIGNCONTACT_H
#define ADDCAMPAIGNCONTACT_H

#include "web/datawebservice.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

// Operation "addCampaignContact" (campaignId, phone, and one element per
// contact attribute that the campaign's configuration names): stores one
// contact of an outbound campaign with duplicate control.
//
// The campaign's attributes (merovantis_predictivedialer_decisionconfigurecontact,
// in the database's order) name the mv_contacts columns to fill, each with
// the request element of the same name. The configuration is written outside
// the program: every attribute must be a column of mv_contacts other than id
// and campaignid, named once, before any statement is built from it; the
// column name is quoted by the driver and every value is bound.
//
// The request's `phone` is looked up among the campaign's numbers (the
// highest contact id decides):
// - its latest attempt is pending ("assigned", "unassigned"): the contact is
//   refused and the control row with code 2 is committed;
// - its latest attempt has ended: control row code 1, and new attempts at
//   sequence + 1 for the numbers of the contact found (its found attempt
//   "canceled" when the contact has a mobile); no new contact;
// - not found: a new contact with its last-status row, the mobile's then the
//   landline's number with their first attempts, and the landline's control
//   row with code 0. The landline's attempt names the mobile as the next
//   number; the mobile's is first in contact only without a landline.
// A number on the do-not-call list is stored with "R_unassigned".
//
// One transaction per request: every failure rolls everything back (the
// code-2 refusal stays committed) and answers ERROR "Contact will not be
// inserted". New ids come from the inserted rows.
//
// Requests run in parallel (no service lock; per-request data lives on the
// stack). Two requests for the same number of the same campaign take turns
// on a transaction-scoped advisory lock of (campaign, number) taken before
// the duplicate check, so that the second sees the first one's committed
// rows and never stores the same number twice.
class AddCampaignContact : public DataWebService
{
    Q_OBJECT

public:
    AddCampaignContact(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    struct Duplicate;
    struct Contact;
    using Attributes = QList<QPair<QString, QString>>;

    // The (attribute, name) pairs configured for the campaign; empty when
    // the query fails (logged).
    Attributes getCampaignArguments(const QString& campaignIdText);
    // The mv_contacts columns named by `attributes`, quoted for the
    // statement; false after logging the first attribute that is no
    // column, is id or campaignid, or names a column twice.
    bool contactColumns(const Attributes& attributes, const QString& campaignIdText, QStringList& columns);
    // True when the contact was stored.
    bool insertCampaignContact(int campaignId, const QStringList& columns, const QStringList& values,
                               const QString& phone);
    // -1 failure, 0 number not in the campaign, 1 ended, 2 pending.
    int checkDuplicatedContact(int campaignId, const QString& phone, Duplicate& duplicate);
    bool writeDuplicateControl(int contactId, int phoneId, int code, int campaignId, const QString& phone);
    bool insertMvContacts(int campaignId, const QStringList& columns, const QStringList& values,
                          const Duplicate& duplicate, Contact& contact);
    // The attempts (and for a new contact the number rows) of the mobile and
    // of the landline.
    bool insertMobile(int campaignId, const Duplicate& duplicate, Contact& contact);
    bool insertLandline(int campaignId, const Duplicate& duplicate, const QString& phone, Contact& contact);
    bool insertPhoneNumber(int campaignId, const QString& number, const Contact& contact, int& phoneId,
                           QSqlError& error);
};

#endif // ADDCAMPAIGNCONTACT_H
