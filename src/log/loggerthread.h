#ifndef LOGGERTHREAD_H
#define LOGGERTHREAD_H

#include <QDate>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <map>
#include <memory>

// The only writer of the log files.
//
// Any thread may call the append operations, stop() and setVerboseLogEnabled():
// each takes m_lock just long enough to add a line or set a flag and wakes the
// writer. The writer thread takes every queued line in one step and writes
// with the lock released; only it touches the files and the per-campaign maps.
// Each line is stamped with the time it is written (Clock::currentDateTime()).
class LoggerThread : public QThread
{
    Q_OBJECT

public:
    explicit LoggerThread(QObject* parent = nullptr);
    ~LoggerThread() override;

    void appendToMainLog(const QString& text);
    void appendToStatsLog(const QString& text);
    void appendToWebServiceLog(const QString& text);
    void appendToQtMessageLog(const QString& text);
    void appendToVerboseStatsLog(const QString& text, int campaignId);
    void appendToStatsCampaignLog(const QString& text, int campaignId);

    // Starts the writer thread unless it runs already; from here on appends are queued.
    void startWriter();
    // False when the thread has ended (stopped, or the files could not be opened).
    bool isAccepting();
    // When the files last failed to open (milliseconds since the epoch), 0 if never.
    qint64 lastFailureMSecs() const;

    void stop();
    void setVerboseLogEnabled(bool enabled);
    static QString logFilePath();

    // See Log::mainLogDescriptor() and Log::isWriterThread().
    static int mainLogDescriptor();
    static bool isWriterThread();

protected:
    void run() override;

private:
    struct Batch {
        QStringList main;
        QStringList stats;
        QStringList qtMessages;
        QStringList webService;
        QMap<int, QStringList> verbose;
        QMap<int, QStringList> statsCampaign;
        bool isEmpty() const;
    };

    bool takeQueues(Batch& batch);
    void wakeWriter();
    void finish(bool failed);
    void enqueue(QStringList Batch::*queue, const QString& text);
    void enqueueCampaign(QMap<int, QStringList> Batch::*queue, const QString& text, int campaignId);

    bool openLogFiles();
    void closeLogFiles();
    bool openVerboseLogFile(int campaignId);
    bool openStatsCampaignFile(int campaignId);
    void closeVerboseLogFiles();
    void closeStatsCampaignLogFiles();

    void publishMainLogDescriptor();
    void writeBracketed(QFile& file, const QStringList& lines);
    void writeTabbed(QFile& file, const QStringList& lines);
    QString bracketedStamp();
    QString tabbedStamp();

    // Guarded by m_lock.
    QMutex m_lock;
    QWaitCondition m_wakeUp;
    Batch m_queues;
    bool m_stopRequested = false;
    bool m_verboseEnabled = false;
    bool m_accepting = false;
    bool m_writerWaiting = false;
    std::atomic<qint64> m_lastFailureMSecs{0};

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
};

#endif // LOGGERTHREAD_H
