#ifndef UNKNOWNNUMBER_H
#define UNKNOWNNUMBER_H

#include <QString>

// The test by which the telephony code decides that a caller id carries no
// number, and the text shown in its place. Static, callable from any thread;
// each thread keeps the translated words until the translators change (see
// TranslationWatch).
//
// The translated texts belong to the translation context "ManagerThread":
// the manager thread offers the same two operations to the rest of the
// program and forwards to these.
class UnknownNumber
{
public:
    UnknownNumber() = delete;

    // True for an empty text; for "null" and "s" exactly (lower case only);
    // for a text that begins with "unknown", "<Unknown>" or "(null)" in any
    // letter case; and for a text that begins with the translated "unknown"
    // or "Unknown" (case-sensitive).
    static bool isUnknownNumber(const QString& number);
    // The translated "Unknown" for an unknown number, otherwise `number`.
    static QString cleanUnknownNumber(const QString& number);
    // The translated "Unknown".
    static QString unknownText();
};

#endif // UNKNOWNNUMBER_H
