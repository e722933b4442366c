#include "phonetools.h"

#include "phone/countrycodedigit.h"

#include <QRegularExpression>

namespace {

// Steps shared by dialling and country lookup: the number without its
// separators and without anything after a slash, a leading "+" left in place.
QString stripSeparators(const QString& number)
{
    QString stripped = number.simplified();
    stripped.remove(QLatin1Char('('));
    stripped.remove(QLatin1Char(')'));
    stripped.remove(QLatin1Char(' '));
    stripped.remove(QLatin1Char('-'));
    const qsizetype slash = stripped.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        stripped.truncate(slash);
    return stripped;
}

QLocale::Territory systemTerritory()
{
    return QLocale::system().territory();
}

} // namespace

QString PhoneTools::cleanPhoneNumber(const QString& number)
{
    return cleanPhoneNumber(number, systemTerritory());
}

QString PhoneTools::cleanPhoneNumber(const QString& number, QLocale::Territory territory)
{
    QString cleaned = stripSeparators(number);
    if (cleaned.startsWith(QLatin1Char('+')))
        cleaned.replace(0, 1, defaultInternationalPrefix(territory));
    return cleaned;
}

QString PhoneTools::removePrefix(const QString& number, const QString& prefix)
{
    if (!prefix.isEmpty() && number.startsWith(prefix))
        return number.mid(prefix.size());
    return number;
}

QString PhoneTools::decodeMerovantisCallerId(const QString& callerId)
{
    static const QString suffix = QStringLiteral("_Merovantis");
    if (!callerId.endsWith(suffix))
        return callerId;
    static const QRegularExpression carried(QStringLiteral("(^|_)(\\d+)_Merovantis$"));
    const QRegularExpressionMatch match = carried.match(callerId);
    return match.hasMatch() ? match.captured(2) : callerId;
}

QString PhoneTools::extractPhoneNumber(const QString& text)
{
    return extractPhoneNumber(text, systemTerritory());
}

QString PhoneTools::extractPhoneNumber(const QString& text, QLocale::Territory territory)
{
    if (text.size() > 64)
        return QString();
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression phoneNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("\\+?\\d{3,}")));
    const QStringList lines = text.split(lineBreaks, Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        if (phoneNumber.match(cleanPhoneNumber(line, territory)).hasMatch())
            return line.simplified();
    }
    return QString();
}

QLocale::Territory PhoneTools::countryOfPhoneNumber(const QString& number)
{
    const QString stripped = stripSeparators(number);
    if (!stripped.startsWith(QLatin1Char('+')))
        return QLocale::AnyTerritory;
    const CountryCodeDigit* node = nullptr;
    for (qsizetype i = 1; i < stripped.size(); ++i) {
        const QChar character = stripped.at(i);
        if (!character.isDigit())
            continue;
        const int digit = character.digitValue();
        node = node ? node->childAt(digit) : CountryCodeDigit::root(digit);
        if (!node)
            return QLocale::AnyTerritory;
        if (node->country() != QLocale::AnyTerritory)
            return node->country();
    }
    // The number ended on an inner node (or held no digit at all).
    return QLocale::AnyTerritory;
}

QString PhoneTools::defaultInternationalPrefix()
{
    return defaultInternationalPrefix(systemTerritory());
}

QString PhoneTools::defaultInternationalPrefix(QLocale::Territory territory)
{
    return internationalPrefixes(territory).constFirst();
}

QStringList PhoneTools::internationalPrefixes()
{
    return internationalPrefixes(systemTerritory());
}

