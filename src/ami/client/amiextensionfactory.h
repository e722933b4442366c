#ifndef AMIEXTENSIONFACTORY_H
#define AMIEXTENSIONFACTORY_H

class AmiExtension;
class AmiExtensionManager;
struct QMetaObject;

// Creates one kind of AMI extension; AmiExtensionManager::addExtension() calls
// it once and registers the result under the extension's name(). One factory
// class per extension kind, named after it (VersionExtension has
// VersionExtensionFactory). The caller of addExtension() keeps the factory.
class AmiExtensionFactory
{
public:
    virtual ~AmiExtensionFactory() = default;

    // A new extension whose QObject parent is `manager`.
    virtual AmiExtension* createInstance(AmiExtensionManager* manager) const = 0;
    // The class of the extensions it creates; null when not told.
    virtual const QMetaObject* extensionType() const { return nullptr; }
};

// The usual factory of an extension whose constructor takes the manager:
//     class VersionExtensionFactory : public AmiExtensionFactoryFor<VersionExtension> {};
template <class Extension>
class AmiExtensionFactoryFor : public AmiExtensionFactory
{
public:
    AmiExtension* createInstance(AmiExtensionManager* manager) const override { return new Extension(manager); }
    const QMetaObject* extensionType() const override { return &Extension::staticMetaObject; }
};

#endif // AMIEXTENSIONFACTORY_H
