#ifndef TRANSLATIONWATCH_H
#define TRANSLATIONWATCH_H

#include <QtGlobal>

// Tells when the installed translators may have changed, so that a text
// translated once can be kept instead of being looked up on every use.
//
// Qt announces every translator installed or removed, and every catalogue
// loaded again while installed, with a LanguageChange event to the
// application object. A filter on that object, set up in its thread as the
// application object is built, counts those events. Callable from any
// thread, also before or without an application object.
class TranslationWatch
{
public:
    TranslationWatch() = delete;

    // A number that changes whenever the translators may have changed, and
    // whenever a new application object is built. Read it before
    // translating: the text stays valid while generation() returns the same
    // number.
    static quint64 generation();
};

#endif // TRANSLATIONWATCH_H
