#ifndef ABSTRACTSTATE_H
#define ABSTRACTSTATE_H

#include "ami/protocol/amierror.h"

#include <QObject>

// One asynchronous step that either finishes or fails, and the base of the
// containers that combine steps (ParallelState, SequentialState).
//
// A state reports its outcome only through finished() or failed(); it may
// emit finished() from inside its own start(). Containers connect to these
// signals directly, so a container reacts before the emitting call returns.
// The framework sets no time limits and retries nothing: a step that never
// reports keeps its containers waiting.
//
// All states of one tree live in the thread that created the root and are
// used only there; nothing is locked. The parent passed to the constructor
// becomes the QObject parent (containers make themselves the parent of the
// states added to them), so deleting the root deletes the tree. Never delete
// a state while its tree runs; delete the root later (deleteLater()).
class AbstractState : public QObject
{
    Q_OBJECT

public:
    explicit AbstractState(AbstractState* parent = nullptr);
    ~AbstractState() override;

signals:
    void failed(const AmiError& error);
    void finished();

public slots:
    virtual void start() = 0;
    // Ends the state's interest in its running work. Default: nothing.
    virtual void stop();
};

#endif // ABSTRACTSTATE_H
