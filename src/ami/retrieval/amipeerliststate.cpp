#include "amipeerliststate.h"

#include "ami/retrieval/amipeerdetailstate.h"
#include "ami/retrieval/peerabstractextension.h"
#include "log/log.h"

AmiPeerListState::AmiPeerListState(PeerAbstractExtension* extension, AbstractState* parent)
    : SequentialState(parent)
    , m_extension(extension)
{
}

void AmiPeerListState::start()
{
    if (!m_extension) {
        emit finished();
        return;
    }
    connect(m_extension, &PeerAbstractExtension::peerNamesRead, this, &AmiPeerListState::queryPeers);
    connect(m_extension, &AmiExtension::errorHappened, this, &AmiPeerListState::manageErrorHappened);
    m_extension->queryPeerList();
}

void AmiPeerListState::queryPeers(const QStringList& names)
{
    if (m_extension)
        m_extension->disconnect(this);
    emit answered();
    if (names.isEmpty() || !m_extension) {
        emit finished();
        return;
    }

    AmiPeerDetailState* previous = nullptr;
    for (const QString& name : names) {
        auto* detail = new AmiPeerDetailState(name, m_extension, this);
        connect(detail, &AbstractState::finished, this, &AmiPeerListState::answered);
        addState(detail);
        if (previous)
            addTransition(previous, detail);
        else
            setInitialState(detail);
        previous = detail;
    }
    SequentialState::start();
}

void AmiPeerListState::manageErrorHappened(const AmiError& error)
{
    if (m_extension)
        m_extension->disconnect(this);
    // Many servers run without IAX2 at all: its list failing is no reason to
    // refuse the connection.
    if (m_extension && m_extension->channelType() == Channel::TypeIax2) {
        Log::append(tr("WARNING: %1 can't query the list of IAX2 peers. It's Likely that something is very wrong.")
                        .arg(QStringLiteral("Kestrovane")),
                    Log::MainLog);
        emit finished();
        return;
    }
    emit failed(error);
}
