#ifndef LOGGERTHREAD_H
#define LOGGERTHREAD_H

#include <QDate>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "log/logfile.h"

#include <atomic>
#include <map>
#include <memory>

// The only writer of the log files.
//
// Life of one writer (m_state and m_stopRequested, guarded by m_lock):
//
//   Idle --startWriter()--> Opening --files open--> Writing
//                            ^    |                    |
//                            |    | files fail         | reopening (date change, reopenFiles()) fails
//                            |    v                    |
//                            +-- Failed <--------------+
//         a line after the retry pause, or reopenFiles()
//
//   stop(), in any state: no line is accepted any more; the writer opens its
//   files if it was about to, writes what it accepted, and goes to Stopped.
//
// Opening and Writing accept lines; Failed drops them (and whatever was
// queued) until a line comes after the retry pause, which sends the writer
// back to Opening with that line queued. A thread that cannot start (no
// descriptor, or the system refuses a new thread) is Failed in the same way,
// and the appender whose line sends it back to Opening starts it again;
// nothing waits for it. Stopped is final: the closing banner
// is written if the files were open, the files are closed and the thread
// ends. The thread is started once and never restarted, so nobody ever waits
// for it but Log::closeLog().
//
// No line is lost without a word: the lines a channel loses (a write that
// failed, a full disk, lines dropped while the files could not be opened)
// are counted, and the next line that reaches that channel's file is
// preceded by one line with the count; the stop writes the counts still due.
// A file deleted while open (with its folder, say) is made again before the
// next line is written to it.
//
// Any thread may call the append operations, stop(), reopenFiles(),
// isAccepting() and setVerboseLogEnabled(): each takes m_lock just long
// enough to add a line or read or set a flag, and wakes the writer when it
// sleeps. The writer thread takes every queued line in one step and writes
// with the lock released; only it touches the files and the per-campaign
// maps. Each line is stamped with the time it is written
// (Clock::currentDateTime()).
class LoggerThread : public QThread
{
    Q_OBJECT

public:
    // A writer whose files failed to open tries again at the first line that
    // comes this long after the failure.
    static constexpr qint64 retryPauseMSecs = 1000;

    explicit LoggerThread(QObject* parent = nullptr);
    ~LoggerThread() override;

    void appendToMainLog(const QString& text);
    void appendToStatsLog(const QString& text);
    void appendToWebServiceLog(const QString& text);
    void appendToQtMessageLog(const QString& text);
    void appendToVerboseStatsLog(const QString& text, int campaignId);
    void appendToStatsCampaignLog(const QString& text, int campaignId);

    // Idle to Opening, and starts the thread; does nothing in any other state.
    void startWriter();
    // True while lines are accepted (Opening, Writing, no stop requested).
    bool isAccepting();

    void stop();
    // Closes every file and opens it again under its configured name, before
    // the lines not yet written are written: the files moved away (log
    // rotation) are left alone and new ones made. A writer whose files
    // failed tries them again at once.
    void reopenFiles();
    void setVerboseLogEnabled(bool enabled);

    // Goes up whenever the writer has done a step (written what it took,
    // opened its files): a writer that is slow but not stuck.
    quint64 progress() const { return m_progress.load(); }
    // The lines accepted that are not written yet.
    qsizetype unwrittenLines();

    // The line that says how many lines of a file were lost.
    static QString lostLinesText(qint64 count);
    static QString logFilePath();

    // See Log::mainLogDescriptor() and Log::isWriterThread().
    static int mainLogDescriptor();
    static bool isWriterThread();
    // True in a thread that is starting the writer's thread: what it logs
    // meanwhile (Qt's warning of a refused start) goes to standard error.
    static bool isStartingWriter();

protected:
    void run() override;

private:
    enum class State { Idle, Opening, Writing, Failed, Stopped };
    enum class Step { Open, Reopen, Write, Stop };
    enum class Format { Bracketed, BracketedEscaped, Tabbed };

    // The queued lines of one channel.
    struct Lines {
        QStringList lines;
        // Lines of the channel dropped before the writer took them.
        qint64 lost = 0;
    };

