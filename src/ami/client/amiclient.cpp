#include "amiclient.h"

#include "ami/client/amiconnection.h"
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/protocol/amireader.h"
#include "ami/retrieval/amistatusretriever.h"
#include "ami/protocol/amiwriter.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"

#include <QThread>
#include <QTimer>

AmiClient::AmiClient(int serverId, AsteriskStatus* status, QObject* parent)
    : QObject(parent)
{
    // The retrieval's outcome and the extensions' reports cross into the main
    // thread by queued signals.
    if (!QMetaType::fromName("AmiError").isValid())
        qRegisterMetaType<AmiError>("AmiError");

    m_connection = new AmiConnection(serverId, status, this);
    m_extensionManager = new AmiExtensionManager(serverId, status, this);
    m_reader = new AmiReader(this);
    m_writer = new AmiWriter(this);

    connect(m_connection, &AmiConnection::connected, m_extensionManager, &AmiExtensionManager::setConnected);
    connect(m_connection, &AmiConnection::connectionError, m_extensionManager, &AmiExtensionManager::setDisconnected);
    connect(this, &AmiClient::ready, m_extensionManager, &AmiExtensionManager::setReady);
    connect(m_extensionManager, &AmiExtensionManager::actionSent, m_writer, &AmiWriter::sendAction);
    connect(m_writer, &AmiWriter::linesWritten, m_connection,
            qOverload<const QStringList&>(&AmiConnection::write));
    // An action the writer refuses gets no answer: its owner hears at once.
    connect(m_writer, &AmiWriter::actionRefused, m_extensionManager, &AmiExtensionManager::actionRefused);
    connect(m_connection, &AmiConnection::bytesRead, m_reader, &AmiReader::readData);
    // Input past the reader's limits ends the connection as a socket error does.
    connect(m_reader, &AmiReader::inputRejected, m_connection, &AmiConnection::rejectInput);
    connect(m_reader, &AmiReader::eventRead, m_extensionManager, &AmiExtensionManager::dispatchEvent);
    connect(m_reader, &AmiReader::responseRead, m_extensionManager, &AmiExtensionManager::dispatchResponse);
    connect(m_connection, &AmiConnection::connected, this, &AmiClient::queryStatus);
    connect(m_extensionManager, &AmiExtensionManager::errorHappened, this, &AmiClient::errorHappened);
    connect(m_extensionManager, &AmiExtensionManager::warningHappened, this, &AmiClient::warningHappened);
}

AmiClient::~AmiClient()
{
    delete m_retriever;
}

void AmiClient::setInputLimits(const AmiFrameParser::Limits& limits)
{
    m_connection->setInputLimits(limits);
    m_reader->setLimits(limits);
}

bool AmiClient::isConnected() const
{
    return m_connection->isConnected();
}

AmiExtension* AmiClient::extension(const QString& name) const
{
    return m_extensionManager->extension(name);
}

namespace {
VersionAbstractExtension* versionExtension(const AmiClient* client)
{
    return qobject_cast<VersionAbstractExtension*>(client->extension(QStringLiteral("VersionExtension")));
}
} // namespace

QString AmiClient::version() const
{
    const VersionAbstractExtension* extension = versionExtension(this);
    return extension ? extension->asteriskVersion() : QString();
}

int AmiClient::majorVersion() const
{
    const VersionAbstractExtension* extension = versionExtension(this);
    return extension ? extension->asteriskMajorVersion() : 0;
}

int AmiClient::minorVersion() const
{
    const VersionAbstractExtension* extension = versionExtension(this);
    return extension ? extension->asteriskMinorVersion() : 0;
}

bool AmiClient::supportsAgents() const
{
    const VersionAbstractExtension* extension = versionExtension(this);
    return extension && extension->supportsAgents();
}

bool AmiClient::connectToAmi()
{
    m_ready = false;
    if (!m_connection->connectToHost())
        return false;
    m_extensionManager->setManagerData(m_connection->managerData());
    m_extensionManager->setManagerVersion(m_connection->managerVersion());
    queryStatus();
    return true;
}

void AmiClient::disconnectFromAmi()
{
    m_connection->disconnectFromHost();
    m_ready = false;
}

void AmiClient::queryStatus()
{
    m_ready = false;
    if (m_querying) {
        Log::append(tr("Trying to query the status of asterisk, but there is a  status query that hasn't finished "
                       "yet. Quiting Manager"),
                    Log::MainLog);
        // Two retrievals would answer each other's steps; the connection is
        // given up instead, and the manager thread makes a new one.
        QTimer::singleShot(0, this, [] { QThread::currentThread()->quit(); });
        return;
    }

    m_querying = true;
    auto* retriever = new AmiStatusRetriever(m_extensionManager);
    m_retriever = retriever;
    connect(retriever, &AbstractState::failed, this, &AmiClient::setStatusFailed);
    connect(retriever, &AbstractState::finished, this, &AmiClient::setStatusFinished);
    connect(retriever, &AmiStatusRetriever::progressed, this, &AmiClient::statusProgress);
    retriever->start();
}

void AmiClient::endRetrieval()
{
    if (m_retriever) {
        // The retriever's own signal is still on the stack.
        m_retriever->disconnect(this);
        m_retriever->deleteLater();
    }
    m_retriever = nullptr;
    m_querying = false;
}

void AmiClient::setStatusFinished()
{
    endRetrieval();
    m_ready = true;
    emit ready();
}

void AmiClient::setStatusFailed(const AmiError& error)
{
    endRetrieval();
    emit statusFailed(error);
}
