#ifndef GETPRODUCTIVITYDAY_H
#define GETPRODUCTIVITYDAY_H

#include "web/services/leads/productivityreport.h"

// "getProductivityDay": for one agent (`username`), one period (`date_ini`,
// `date_end`, both ends included) and optionally one lead source (`source`),
// the agent's session times, talk time and twelve counts of dialer calls,
// missed-call leads, sales, flow answers and worked leads by lead type, in
// one element "getProductivityDay" of nineteen elements in fixed order.
//
// The source only chooses the statement of each count; the times never
// depend on it, and an empty `source` is no source. Login time is the sum of
// the lengths of every session row that begins in the period, whatever its
// action; break and administration time are the parts of it in rows with
// those actions; down time is what remains (shown "00:00:00" when negative)
// and operating time is always "--:--:--". A recycled count adds up the
// contacts of every recycling pass, so a contact worked in two passes counts
// twice.
class GetProductivityDay : public ProductivityReport
{
    Q_OBJECT

public:
    GetProductivityDay(const QString& path, QObject* parent);

    // Every statement of one report, in the order it runs them: the times,
    // then each count's statement with or without the source.
    static QStringList statements(bool withSource);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETPRODUCTIVITYDAY_H
