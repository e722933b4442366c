#ifndef LOG_H
#define LOG_H

#include <QString>

class LoggerThread;

// The one logging call of the program, callable from any thread. An append
// never touches a file: it queues the line for the logger thread, the only
// writer of the log files, and returns at once; no caller ever waits for the
// disk or for another thread's closing of the log.
//
// Life of the log (guarded by one read/write lock; appends share it):
//
//   Closed --append() or openLog()--> Open --closeLog()--> Closing --> Closed
//                                                             |
//                                       closeLogForExit() --> +-----> Ended
//
// Closed: no writer; the next append creates and starts one. Open: appends
// go to the writer, which opens its files, or retries them after a failure
// (LoggerThread). Closing: the writer writes what it accepted before the
// closing began, then the closing banner; appends meanwhile are dropped and
// never start another writer. Ended: the process is on its way out; appends
// are dropped and nothing opens the log again, so no line and no second
// opening banner follows the closing one.
//
// Texts are entries of the program's own making; an entry's own line feeds
// stay (backtraces, messages of several paragraphs). In the main and the
// web-service log every other control character is written escaped (\r,
// \xNN). Outside text (anything a peer, a client, the database or Asterisk
// sent) goes into an entry through escaped(), which escapes its line feeds
// too, so that it can never start a line of its own.
class Log
{
public:
    enum LogType {
        MainLog = 0,          // main log, bracketed
        StatsLog = 1,         // daily statistics file, tabbed
        VerboseStatsLog = 2,  // per-campaign verbose statistics, only while General/UseVerboseLog
        DebugLog = 3,         // discarded
        StatsCampaignLog = 4, // per-campaign statistics, tabbed
        WebServiceLog = 5,    // web-service log, bracketed
        QtMessageLog = 7      // messages of the Qt libraries, bracketed
    };

    Log() = delete;

    // Starts the writer if needed, then routes the line by type. Types 2 and 4
    // need a campaign id; with -1 the line is discarded, as are types 3 and
    // any unknown type.
    static void append(const QString& text, LogType type, int campaignId = -1);
    // The same for an entry built by `build` (a callable returning the
    // text), which runs only when the entry can be written: an entry that
    // is dropped costs no formatting.
    template <typename Build>
    static void appendBuilt(Build&& build, LogType type, int campaignId = -1)
    {
        if (isWritten(type, campaignId))
            append(build(), type, campaignId);
    }
    // False when an entry of `type` for `campaignId` is dropped whatever it
    // says: the discarded and unknown types, a campaign's log without a
    // campaign id, and every entry once the log has ended. True otherwise
    // (the verbose statistics' switch is still checked when the entry is
    // written).
    static bool isWritten(LogType type, int campaignId = -1);

    // Closed to Open; nothing in any other state.
    static void openLog();
    // True while the writer accepts lines: the log is open and its files are
    // open or being opened.
    static bool isRunning();
    // Stops the writer after every line accepted so far is written and the
    // closing banner follows them, then destroys it; the log is Closed and a
    // later append opens it anew. It waits as long as the writer gets on; a
    // writer that has written nothing for a few seconds is left alive rather
    // than destroyed under its own feet, the count of lines it still held is
    // said on standard error, and the log is Ended. A second caller while the
    // log closes waits for the first.
    static void closeLog();
    // closeLog() on the way out of the process: the log is Ended afterwards.
    static void closeLogForExit();
    // Has the writer close its files and open them again under their
    // configured names before it writes any line not yet written (SIGHUP,
    // after the files were moved away); a writer whose files failed tries
    // them again at once.
    static void reopenFiles();
    static bool isVerboseLogEnabled();
    static void reloadConfiguration();

    // `outsideText` with every control character escaped (\r, \n, \xNN),
    // ready to be put into a log entry.
    static QString escaped(const QString& outsideText);

    // Texts a client or the database chose, for a log entry: escaped as
    // escaped() does, and cut after a number of characters (Unicode code
    // points, never half of one), the kept part followed by
    // "… (N more characters)" with the count of the characters left out.
    // A text within the limit comes out as escaped() gives it. So a value of
    // a megabyte writes one readable line, not a megabyte of log.
    //
    // requestValue(): any value of a request (a web-service argument);
    // databaseText(): a text of the database (an error's text quotes the
    // values it refused, and the statement), allowed longer.
    static constexpr qsizetype requestValueLength = 200;
    static constexpr qsizetype databaseTextLength = 1000;
    static QString requestValue(const QString& value);
    static QString databaseText(const QString& text);
    // The same cut at `limit` characters.
    static QString cutEscaped(const QString& text, qsizetype limit);

    // For the crash handler, which cannot go through the writer: a descriptor
    // on the main log file as the writer last opened it, -1 before the writer
    // first opened its files. It stays valid until process exit and follows
    // the writer's reopening at a date change. Async-signal-safe.
    static int mainLogDescriptor();
    // True in the writer thread itself, which must not wait for the writer.
    static bool isWriterThread();

private:
    static void close(bool forExit);

    // Guarded by the life lock (log.cpp).
    static LoggerThread* m_logThread;
};

#endif // LOG_H
