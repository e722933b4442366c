#ifndef AMIINPUTCHECK_H
#define AMIINPUTCHECK_H

#include <QChar>
#include <QString>

// Checks for texts that reach Asterisk from outside the program (web
// requests, caller ids a remote party chose, campaign settings) before an
// extension builds an action from them. A dial string, a file name or an
// Originate's variable list is read by Asterisk with its own separators
// ("&", ",", "|", "@", "/"), so only the plain forms below may go into one;
// callers refuse anything else and say so.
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

    // A file name without any folder, for every file an operation names to
    // Asterisk (recordings, played files): ASCII letters and digits, "_", "-"
    // and "."; not empty, not beginning with ".", no "..". "welcome",
    // "notice-2.gsm", "rec_1.0" pass; "a/b", "../x", "x..y", ".hidden",
    // "a b", "a&b" and anything with a control character do not.
    static bool isPlainBaseName(const QString& name);

    // The character that separates the assignments of an Originate's
    // "Variable" header on this Asterisk: "|" up to 1.4, "," from 1.5 on and
    // while the version is not known (major 0, or -1 without a connection).
    static QChar variableSeparator(int majorVersion, int minorVersion);
    // A value that may go into an Originate (its number, contexts, files and
    // variable values) on an Asterisk with that separator: no separator, no
    // carriage return, line feed or NUL character. With one, Asterisk would
    // set further channel variables of the sender's choosing, or the writer
    // would refuse the whole action.
    static bool isOriginateValue(const QString& value, QChar variableSeparator);

    // `text` on one line for a log entry: carriage returns, line feeds, NUL
    // and other control characters shown as "\r", "\n" and "\xNN".
    static QString printable(const QString& text);
};

#endif // AMIINPUTCHECK_H
