#ifndef COUNTRYCODEDIGIT_H
#define COUNTRYCODEDIGIT_H

#include <QLocale>

#include <array>
#include <memory>

// One digit of the tree of international calling codes. The digits of a code
// are the path from the root of its first digit; the node reached by the
// code's last digit is a leaf holding the territory, every node on the way
// holds AnyTerritory. No code is the beginning of another, so no node holds a
// territory and has children at once.
//
// The tree is built once, on the first call of root() from any thread
// (thread-safe static initialisation), and is never changed or freed
// afterwards; every thread may read it without a lock.
class CountryCodeDigit
{
public:
    explicit CountryCodeDigit(QLocale::Territory country = QLocale::AnyTerritory);

    CountryCodeDigit(const CountryCodeDigit&) = delete;
    CountryCodeDigit& operator=(const CountryCodeDigit&) = delete;

    // The territory whose calling code ends here; AnyTerritory for a node that
    // only continues longer codes.
    QLocale::Territory country() const { return m_country; }
    // The node for the next digit, null where no code continues with it or
    // when `digit` is not 0 to 9.
    const CountryCodeDigit* childAt(int digit) const;
    CountryCodeDigit* childAt(int digit);
    // Takes ownership of `child` as the node for `digit` (0 to 9).
    void setChild(int digit, CountryCodeDigit* child);

    // The root of the codes beginning with `digit`: null for 0 and 1 (no
    // calling code begins with them) and for anything that is not 0 to 9.
    static const CountryCodeDigit* root(int digit);

private:
    QLocale::Territory m_country;
    std::array<std::unique_ptr<CountryCodeDigit>, 10> m_children;
};

#endif // COUNTRYCODEDIGIT_H
