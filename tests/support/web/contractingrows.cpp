#include "contractingrows.h"

#include "support/db/testdatabase.h"

namespace ContractingRows {

namespace {

const QString null = TableRowsIo::nullText();

QString valueOr(const QHash<QString, QString>& fields, const QString& element)
{
    return fields.contains(element) ? fields.value(element) : null;
}

QString orNull(const QString& text)
{
    return text.isNull() ? null : text;
}

TableRows readAll(const TestDatabase& db, const QString& table, const QStringList& columns, const QString& key)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
                                     + table + QStringLiteral(" ORDER BY ") + key);
}

} // namespace

const QList<QPair<QString, QString>>& contactColumnsByElement()
{
    static const QList<QPair<QString, QString>> columns{
        {QStringLiteral("name"), QStringLiteral("name")},          {QStringLiteral("surname"), QStringLiteral("aux1")},
        {QStringLiteral("phone"), QStringLiteral("aux2")},         {QStringLiteral("mobile"), QStringLiteral("aux3")},
        {QStringLiteral("address"), QStringLiteral("aux4")},       {QStringLiteral("city"), QStringLiteral("aux5")},
        {QStringLiteral("province"), QStringLiteral("aux6")},      {QStringLiteral("cp"), QStringLiteral("aux7")},
        {QStringLiteral("email"), QStringLiteral("aux8")},         {QStringLiteral("product"), QStringLiteral("aux9")},
        {QStringLiteral("source"), QStringLiteral("aux10")},       {QStringLiteral("document"), QStringLiteral("aux11")},
        {QStringLiteral("sex"), QStringLiteral("aux12")},          {QStringLiteral("company"), QStringLiteral("aux13")},
        {QStringLiteral("current_line"), QStringLiteral("aux14")}, {QStringLiteral("current_adsl"), QStringLiteral("aux15")},
        {QStringLiteral("cov_yacom"), QStringLiteral("aux16")},    {QStringLiteral("cov_jazztel"), QStringLiteral("aux17")},
        {QStringLiteral("cov_ono"), QStringLiteral("aux18")},      {QStringLiteral("cov_orange"), QStringLiteral("aux19")},
        {QStringLiteral("cov_ninguno"), QStringLiteral("aux20")},
    };
    return columns;
}

const QList<QPair<QString, QString>>& recordColumnsByElement()
{
    static const QList<QPair<QString, QString>> columns{
        {QStringLiteral("contractingPhone"), QStringLiteral("contractingphone")},
        {QStringLiteral("birthDate"), QStringLiteral("birthdate")},
        {QStringLiteral("account"), QStringLiteral("account")},
        {QStringLiteral("observation"), QStringLiteral("observation")},
        {QStringLiteral("sale_observation"), QStringLiteral("saleobservation")},
        {QStringLiteral("idDireccion"), QStringLiteral("iddireccion")},
        {QStringLiteral("product"), QStringLiteral("productid")},
        {QStringLiteral("category"), QStringLiteral("category")},
        {QStringLiteral("cancellation_reason"), QStringLiteral("cancellationreason")},
        {QStringLiteral("policyType"), QStringLiteral("policytype")},
        {QStringLiteral("companyS"), QStringLiteral("company")},
        {QStringLiteral("amount"), QStringLiteral("amount")},
        {QStringLiteral("paymentType"), QStringLiteral("paymenttype")},
        {QStringLiteral("m2"), QStringLiteral("m2")},
        {QStringLiteral("domicilio"), QStringLiteral("domicilio")},
        {QStringLiteral("servicio"), QStringLiteral("servicio")},
        {QStringLiteral("categoria"), QStringLiteral("categoria")},
        {QStringLiteral("agregado"), QStringLiteral("agregado")},
        {QStringLiteral("contrato"), QStringLiteral("contrato")},
    };
    return columns;
}

QStringList contactColumns()
{
    QStringList columns{QStringLiteral("id"), QStringLiteral("campaignid"), QStringLiteral("leadid")};
    for (const auto& [element, column] : contactColumnsByElement())
        columns.append(column);
    return columns;
}

QStringList recordColumns()
{
    QStringList columns{QStringLiteral("id"), QStringLiteral("contactid")};
    for (const auto& [element, column] : recordColumnsByElement())
        columns.append(column);
    return columns;
}

QStringList answerColumns()
{
    return {QStringLiteral("answerid"), QStringLiteral("contractingid")};
}

QStringList contact(const QString& id, const QHash<QString, QString>& fields, const QString& campaignId,
                    const QString& leadId)
{
    QStringList row{id, orNull(campaignId), orNull(leadId)};
    for (const auto& [element, column] : contactColumnsByElement())
        row.append(valueOr(fields, element));
    return row;
}

QStringList record(const QString& id, const QString& contactId, const QHash<QString, QString>& fields,
                   bool storeReason)
{
    QStringList row{id, orNull(contactId)};
    for (const auto& [element, column] : recordColumnsByElement())
        row.append(element == QLatin1String("cancellation_reason") && !storeReason ? null : valueOr(fields, element));
    return row;
}

TableRows readContacts(const TestDatabase& db)
{
    return readAll(db, QStringLiteral("mv_contacts"), contactColumns(), QStringLiteral("id"));
}

TableRows readRecords(const TestDatabase& db)
{
    return readAll(db, QStringLiteral("mv_contacts_contracting"), recordColumns(), QStringLiteral("id"));
}

TableRows readAnswers(const TestDatabase& db)
{
    return readAll(db, QStringLiteral("merovantis_flow_answers"), answerColumns(), QStringLiteral("answerid"));
}

QHash<QString, QString> everyField()
{
    QHash<QString, QString> fields;
    for (const auto& [element, column] : contactColumnsByElement())
        fields.insert(element, QStringLiteral("v-") + element);
    for (const auto& [element, column] : recordColumnsByElement())
        fields.insert(element, QStringLiteral("v-") + element);
    fields.insert(QStringLiteral("cancellation_reason"), QStringLiteral("3"));
    return fields;
}

} // namespace ContractingRows
