#ifndef AMIEXTENSIONMETAFACTORY_H
#define AMIEXTENSIONMETAFACTORY_H

#include <QList>

class AmiExtensionFactory;
class AmiExtensionManager;

// The standard set of AMI extensions: the one place that decides which
// extensions every AMI connection gets, and in which order they are created.
//
// The manager thread builds one right after it has created the connection's
// AMI client, calls addStandardExtensions() with the client's extension
// manager and destroys it at once; the extensions live on as children of
// that manager. The order is fixed (see the table in the .cpp): an
// extension's constructor may rely only on the extensions created before it.
// The manager's later notifications and its event dispatch follow its own
// tables, not this order.
//
// Owns its factories. Not copyable. Used in the manager thread.
class AmiExtensionMetaFactory
{
public:
    AmiExtensionMetaFactory();
    ~AmiExtensionMetaFactory();
    AmiExtensionMetaFactory(const AmiExtensionMetaFactory&) = delete;
    AmiExtensionMetaFactory& operator=(const AmiExtensionMetaFactory&) = delete;

    // Hands every factory, in order, to manager->addExtension(): each
    // extension is created and registered under its name, replacing (with a
    // warning) one registered under that name before.
    void addStandardExtensions(AmiExtensionManager* manager) const;

    // The factories in creation order.
    const QList<AmiExtensionFactory*>& factories() const { return m_factories; }

private:
    QList<AmiExtensionFactory*> m_factories;
};

#endif // AMIEXTENSIONMETAFACTORY_H
