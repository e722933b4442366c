#include "contractingrecord.h"

namespace ContractingRecord {

namespace {

// A field of the client half: written to `column` of the contact, read back
// from it.
Field clientField(const QString& element, const QString& column, Reading reading = Reading::Column)
{
    return Field{element, element, Half::Client, column, QString(), RecordWrite::Always,
                 QStringLiteral("c.") + column, reading};
}

// A field of the sale half: written to `column` of the record, read back
// from it.
Field saleField(const QString& element, const QString& column)
{
    return Field{element, element, Half::Sale, QString(), column, RecordWrite::Always,
                 QStringLiteral("cc.") + column, Reading::Column};
}

QList<Field> buildFields()
{
    QList<Field> fields{
        clientField(QStringLiteral("name"), QStringLiteral("name")),
        clientField(QStringLiteral("surname"), QStringLiteral("aux1")),
        clientField(QStringLiteral("phone"), QStringLiteral("aux2"), Reading::FirstPhoneNumber),
        clientField(QStringLiteral("mobile"), QStringLiteral("aux3"), Reading::SecondPhoneNumber),
        clientField(QStringLiteral("address"), QStringLiteral("aux4")),
        clientField(QStringLiteral("city"), QStringLiteral("aux5")),
        clientField(QStringLiteral("province"), QStringLiteral("aux6")),
        clientField(QStringLiteral("cp"), QStringLiteral("aux7")),
        clientField(QStringLiteral("email"), QStringLiteral("aux8")),
        // What the client wrote into aux10 is kept for it but never shown:
        // the source shown is the lead's, or the campaign link's when the
        // lead has none (NULL or empty).
        Field{QStringLiteral("source"), QStringLiteral("source"), Half::Client, QStringLiteral("aux10"), QString(),
              RecordWrite::Always, QStringLiteral("COALESCE(NULLIF(d.source, ''), r.source)"), Reading::Column},
        clientField(QStringLiteral("document"), QStringLiteral("aux11")),
        clientField(QStringLiteral("sex"), QStringLiteral("aux12")),
        clientField(QStringLiteral("company"), QStringLiteral("aux13")),
        clientField(QStringLiteral("current_line"), QStringLiteral("aux14")),
        clientField(QStringLiteral("current_adsl"), QStringLiteral("aux15")),
        clientField(QStringLiteral("cov_yacom"), QStringLiteral("aux16")),
        clientField(QStringLiteral("cov_jazztel"), QStringLiteral("aux17")),
        clientField(QStringLiteral("cov_ono"), QStringLiteral("aux18")),
        clientField(QStringLiteral("cov_orange"), QStringLiteral("aux19")),
        clientField(QStringLiteral("cov_ninguno"), QStringLiteral("aux20")),
        saleField(QStringLiteral("contractingPhone"), QStringLiteral("contractingphone")),
        saleField(QStringLiteral("birthDate"), QStringLiteral("birthdate")),
        saleField(QStringLiteral("account"), QStringLiteral("account")),
        saleField(QStringLiteral("observation"), QStringLiteral("observation")),
        saleField(QStringLiteral("sale_observation"), QStringLiteral("saleobservation")),
        saleField(QStringLiteral("idDireccion"), QStringLiteral("iddireccion")),
        // One text in both halves; only the record's copy is read.
        Field{QStringLiteral("product"), QStringLiteral("product"), Half::Sale, QStringLiteral("aux9"),
              QStringLiteral("productid"), RecordWrite::Always, QStringLiteral("cc.productid"), Reading::Column},
        // The record's contact, named contactid in the write request.
        Field{QStringLiteral("contactId"), QStringLiteral("contactid"), Half::Sale, QString(),
              QStringLiteral("contactid"), RecordWrite::Always, QStringLiteral("c.id"), Reading::Column},
        saleField(QStringLiteral("category"), QStringLiteral("category")),
        // A new record leaves the reason unset; the reply shows the reason's
        // text, empty when no reason row has that id.
        Field{QStringLiteral("cancellation_reason"), QStringLiteral("cancellation_reason"), Half::Sale, QString(),
              QStringLiteral("cancellationreason"), RecordWrite::UpdateOnly, QStringLiteral("cr.reason"),
              Reading::Column},
        saleField(QStringLiteral("policyType"), QStringLiteral("policytype")),
        saleField(QStringLiteral("companyS"), QStringLiteral("company")),
        saleField(QStringLiteral("amount"), QStringLiteral("amount")),
        saleField(QStringLiteral("paymentType"), QStringLiteral("paymenttype")),
        saleField(QStringLiteral("m2"), QStringLiteral("m2")),
        saleField(QStringLiteral("domicilio"), QStringLiteral("domicilio")),
        saleField(QStringLiteral("servicio"), QStringLiteral("servicio")),
        saleField(QStringLiteral("categoria"), QStringLiteral("categoria")),
        saleField(QStringLiteral("agregado"), QStringLiteral("agregado")),
        saleField(QStringLiteral("contrato"), QStringLiteral("contrato")),
    };
    return fields;
}

} // namespace

const QList<Field>& fields()
{
    static const QList<Field> table = buildFields();
    return table;
}

} // namespace ContractingRecord
