#include "countrycodedigit.h"

#include <QtGlobal>

namespace {

struct CallingCode
{
    const char* digits;
    QLocale::Territory territory;
};

// The calling codes and their territories. Qt 6 renamed several territories;
// where the old name differs, the entry uses the current one: Libya,
// CongoBrazzaville, CongoKinshasa, SaintHelena (247 and 290), Eswatini,
// BosniaAndHerzegovina, VaticanCity, Czechia, Russia, SouthKorea, NorthKorea,
// Vietnam, Macao, Laos, Syria, PalestinianTerritories, TimorLeste, Brunei,
// NauruTerritory, Fiji, WallisAndFutuna. Qt 6 no longer knows the former
// union of Serbia and Montenegro or the Netherlands Antilles: 381 is Serbia,
// 382 Montenegro, and 599 is Curacao, its largest former member.
const CallingCode callingCodes[] = {
    {"20", QLocale::Egypt},
    {"212", QLocale::Morocco},
    {"213", QLocale::Algeria},
    {"216", QLocale::Tunisia},
    {"218", QLocale::Libya},
    {"220", QLocale::Gambia},
    {"221", QLocale::Senegal},
    {"222", QLocale::Mauritania},
    {"223", QLocale::Mali},
    {"224", QLocale::Guinea},
    {"225", QLocale::IvoryCoast},
    {"226", QLocale::BurkinaFaso},
    {"227", QLocale::Niger},
    {"228", QLocale::Togo},
    {"229", QLocale::Benin},
    {"230", QLocale::Mauritius},
    {"231", QLocale::Liberia},
    {"232", QLocale::SierraLeone},
    {"233", QLocale::Ghana},
    {"234", QLocale::Nigeria},
    {"235", QLocale::Chad},
    {"236", QLocale::CentralAfricanRepublic},
    {"237", QLocale::Cameroon},
    {"238", QLocale::CapeVerde},
    {"239", QLocale::SaoTomeAndPrincipe},
    {"240", QLocale::EquatorialGuinea},
    {"241", QLocale::Gabon},
    {"242", QLocale::CongoBrazzaville},
    {"243", QLocale::CongoKinshasa},
    {"244", QLocale::Angola},
    {"245", QLocale::GuineaBissau},
    {"246", QLocale::BritishIndianOceanTerritory},
    {"247", QLocale::SaintHelena},
    {"248", QLocale::Seychelles},
    {"249", QLocale::Sudan},
    {"250", QLocale::Rwanda},
    {"251", QLocale::Ethiopia},
    {"252", QLocale::Somalia},
    {"253", QLocale::Djibouti},
    {"254", QLocale::Kenya},
    {"255", QLocale::Tanzania},
    {"256", QLocale::Uganda},
    {"257", QLocale::Burundi},
    {"258", QLocale::Mozambique},
    {"260", QLocale::Zambia},
    {"261", QLocale::Madagascar},
    {"262", QLocale::Reunion},
    {"263", QLocale::Zimbabwe},
    {"264", QLocale::Namibia},
    {"265", QLocale::Malawi},
    {"266", QLocale::Lesotho},
    {"267", QLocale::Botswana},
    {"268", QLocale::Eswatini},
    {"269", QLocale::Comoros},
    {"27", QLocale::SouthAfrica},
    {"290", QLocale::SaintHelena},
    {"291", QLocale::Eritrea},
    {"297", QLocale::Aruba},
    {"298", QLocale::FaroeIslands},
    {"299", QLocale::Greenland},

    {"30", QLocale::Greece},
    {"31", QLocale::Netherlands},
    {"32", QLocale::Belgium},
    {"33", QLocale::France},
    {"34", QLocale::Spain},
    {"350", QLocale::Gibraltar},
    {"351", QLocale::Portugal},
    {"352", QLocale::Luxembourg},
    {"353", QLocale::Ireland},
    {"354", QLocale::Iceland},
    {"355", QLocale::Albania},
    {"356", QLocale::Malta},
    {"357", QLocale::Cyprus},
    {"358", QLocale::Finland},
    {"359", QLocale::Bulgaria},
    {"36", QLocale::Hungary},
    {"370", QLocale::Lithuania},
    {"371", QLocale::Latvia},
    {"372", QLocale::Estonia},
    {"373", QLocale::Moldova},
    {"374", QLocale::Armenia},
    {"375", QLocale::Belarus},
    {"376", QLocale::Andorra},
    {"377", QLocale::Monaco},
    {"378", QLocale::SanMarino},
    {"379", QLocale::VaticanCity},
    {"380", QLocale::Ukraine},
    {"381", QLocale::Serbia},
    {"382", QLocale::Montenegro},
    {"385", QLocale::Croatia},
    {"386", QLocale::Slovenia},
    {"387", QLocale::BosniaAndHerzegovina},
    {"389", QLocale::Macedonia},
    {"39", QLocale::Italy},

    {"40", QLocale::Romania},
    {"41", QLocale::Switzerland},
    {"420", QLocale::Czechia},
    {"421", QLocale::Slovakia},
    {"423", QLocale::Liechtenstein},
    {"43", QLocale::Austria},
    {"44", QLocale::UnitedKingdom},
    {"45", QLocale::Denmark},
    {"46", QLocale::Sweden},
    {"47", QLocale::Norway},
    {"48", QLocale::Poland},
    {"49", QLocale::Germany},

    {"500", QLocale::FalklandIslands},
    {"501", QLocale::Belize},
    {"502", QLocale::Guatemala},
    {"503", QLocale::ElSalvador},
    {"504", QLocale::Honduras},
    {"505", QLocale::Nicaragua},
    {"506", QLocale::CostaRica},
    {"507", QLocale::Panama},
    {"508", QLocale::SaintPierreAndMiquelon},
    {"509", QLocale::Haiti},
    {"51", QLocale::Peru},
    {"52", QLocale::Mexico},
    {"53", QLocale::Cuba},
    {"54", QLocale::Argentina},
    {"55", QLocale::Brazil},
    {"56", QLocale::Chile},
    {"57", QLocale::Colombia},
    {"58", QLocale::Venezuela},
    {"590", QLocale::Guadeloupe},
    {"591", QLocale::Bolivia},
    {"592", QLocale::Guyana},
    {"593", QLocale::Ecuador},
    {"594", QLocale::FrenchGuiana},
    {"595", QLocale::Paraguay},
    {"596", QLocale::Martinique},
    {"597", QLocale::Suriname},
    {"598", QLocale::Uruguay},
    {"599", QLocale::Curacao},

    {"60", QLocale::Malaysia},
    {"61", QLocale::Australia},
    {"62", QLocale::Indonesia},
    {"63", QLocale::Philippines},
    {"64", QLocale::NewZealand},
    {"65", QLocale::Singapore},
    {"66", QLocale::Thailand},
    {"670", QLocale::TimorLeste},
    {"672", QLocale::NorfolkIsland},
    {"673", QLocale::Brunei},
    {"674", QLocale::NauruTerritory},
    {"675", QLocale::PapuaNewGuinea},
    {"676", QLocale::Tonga},
    {"677", QLocale::SolomonIslands},
    {"678", QLocale::Vanuatu},
    {"679", QLocale::Fiji},
    {"680", QLocale::Palau},
    {"681", QLocale::WallisAndFutuna},
    {"682", QLocale::CookIslands},
    {"683", QLocale::Niue},
    {"685", QLocale::Samoa},
    {"686", QLocale::Kiribati},
    {"687", QLocale::NewCaledonia},
    {"688", QLocale::TuvaluTerritory},
    {"689", QLocale::FrenchPolynesia},
    {"690", QLocale::TokelauTerritory},
    {"691", QLocale::Micronesia},
    {"692", QLocale::MarshallIslands},

    {"7", QLocale::Russia},

    {"81", QLocale::Japan},
    {"82", QLocale::SouthKorea},
    {"84", QLocale::Vietnam},
    {"850", QLocale::NorthKorea},
    {"852", QLocale::HongKong},
    {"853", QLocale::Macao},
    {"855", QLocale::Cambodia},
    {"856", QLocale::Laos},
    {"86", QLocale::China},
    {"872", QLocale::Pitcairn},
    {"880", QLocale::Bangladesh},
    {"886", QLocale::Taiwan},

    {"90", QLocale::Turkey},
    {"91", QLocale::India},
    {"92", QLocale::Pakistan},
    {"93", QLocale::Afghanistan},
    {"94", QLocale::SriLanka},
    {"95", QLocale::Myanmar},
    {"960", QLocale::Maldives},
    {"961", QLocale::Lebanon},
    {"962", QLocale::Jordan},
    {"963", QLocale::Syria},
    {"964", QLocale::Iraq},
    {"965", QLocale::Kuwait},
    {"966", QLocale::SaudiArabia},
    {"967", QLocale::Yemen},
    {"968", QLocale::Oman},
    {"970", QLocale::PalestinianTerritories},
    {"971", QLocale::UnitedArabEmirates},
    {"972", QLocale::Israel},
    {"973", QLocale::Bahrain},
    {"974", QLocale::Qatar},
    {"975", QLocale::Bhutan},
    {"976", QLocale::Mongolia},
    {"977", QLocale::Nepal},
    {"98", QLocale::Iran},
    {"992", QLocale::Tajikistan},
    {"993", QLocale::Turkmenistan},
    {"994", QLocale::Azerbaijan},
    {"995", QLocale::Georgia},
    {"996", QLocale::Kyrgyzstan},
    {"998", QLocale::Uzbekistan},
};

// Owns the roots; built once by root() and kept until the process ends.
struct CallingCodeTree
{
    std::array<std::unique_ptr<CountryCodeDigit>, 10> roots;

