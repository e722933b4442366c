#ifndef WEBROUTE_H
#define WEBROUTE_H

#include <QString>

// One step of the routing through the service tree. For the path P left at
// a node: an empty P is the node's own request; otherwise the key is the
// text between index 1 and the next "/" (or the end), and the rest keeps its
// leading "/". An empty key (P is "/", or P begins "//") is also the node's
// own request. Keys are matched exactly and case-sensitively by the caller.
struct WebRouteStep
{
    QString key;
    QString rest;
    // The node serves the request itself.
    bool ownRequest = false;

    static WebRouteStep of(const QString& path);
};

#endif // WEBROUTE_H