    struct Batch {
        Lines main;
        Lines stats;
        Lines qtMessages;
        Lines webService;
        QMap<int, Lines> verbose;
        QMap<int, Lines> statsCampaign;
        // True when there is no line to write (counts of lost lines wait
        // for the next line).
        bool isEmpty() const;
        qsizetype lineCount() const;
        // Every line becomes a lost one.
        void dropLines();
    };

    // A file of one of the four fixed channels, with the lines it lost that
    // no line in the file has told of yet.
    struct FixedLog {
        LogFile file;
        qint64 lost = 0;
    };

    bool acceptsLine();
    void wakeWriter();
    // Starts the writer's thread; one that cannot start (no descriptor, no
    // thread to be had) leaves the writer Failed, to be started again.
    void startThread();
    bool takeStartDue();
    void enqueue(Lines Batch::*queue, const QString& text);
    void enqueueCampaign(QMap<int, Lines> Batch::*queue, const QString& text, int campaignId);
    Step nextStep(Batch& batch);
    void setState(State state);

    bool openAndAnnounce();
    bool reopenLogFiles();
    void writeBatch(Batch& batch);
    void writeLines(FixedLog& log, const Lines& lines, Format format);
    void writeCampaignLines(const QMap<int, Lines>& batch, std::map<int, qint64>& lost, bool verbose);
    void writeEntries(LogFile& file, const QStringList& lines, qint64& lost, Format format);
    void writeSlice(LogFile& file, const QStringList& lines, qsizetype from, qsizetype to, qint64& lost, Format format);
    void writeLostCounts();
    void countAsLost(const Batch& batch);
    void fail();
    void closeEverything();

    bool openLogFiles();
    void closeLogFiles();
    bool verboseEnabled();
    bool openVerboseLogFile(int campaignId);
    bool openStatsCampaignFile(int campaignId);
    bool openCampaignFile(std::map<int, std::unique_ptr<LogFile>>& files, int campaignId, const QString& path);
    void closeVerboseLogFiles();
    void closeStatsCampaignLogFiles();
    bool makeLogFolder();
    bool openFixedFile(LogFile& file, const QString& path);
    bool ensureOpen(LogFile& file);

    void publishMainLogDescriptor();
    void appendEntry(QString& text, Format format, const QString& line);
    QString bracketedStamp();
    QString tabbedStamp();

    // Guarded by m_lock.
    QMutex m_lock;
    QWaitCondition m_wakeUp;
    Batch m_queues;
    State m_state = State::Idle;
    bool m_stopRequested = false;
    bool m_reopenRequested = false;
    // Lines taken by the writer and not written yet.
    qsizetype m_linesInHand = 0;
    bool m_verboseEnabled = false;
    bool m_writerWaiting = false;
    // Set after a write: the next wait is the gathering pause.
    bool m_gathering = false;
    qint64 m_failedAtMSecs = 0;
    // The thread could not start: the writer's next Opening starts it.
    bool m_notStarted = false;
    bool m_startFailureReported = false;

    std::atomic<quint64> m_progress{0};

    // Writer thread only.
    FixedLog m_main;
    FixedLog m_stats;
    FixedLog m_webService;
    FixedLog m_qtMessages;
    std::map<int, std::unique_ptr<LogFile>> m_verboseFiles;
    std::map<int, std::unique_ptr<LogFile>> m_statsCampaignFiles;
    // Lines lost per campaign; they outlive the files of a day.
    std::map<int, qint64> m_verboseLost;
    std::map<int, qint64> m_statsCampaignLost;
    QDate m_filesDate;
    QString m_stampPattern;
    qint64 m_bracketedStampMSecs = -1;
    QString m_bracketedStampText;
    qint64 m_tabbedStampSecs = -1;
    QString m_tabbedStampText;
    // Why the last opening failed, one line for standard error; empty while
    // nothing failed. A run of failures is reported once.
    QString m_openFailure;
    bool m_failureReported = false;
};

#endif // LOGGERTHREAD_H
