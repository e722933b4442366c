#ifndef AMICLIENT_H
#define AMICLIENT_H

#include "ami/client/amiextension.h"
#include "ami/protocol/amierror.h"
#include "ami/protocol/amiframeparser.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class AmiConnection;
class AmiExtensionManager;
class AmiReader;
class AmiStatusRetriever;
class AmiWriter;
class AsteriskStatus;

// The program's client of one Asterisk server: it owns the connection, the
// reader, the writer and the extension manager, wires them together and,
// after every login, runs the status retrieval (AmiStatusRetriever). Only
// when the retrieval has finished is the client ready: ready() is emitted and
// the extensions get slotReady().
//
// Thread: created, used and deleted in the manager thread with everything it
// owns; all its internal connections are direct. The accessors isConnected(),
// isReady(), version(), majorVersion(), minorVersion() and supportsAgents()
// may be called from other threads under the manager thread's client lock:
// they only read flags and the version extension's (locked) values.
//
// Every action an extension sends goes: extension manager -> writer (the one
// place that checks header values) -> connection. Every byte the connection
// reads goes to the reader, which hands events and responses to the
// extension manager.
class AmiClient : public QObject
{
    Q_OBJECT

public:
    AmiClient(int serverId, AsteriskStatus* status, QObject* parent = nullptr);
    ~AmiClient() override;

    // The connection's state.
    bool isConnected() const;
    // True once a status retrieval has finished since the last connect or query.
    bool isReady() const { return m_ready; }
    // True while a status retrieval runs.
    bool isQuerying() const { return m_querying; }

    AmiConnection* connection() const { return m_connection; }
    AmiExtensionManager* extensionManager() const { return m_extensionManager; }
    // Seam: the input limits of the login and of the reader.
    void setInputLimits(const AmiFrameParser::Limits& limits);
    // The extension registered under `name`, or null. The manager thread's
    // operations call it from other threads under its client lock: the
    // registry changes only while that lock is held (when the client is
    // created with its extensions and when it is deleted).
    AmiExtension* extension(const QString& name) const;
    // The same for the extension of class T (AmiExtension::extension<T>()).
    template <typename T>
    T* extension() const
    {
        return qobject_cast<T*>(extension(extensionName<T>()));
    }

    // What "VersionExtension" found: a null text and 0 until found and when
    // that extension is not registered.
    QString version() const;
    int majorVersion() const;
    int minorVersion() const;
    // True only for major version 1 with minor version below 5; false
    // without "VersionExtension".
    bool supportsAgents() const;

signals:
    // Declared for the wiring; never emitted (connectToAmi() reports success).
    void connected();
    // Relays of every extension's reports.
    void errorHappened(const AmiError& error);
    void warningHappened(const AmiError& error);
    // The status retrieval has finished.
    void ready();
    // The status retrieval has failed; the client is not ready.
    void statusFailed(const AmiError& error);
    // The running status retrieval got an answer that moved it on.
    void statusProgress();

public slots:
    // Connects and logs in (blocking; see AmiConnection), hands the server
    // settings and the manager version to the extension manager and starts
    // the status retrieval. False, with no retrieval, when the connection or
    // the login failed (the connection reports why).
    bool connectToAmi();
    // Closes the connection; the client is no longer ready.
    void disconnectFromAmi();

protected slots:
    // Starts a status retrieval. While one runs, a second request is a
    // programming fault: it is logged and the current thread's event loop is
    // asked to quit at its next turn (the manager thread then ends the
    // connection).
    void queryStatus();
    void setStatusFailed(const AmiError& error);
    void setStatusFinished();

private:
    void endRetrieval();

    AmiConnection* m_connection;
    AmiExtensionManager* m_extensionManager;
    AmiReader* m_reader;
    QPointer<AmiStatusRetriever> m_retriever;
    AmiWriter* m_writer;
    // Written in the manager thread, read from others (see above).
    std::atomic<bool> m_ready = false;
    std::atomic<bool> m_querying = false;
};

#endif // AMICLIENT_H
