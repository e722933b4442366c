#include "managerthreadextensions.h"

#include "ami/client/amiclient.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/amiextensionmetafactory.h"

#include <QMutexLocker>

ManagerThread::ClientSetup ManagerThreadExtensions::setup()
{
    return [this](AmiClient* client) {
        AmiExtensionMetaFactory().addStandardExtensions(client->extensionManager());
        QMutexLocker locker(&m_mutex);
        m_extensions.clear();
        for (const QString& name : client->extensionManager()->extensionNames())
            m_extensions.insert(name, client->extension(name));
    };
}

AmiExtension* ManagerThreadExtensions::extension(const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    return m_extensions.value(name).data();
}
