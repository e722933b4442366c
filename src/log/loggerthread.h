#ifndef LOGGERTHREAD_H
#define LOGGERTHREAD_H

#include <QDate>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <map>
#include <memory>

// The only writer of the log files.
//
// Life of one writer (m_state and m_stopRequested, guarded by m_lock):
//
//   Idle --startWriter()--> Opening --files open--> Writing
//                            ^    |                    |
//                            |    | files fail         | reopening at a date change fails
//                            |    v                    |
//                            +-- Failed <--------------+
//         a line after the retry pause
//
//   stop(), in any state: no line is accepted any more; the writer opens its
//   files if it was about to, writes what it accepted, and goes to Stopped.
//
// Opening and Writing accept lines; Failed drops them (and whatever was
// queued) until a line comes after the retry pause, which sends the writer
// back to Opening with that line queued. Stopped is final: the closing banner
// is written if the files were open, the files are closed and the thread
// ends. The thread is started once and never restarted, so nobody ever waits
// for it but Log::closeLog().
//
// Any thread may call the append operations, stop(), isAccepting() and
// setVerboseLogEnabled(): each takes m_lock just long enough to add a line or
// read or set a flag, and wakes the writer when it sleeps. The writer thread
// takes every queued line in one step and writes with the lock released; only
// it touches the files and the per-campaign maps. Each line is stamped with
// the time it is written (Clock::currentDateTime()).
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
    void setVerboseLogEnabled(bool enabled);
    static QString logFilePath();

    // See Log::mainLogDescriptor() and Log::isWriterThread().
    static int mainLogDescriptor();
    static bool isWriterThread();

protected:
    void run() override;

private:
    enum class State { Idle, Opening, Writing, Failed, Stopped };
    enum class Step { Open, Write, Stop };

    struct Batch {
        QStringList main;
        QStringList stats;
        QStringList qtMessages;
        QStringList webService;
        QMap<int, QStringList> verbose;
        QMap<int, QStringList> statsCampaign;
        bool isEmpty() const;
    };

    bool acceptsLine();
    void wakeWriter();
    void enqueue(QStringList Batch::*queue, const QString& text);
    void enqueueCampaign(QMap<int, QStringList> Batch::*queue, const QString& text, int campaignId);
    Step nextStep(Batch& batch);
    void setState(State state);

    bool openAndAnnounce();
    void writeBatch(const Batch& batch);
    void fail();
    void closeEverything();

    bool openLogFiles();
    void closeLogFiles();
    bool openVerboseLogFile(int campaignId);
    bool openStatsCampaignFile(int campaignId);
    void closeVerboseLogFiles();
    void closeStatsCampaignLogFiles();
    bool makeLogFolder();
    bool openFixedFile(QFile& file, const QString& path);

    void publishMainLogDescriptor();
    void writeBracketed(QFile& file, const QStringList& lines, bool escapeControls);
    void writeTabbed(QFile& file, const QStringList& lines);
    QString bracketedStamp();
    QString tabbedStamp();

    // Guarded by m_lock.
    QMutex m_lock;
    QWaitCondition m_wakeUp;
    Batch m_queues;
    State m_state = State::Idle;
    bool m_stopRequested = false;
    bool m_verboseEnabled = false;
    bool m_writerWaiting = false;
    // Set after a write: the next wait is the gathering pause.
    bool m_gathering = false;
    qint64 m_failedAtMSecs = 0;

    // Writer thread only.
    QFile m_mainFile;
    QFile m_statsFile;
    QFile m_webServiceFile;
    QFile m_qtMessageFile;
    std::map<int, std::unique_ptr<QFile>> m_verboseFiles;
    std::map<int, std::unique_ptr<QFile>> m_statsCampaignFiles;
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
