#ifndef SECONDDIRECTORY_H
#define SECONDDIRECTORY_H

class ServiceList;

// A directory "lookups" (path "/lookups") beside "services" and "w3k", for
// the services the registry does not create or creates once:
// - "webMutex": a WebMutex of its own, standing for a second daemon on the
//   same database (path /lookups/webMutex);
// - "insertLog": an InsertLog (path /lookups/insertLog).
// install() makes every tree the web fixture builds carry it beside the
// test services (call it after the fixture is made, before start()).
namespace SecondDirectory {

void addTo(ServiceList* root);
void install();

} // namespace SecondDirectory

#endif // SECONDDIRECTORY_H
