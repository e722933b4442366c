#ifndef PHONETOOLS_H
#define PHONETOOLS_H

#include <QLocale>
#include <QString>
#include <QStringList>

// Text operations on telephone numbers and caller ids shared by the telephony
// code. Every operation is static, keeps no state and may run in any thread at
// the same time. The overloads without a territory read the host's system
// locale (QLocale::system()) at each call, so a change of the host's locale
// takes effect at the next call; the overloads with a territory are the same
// operations for a given country.
class PhoneTools
{
public:
    PhoneTools() = delete;

    // The number ready to be dialled: white space simplified, every "(", ")",
    // blank and "-" removed, everything from the first "/" on dropped, and a
    // leading "+" (only the first one) replaced by the default international
    // prefix of the territory. Other characters are kept.
    static QString cleanPhoneNumber(const QString& number);
    static QString cleanPhoneNumber(const QString& number, QLocale::Territory territory);

    // `number` without `prefix` when the prefix is not empty and the number
    // begins with it (case-sensitive); otherwise `number` unchanged.
    static QString removePrefix(const QString& number, const QString& prefix);

    // The digits carried by a caller id of the form "<digits>_Merovantis" or
    // "..._<digits>_Merovantis" (suffix case-sensitive); any other caller id
    // unchanged.
    static QString decodeMerovantisCallerId(const QString& callerId);

    // The first line of a short text (64 characters at most) whose cleaned form
    // is an optional "+" and at least three digits, returned as written but
    // simplified; a null text when there is none or the text is longer.
    static QString extractPhoneNumber(const QString& text);
    static QString extractPhoneNumber(const QString& text, QLocale::Territory territory);

    // The territory of a number in international form ("+" and a calling
    // code; blanks and separators are allowed, as in cleanPhoneNumber);
    // AnyTerritory when it does not begin with "+" or no calling code matches.
    static QLocale::Territory countryOfPhoneNumber(const QString& number);

    // The international call prefixes of a territory, the default first. A
    // territory without prefixes of its own (AnyTerritory included) has "00".
    // Letters x in a prefix are part of its text.
    static QString defaultInternationalPrefix();
    static QString defaultInternationalPrefix(QLocale::Territory territory);
    static QStringList internationalPrefixes();
    static QStringList internationalPrefixes(QLocale::Territory territory);
};

#endif // PHONETOOLS_H
