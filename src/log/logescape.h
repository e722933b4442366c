#ifndef LOGESCAPE_H
#define LOGESCAPE_H

#include <QString>
#include <QStringView>

// How control characters are written into the log files: a carriage return
// as \r, a line feed as \n, every other control character (C0, DEL and C1)
// as \x and two lower-case hexadecimal digits of its code. Everything else,
// backslashes included, is written as it is, so a text without control
// characters comes out unchanged.
namespace LogEscape {

enum class LineFeeds {
    Escape, // outside text: nothing in it can start a line of its own
    Keep    // a whole entry: its own line feeds stay, everything else is escaped
};

// True when `text` has nothing to escape.
bool isClean(QStringView text, LineFeeds lineFeeds);

// Appends `text` to `out` with its control characters escaped.
void append(QString& out, QStringView text, LineFeeds lineFeeds);

} // namespace LogEscape

#endif // LOGESCAPE_H