QStringList PhoneTools::internationalPrefixes(QLocale::Territory territory)
{
    switch (territory) {
    case QLocale::AmericanSamoa:
    case QLocale::Anguilla:
    case QLocale::AntiguaAndBarbuda:
    case QLocale::Bahamas:
    case QLocale::Barbados:
    case QLocale::Bermuda:
    case QLocale::Canada:
    case QLocale::CaymanIslands:
    case QLocale::Dominica:
    case QLocale::DominicanRepublic:
    case QLocale::Grenada:
    case QLocale::Jamaica:
    case QLocale::Montserrat:
    case QLocale::SaintKittsAndNevis:
    case QLocale::SaintLucia:
    case QLocale::SaintVincentAndGrenadines:
    case QLocale::Tunisia:
    case QLocale::TuvaluTerritory:
    case QLocale::UnitedStatesOutlyingIslands:
    case QLocale::Uruguay:
    case QLocale::UnitedStatesVirginIslands:
        return {QStringLiteral("011")};
    case QLocale::Belarus:
    case QLocale::Georgia:
    case QLocale::Kazakhstan:
    case QLocale::Tanzania:
    case QLocale::TurksAndCaicosIslands:
    case QLocale::UnitedArabEmirates:
    case QLocale::Vanuatu:
        return {QStringLiteral("810")};
    case QLocale::Russia:
        return {QStringLiteral("810"), QStringLiteral("826"), QStringLiteral("827"), QStringLiteral("828"),
                QStringLiteral("856"), QStringLiteral("857"), QStringLiteral("858"), QStringLiteral("859")};
    case QLocale::HongKong:
    case QLocale::Mongolia:
    case QLocale::Togo:
        return {QStringLiteral("001")};
    case QLocale::Indonesia:
        return {QStringLiteral("001"), QStringLiteral("008")};
    case QLocale::SouthKorea:
        return {QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("005"), QStringLiteral("006"),
                QStringLiteral("008"), QStringLiteral("003xx"), QStringLiteral("007xx")};
    case QLocale::Slovakia:
        return {QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("008"), QStringLiteral("012"),
                QStringLiteral("013"), QStringLiteral("018"), QStringLiteral("019")};
    case QLocale::Kenya:
    case QLocale::Thailand:
    case QLocale::Ukraine:
        return {QStringLiteral("000")};
    case QLocale::Paraguay:
        return {QStringLiteral("002")};
    case QLocale::Tajikistan:
        return {QStringLiteral("002"), QStringLiteral("005"), QStringLiteral("006"),
                QStringLiteral("007"), QStringLiteral("009"), QStringLiteral("019")};
    case QLocale::CentralAfricanRepublic:
    case QLocale::WesternSahara:
        return {QStringLiteral("19")};
    case QLocale::Australia:
        return {QStringLiteral("0011"), QStringLiteral("0014"), QStringLiteral("0015"), QStringLiteral("0018")};
    case QLocale::Bolivia:
        return {QStringLiteral("0010"), QStringLiteral("0011"), QStringLiteral("0012"), QStringLiteral("0013")};
    case QLocale::Brazil:
        return {QStringLiteral("0012"), QStringLiteral("0014"), QStringLiteral("0015"), QStringLiteral("0021"),
                QStringLiteral("0023"), QStringLiteral("0025"), QStringLiteral("0031"), QStringLiteral("0041")};
    case QLocale::Burundi:
        return {QStringLiteral("90")};
    case QLocale::Chad:
        return {QStringLiteral("15")};
    case QLocale::Chile:
        return {QStringLiteral("1230"), QStringLiteral("1xx0")};
    case QLocale::Colombia:
        return {QStringLiteral("005"), QStringLiteral("007"), QStringLiteral("009")};
    case QLocale::Cuba:
        return {QStringLiteral("119")};
    case QLocale::Japan:
        return {QStringLiteral("010")};
    case QLocale::Nigeria:
        return {QStringLiteral("009")};
    case QLocale::PapuaNewGuinea:
        return {QStringLiteral("05")};
    case QLocale::Finland:
        return {QStringLiteral("00"), QStringLiteral("990"), QStringLiteral("991"), QStringLiteral("994"),
                QStringLiteral("99500"), QStringLiteral("99588"), QStringLiteral("996"), QStringLiteral("999")};
    case QLocale::Israel:
        return {QStringLiteral("00"), QStringLiteral("01x")};
    case QLocale::Mauritius:
        return {QStringLiteral("00"), QStringLiteral("0x0")};
    default:
        // Every other territory, those that Qt added since the table was
        // drawn up included, dials abroad with "00".
        return {QStringLiteral("00")};
    }
}
