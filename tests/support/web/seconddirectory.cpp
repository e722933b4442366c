#include "seconddirectory.h"

#include "web/servicelist.h"
#include "web/services/leads/insertlog.h"
#include "web/services/leads/webmutex.h"
#include "web/webserver.h"

#include "support/web/testwebservices.h"

namespace SecondDirectory {

void addTo(ServiceList* root)
{
    auto* directory = new ServiceList(QStringLiteral("/lookups"), root);
    root->addService(QStringLiteral("lookups"), directory);
    directory->addService(QStringLiteral("webMutex"), new WebMutex(QStringLiteral("/lookups/webMutex"), directory));
    directory->addService(QStringLiteral("insertLog"), new InsertLog(QStringLiteral("/lookups/insertLog"), directory));
}

void install()
{
    WebServer::setTreeHook([](ServiceList* root) {
        TestWebServices::addTo(root);
        addTo(root);
    });
}

} // namespace SecondDirectory
