#include "webroute.h"

WebRouteStep WebRouteStep::of(const QString& path)
{
    WebRouteStep step;
    if (path.isEmpty()) {
        step.ownRequest = true;
        return step;
    }
    const qsizetype slash = path.indexOf(QLatin1Char('/'), 1);
    if (slash < 0) {
        step.key = path.mid(1);
    } else {
        step.key = path.mid(1, slash - 1);
        step.rest = path.mid(slash);
    }
    step.ownRequest = step.key.isEmpty();
    return step;
}
