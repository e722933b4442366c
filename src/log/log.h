#ifndef LOG_H
#define LOG_H

#include <QString>

class LoggerThread;

// The one logging call of the program, callable from any thread. An append
// never touches a file: it queues the line for the logger thread, the only
// writer of the log files, and returns at once.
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

    static void openLog();
    static bool isRunning();
    // Stops the writer after every queued line is written and the closing
    // banner follows them, then destroys it.
    static void closeLog();
    static bool isVerboseLogEnabled();
    static void reloadConfiguration();

    // For the crash handler, which cannot go through the writer: a descriptor
    // on the main log file as the writer last opened it, -1 before the writer
    // first opened its files. It stays valid until process exit and follows
    // the writer's reopening at a date change. Async-signal-safe.
    static int mainLogDescriptor();
    // True in the writer thread itself, which must not wait for the writer.
    static bool isWriterThread();

private:
    static LoggerThread* m_logThread;
};

#endif // LOG_H
