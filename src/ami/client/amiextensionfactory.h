#ifndef AMIEXTENSIONFACTORY_H
#define AMIEXTENSIONFACTORY_H

class AmiExtension;
class AmiExtensionManager;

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
};

// The usual factory of an extension whose constructor takes the manager:
//     class VersionExtensionFactory : public AmiExtensionFactoryFor<VersionExtension> {};
template <class Extension>
class AmiExtensionFactoryFor : public AmiExtensionFactory
{
public:
    AmiExtension* createInstance(AmiExtensionManager* manager) const override { return new Extension(manager); }
};

#endif // AMIEXTENSIONFACTORY_H
