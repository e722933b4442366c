#ifndef ASTERISKARGUMENTCHECK_H
#define ASTERISKARGUMENTCHECK_H

#include <QString>
#include <QStringList>

// The one check of request texts that a web service hands to the manager
// thread, for every service that does. A text that would break the AMI
// framing (CR, LF, NUL) is refused: the AMI writer would drop the whole
// action without a word. A channel must have its Asterisk form, and a
// dialplan context chosen by a caller must be one of the allowed contexts
// (WebService/AllowedContexts), the guard against a caller choosing a
// context with an outside trunk; without that setting any context of
// letters, digits, "_", "-" and "." passes.
//
// Any thread. setAllowedContexts() is called by the web-service thread at
// each start, before the server listens.
namespace AsteriskArgumentCheck {

// No CR, LF or NUL.
bool isFramingSafe(const QString& text);
// Protocol (letters and digits), "/", a name of letters, digits and
// "_ . - + * # @", and an optional instance suffix ";N" (as Local channels
// carry).
bool isChannel(const QString& text);
// Allowed by the configured list (exact, case-sensitive), or, with no list,
// made of letters, digits, "_", "-" and ".".
bool isAllowedContext(const QString& context);

// The dialplan's own texts. A number or a queue name becomes the Exten of an
// Originate and a part of its Local channel ("Local/<number>@<context>/n"),
// and the queue context runs Queue(${EXTEN}): a "," there splits Queue's
// arguments (a gosub into any context, an AGI program), an "@" or "/"
// changes the channel's context, and "s", "h" or "i" reach the context's
// special extensions.
//
// Something to dial, by the rule of the device calls: the number cleaned of
// its separators (PhoneTools::cleanPhoneNumber) is ASCII digits after an
// optional "+", "*" or "#" (AmiInputCheck::isDialableNumber).
bool isDialableNumber(const QString& number);
// A queue name: ASCII letters, digits, "_", "-" and "."; not empty.
bool isQueueName(const QString& name);

void setAllowedContexts(const QStringList& contexts);
QStringList allowedContexts();

} // namespace AsteriskArgumentCheck

#endif // ASTERISKARGUMENTCHECK_H
