#ifndef VERSIONEXTENSION_H
#define VERSIONEXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/retrieval/versionabstractextension.h"

#include <QMutex>
#include <QString>

// Finds which Asterisk the program talks to: the first step of the status
// retrieval after every login calls queryAsteriskVersion(). The version text
// and its major, minor and micro numbers stay for the connection's lifetime
// (one instance per connection); every action that exists in more than one
// form is chosen from them.
//
// The question depends on the manager protocol version of the login banner:
// "Command: show version" for protocol 1.0 (or no version), "CoreSettings"
// otherwise. A successful answer ends in asteriskVersionFound() or, when it
// holds no version, in couldntGetAsteriskVersion() after a main-log warning.
// A refusal resets the version to a null text and zeros and ends in
// errorHappened() (permission denied: the retrieval fails) or in
// warningHappened() followed by couldntGetAsteriskVersion() (anything else:
// the retrieval goes on without a version).
//
// Thread: created and driven in the manager thread; the accessors may be
// called from any thread (they read under a mutex of this object).
class VersionExtension : public VersionAbstractExtension
{
    Q_OBJECT

public:
    explicit VersionExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendResponse(const AmiResponse& response) override;

    // Null until found.
    QString asteriskVersion() const override;
    // 0 until found; a later answer that carries fewer numbers keeps the others.
    int asteriskMajorVersion() const override;
    int asteriskMinorVersion() const override;
    int asteriskMicroVersion() const override;
    // Asterisk before 1.5 (it still has the agent actions this program uses).
    bool supportsAgents() const override;

public slots:
    void queryAsteriskVersion() override;

private:
    static QString versionInAnswer(const AmiResponse& response);

    mutable QMutex m_lock;
    QString m_version; // m_lock
    int m_major = 0;   // m_lock
    int m_minor = 0;   // m_lock
    int m_micro = 0;   // m_lock
};

class VersionExtensionFactory : public AmiExtensionFactoryFor<VersionExtension>
{
};

#endif // VERSIONEXTENSION_H
