#ifndef AMIINPUTCHECK_H
#define AMIINPUTCHECK_H

#include <QString>

// Checks for texts that reach Asterisk from outside the program (web
// requests, caller ids a remote party chose) before an extension builds an
// action from them. A dial string or a file name is read by Asterisk with
// its own separators ("&", ",", "|", "@", "/"), so only the plain forms
// below may go into one; callers refuse anything else and say so.
//
// Static and stateless: any thread.
class AmiInputCheck
{
public:
    AmiInputCheck() = delete;

    // Something to dial: ASCII digits only, at least one, after an optional
    // single leading "+", "*" or "#" ("912345678", "+34912", "*21", "#31").
    // Clean a number first (PhoneTools::cleanPhoneNumber) where the
    // operation cleans numbers; this check does not.
    static bool isDialableNumber(const QString& number);

    // A file name without any folder: ASCII letters and digits, "_", "-" and
    // "."; not empty, no "..", and not "." alone. "welcome", "notice-2.gsm",
    // "rec_1.0" pass; "a/b", "../x", "x..y", "a b", "a&b" do not.
    static bool isPlainBaseName(const QString& name);
};

#endif // AMIINPUTCHECK_H
