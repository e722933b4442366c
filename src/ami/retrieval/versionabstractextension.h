#ifndef VERSIONABSTRACTEXTENSION_H
#define VERSIONABSTRACTEXTENSION_H

#include "ami/client/amiextension.h"

#include <QString>

// What the status retrieval, the AMI client and the manager thread need of
// the extension that finds the Asterisk version. The extension registered as
// "VersionExtension" derives from this class (and name() returns
// "VersionExtension"); AmiClient::version() and AmiAgentState find it by that
// name and this class.
//
// Contract:
// - queryAsteriskVersion() (slot, manager thread) asks Asterisk and ends with
//   exactly one of these, in the manager thread:
//     asteriskVersionFound(version, major, minor, micro): found; the
//       accessors already return it when the signal is emitted;
//     couldntGetAsteriskVersion(): the answer held no version, or the query
//       failed for another reason than permissions (after the extension's own
//       warningHappened()); the retrieval goes on;
//     errorHappened(): the query cannot be made (permission denied); the
//       retrieval fails.
// - The accessors give the last version found: a null text and 0 until one
//   is found and after a failed query; supportsAgents() is true only for
//   major version 1 with minor version below 5.
// - The accessors are called from other threads too (ManagerThread::version()
//   and its siblings, under the manager thread's client lock, which does not
//   keep the manager thread from writing): the implementation guards the
//   fields they read with a lock of its own and returns copies.
// - The signals below are the ones the retrieval connects to: subclasses
//   emit them and must not declare signals of the same names again.
class VersionAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit VersionAbstractExtension(AmiExtensionManager* manager);

    virtual QString asteriskVersion() const = 0;
    virtual int asteriskMajorVersion() const = 0;
    virtual int asteriskMinorVersion() const = 0;
    virtual int asteriskMicroVersion() const = 0;
    virtual bool supportsAgents() const = 0;

public slots:
    virtual void queryAsteriskVersion() = 0;

signals:
    void asteriskVersionFound(const QString& version, int major, int minor, int micro);
    void couldntGetAsteriskVersion();
};

#endif // VERSIONABSTRACTEXTENSION_H
