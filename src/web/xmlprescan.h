#ifndef XMLPRESCAN_H
#define XMLPRESCAN_H

#include <QByteArray>

// One pass over a request body before any DOM is built from it, so that no
// body within the size limit can cost more than a bounded tree: the DOM's
// build grows with the square of the nesting and its recursive destruction
// overflows a thread's stack, and the XML readers check an element's
// attributes against one another pairwise (60,000 attributes on one element
// take seconds before any element is reported). So this pass reads the
// markup itself, byte by byte, and never hands it to an XML reader.
//
// It counts what a parser would build: start tags (the nesting and the
// number of elements) and the attributes of each (the '=' outside quoted
// values); comments, CDATA sections and processing instructions hold no
// markup. It refuses a document type or any other "<!" declaration (SOAP
// forbids them and they are the only way into entity expansion). For a
// body that is not well-formed the count may stop being right past the
// first fault, where the parser stops anyway.
//
// Markup is ASCII and UTF-8 never puts an ASCII byte inside another
// character, so the bytes count as the decoded text would. Pure; any thread.
class XmlPrescan
{
public:
    struct Bounds
    {
        // Every service's request nests under 10 levels and holds a few
        // hundred elements.
        int maxDepth = 64;
        int maxElements = 10000;
        int maxAttributes = 256;
    };

    enum class Verdict { Acceptable, TooDeep, TooManyElements, TooManyAttributes, Declaration };

    static Verdict check(const QByteArray& body, const Bounds& bounds);
    // With the bounds every service's request keeps.
    static Verdict check(const QByteArray& body);
};

#endif // XMLPRESCAN_H