    CallingCodeTree()
    {
        for (const CallingCode& code : callingCodes) {
            const int length = int(qstrlen(code.digits));
            auto territoryAt = [&](int index) {
                return index == length - 1 ? code.territory : QLocale::AnyTerritory;
            };
            std::unique_ptr<CountryCodeDigit>& root = roots[code.digits[0] - '0'];
            if (!root)
                root = std::make_unique<CountryCodeDigit>(territoryAt(0));
            CountryCodeDigit* node = root.get();
            for (int index = 1; index < length; ++index) {
                const int digit = code.digits[index] - '0';
                CountryCodeDigit* child = node->childAt(digit);
                if (!child) {
                    child = new CountryCodeDigit(territoryAt(index));
                    node->setChild(digit, child);
                }
                node = child;
            }
            Q_ASSERT(node->country() == code.territory);
        }
    }
};

} // namespace

CountryCodeDigit::CountryCodeDigit(QLocale::Territory country)
    : m_country(country)
{
}

const CountryCodeDigit* CountryCodeDigit::childAt(int digit) const
{
    return digit >= 0 && digit <= 9 ? m_children[digit].get() : nullptr;
}

CountryCodeDigit* CountryCodeDigit::childAt(int digit)
{
    return digit >= 0 && digit <= 9 ? m_children[digit].get() : nullptr;
}

void CountryCodeDigit::setChild(int digit, CountryCodeDigit* child)
{
    Q_ASSERT(digit >= 0 && digit <= 9);
    m_children[digit].reset(child);
}

const CountryCodeDigit* CountryCodeDigit::root(int digit)
{
    static const CallingCodeTree tree;
    return digit >= 0 && digit <= 9 ? tree.roots[digit].get() : nullptr;
}
