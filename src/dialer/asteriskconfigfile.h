#ifndef ASTERISKCONFIGFILE_H
#define ASTERISKCONFIGFILE_H

#include <QFileSystemWatcher>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// What the two Asterisk include editors share: the program's own Asterisk
// files, the include line kept in one of Asterisk's configuration files, and
// the reload command that makes Asterisk read them again. Main thread only.
namespace AsteriskConfigFile {

// Folder of the program's own dialplan file and music-on-hold directory.
QString sharedDirectory();

// Appends "\n\n#include <target>" (no final line feed) to the file at `path`
// unless a line of it equals "#include <target>" exactly once stripped of its
// carriage returns and line feeds. True when it appended; a file that cannot
// be read or appended to is logged and answers false. `targetName` and
// `fileName` name the two files in the log line.
bool ensureIncludeLine(const QString& path, const QString& target, const QString& targetName,
                       const QString& fileName);

// Starts the program of `Paths/AsteriskProgram` (default "asterisk", looked up
// on the search path unless absolute) with the arguments "-rx" and
// `asteriskCommand` as a list, never through a shell. Nothing waits for it;
// a program that cannot start, ends with a non-zero status, or whose output
// is a refusal (see refusal()) is logged. The process object is a child of
// `parent` and deletes itself once it has ended.
void reload(QObject* parent, const QString& asteriskCommand);

// The line of `output` (that of `asterisk -rx`) by which Asterisk refused the
// command: "No such command ...", "Unable to connect to remote asterisk ..."
// or "Command '...' failed ..."; null when there is none.
QString refusal(const QByteArray& output);

// Interval seam: the debounce between the last change of a watched file and
// the check, 5000 ms by default; applies to editors constructed afterwards.
int checkDelay();
void setCheckDelay(int msecs);

// The editors' wiring: a change of a watched file (re)starts the single-shot
// debounce timer, whose time-out runs `check`; the first check is queued for
// the first turn of the event loop.
template<typename Editor>
void wireChecks(Editor* editor, QFileSystemWatcher& watcher, QTimer& timer, void (Editor::*check)())
{
    timer.setInterval(checkDelay());
    timer.setSingleShot(true);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &timer, qOverload<>(&QTimer::start));
    QObject::connect(&timer, &QTimer::timeout, editor, check);
    QTimer::singleShot(0, editor, check);
}

} // namespace AsteriskConfigFile

#endif // ASTERISKCONFIGFILE_H
