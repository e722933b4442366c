#ifndef AMIQUERYSTATE_H
#define AMIQUERYSTATE_H

#include "ami/retrieval/abstractstate.h"

#include <QPointer>
#include <QString>

class AmiExtension;
class AmiExtensionManager;

// A step of the status retrieval that asks one extension one question.
//
// start() looks the extension up by its registry name, connects its
// errorHappened() to failed(), lets the subclass connect its completion
// signal(s) to retrieved() and send the query. retrieved() cuts every
// connection from the extension to this state and emits finished(), so a
// later signal of the extension cannot end the step twice.
//
// An extension that is not registered, or not of the class the step needs,
// ends the step at once with a warning in the main log: the retrieval goes
// on without what it would have read.
//
// Manager thread only, like the extensions and the rest of the tree.
class AmiQueryState : public AbstractState
{
    Q_OBJECT

public:
    AmiQueryState(AmiExtensionManager* manager, const QString& extensionName, AbstractState* parent = nullptr);

    QString extensionName() const { return m_extensionName; }

public slots:
    void start() override;
    void retrieved();

protected:
    // Connects the completion signal(s) to retrieved() (and any refusal
    // signal) and sends the query. Returns false, having done nothing, when
    // `extension` is not of the needed class.
    virtual bool query(AmiExtension* extension) = 0;
    // Ends the step after Asterisk refused the query: `warning` (naming the
    // refused action and Asterisk's message) to the main log, then retrieved().
    void refused(const QString& warning);

    AmiExtensionManager* manager() const { return m_manager; }

private:
    AmiExtensionManager* m_manager;
    QString m_extensionName;
    QPointer<AmiExtension> m_extension;
};

#endif // AMIQUERYSTATE_H
