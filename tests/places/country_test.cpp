/*
 * Checks the country table and the lookup by two-letter code. One test walks all the rows for
 * shape and uniqueness, with `is_long_name` judging the names; another looks up chosen rows and
 * compares each column. The last one tries the lookup with other letter cases, with codes that
 * have no row, and at both ends of the table. Lookups are compared by address where the point is
 * that they land on a particular row of the shared table.
 */
#include "places/country.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace plimo {
namespace {

// `word_start` is true while the next character must open a word. A space met in that state is a
// leading or doubled one and fails, and a name that ends in that state is empty or has a trailing
// space. Capitals inside a word are allowed, so "US Virgin Islands" passes, while a hyphen, an
// apostrophe or a lower-case first letter fails.
bool is_long_name(std::string_view name) {
  // Words of ASCII letters, each starting with a capital, separated by single spaces.
  bool word_start = true;
  for (const char c : name) {
    if (c == ' ') {
      if (word_start) {
        return false;
      }
      word_start = true;
    } else if (!std::isalpha(static_cast<unsigned char>(c)) ||
               (word_start && !std::isupper(static_cast<unsigned char>(c)))) {
      return false;
    } else {
      word_start = false;
    }
  }
  return !name.empty() && !word_start;
}

TEST(CountryTest, TableHoldsIsoAndKosovoWithUniqueWellFormedCodes) {
  const auto table = countries();
  // ISO 3166-1 lists 249 countries and Kosovo makes 250. The count is asserted first because the
  // uniqueness checks at the end compare against the same number.
  ASSERT_EQ(table.size(), 250U);
  // Sets drop duplicates, so a code used by two rows would leave its set with fewer than 250
  // entries.
  std::set<std::string_view> alpha2;
  std::set<std::string_view> alpha3;
  std::set<int> numeric;
  for (const Country& c : table) {
    SCOPED_TRACE(std::string(c.alpha2));
    EXPECT_EQ(c.numeric.size(), 3U);
    // The text keeps its leading zeros and the number does not: "004" must go with 4. `std::stoi`
    // reads base 10 by default, so "092" is 92 and not a malformed octal number.
    EXPECT_EQ(std::stoi(std::string(c.numeric)), c.code);
    EXPECT_EQ(c.alpha2.size(), 2U);
    EXPECT_EQ(c.alpha3.size(), 3U);
    EXPECT_TRUE(is_long_name(c.name)) << c.name;
    alpha2.insert(c.alpha2);
    alpha3.insert(c.alpha3);
    numeric.insert(c.code);
  }
  EXPECT_EQ(alpha2.size(), 250U);
  EXPECT_EQ(alpha3.size(), 250U);
  EXPECT_EQ(numeric.size(), 250U);
}

TEST(CountryTest, RowsThatDoNotFollowTheNamingRuleAndExamplesThatDo) {
  struct Case {
    std::string_view alpha2;
    std::string_view numeric;
    std::string_view alpha3;
    std::string_view name;
  };

  // Expected rows are spelled out in full rather than derived, so a change in how names are made
  // shows up here as a difference in text.
  constexpr Case kCases[] = {
      // Names fixed by hand.
      {"BO", "068", "BOL", "Bolivia"},
      {"BQ", "535", "BES", "Bonaire"},
      {"CC", "166", "CCK", "The Cocos Keeling Islands"},
      {"CD", "180", "COD", "The Democratic Republic Of The Congo"},
      {"CI", "384", "CIV", "Coted Ivoire"},
      {"FK", "238", "FLK", "The Falkland Islands Malvinas"},
      {"FM", "583", "FSM", "Federated States Of Micronesia"},
      {"GB", "826", "GBR", "The United Kingdom Of Great Britain And Northern Ireland"},
      {"GW", "624", "GNB", "Guinea Bissau"},
      {"HM", "334", "HMD", "Heard Island And Mc Donald Islands"},
      {"IR", "364", "IRN", "Islamic Republic Of Iran"},
      {"KP", "408", "PRK", "The Democratic Peoples Republic Of Korea"},
      {"KR", "410", "KOR", "The Republic Of Korea"},
      {"LA", "418", "LAO", "The Lao Peoples Democratic Republic"},
      {"MD", "498", "MDA", "The Republic Of Moldova"},
      {"MF", "663", "MAF", "French Part Saint Martin"},
      {"MK", "807", "MKD", "Republic Of North Macedonia"},
      {"NL", "528", "NLD", "The Netherlands"},
      {"PS", "275", "PSE", "State Of Palestine"},
      {"SH", "654", "SHN", "Ascension And Tristan Da Cunha Saint Helena"},
      {"SX", "534", "SXM", "Dutch Part Sint Maarten"},
      {"TL", "626", "TLS", "Timor Leste"},
      {"TR", "792", "TUR", "Turkey"},
      {"TW", "158", "TWN", "Taiwan Province Of China"},
      {"TZ", "834", "TZA", "United Republic Of Tanzania"},
      {"US", "840", "USA", "The United States Of America"},
      {"VA", "336", "VAT", "The Holy See"},
      {"VE", "862", "VEN", "Bolivarian Republic Of Venezuela"},
      {"VG", "092", "VGB", "British Virgin Islands"},
      {"VI", "850", "VIR", "US Virgin Islands"},
      {"VN", "704", "VNM", "Vietnam"},
      {"XK", "383", "XKX", "Kosovo"},
      // Names made by the rule: accents dropped, qualifiers moved in front.
      {"AF", "004", "AFG", "Afghanistan"},
      {"FR", "250", "FRA", "France"},
      {"DE", "276", "DEU", "Germany"},
      {"CZ", "203", "CZE", "Czechia"},
      {"SZ", "748", "SWZ", "Eswatini"},
      {"CV", "132", "CPV", "Cabo Verde"},
      {"MO", "446", "MAC", "Macao"},
      {"BS", "044", "BHS", "The Bahamas"},
      {"RU", "643", "RUS", "The Russian Federation"},
      {"AE", "784", "ARE", "The United Arab Emirates"},
      {"AX", "248", "ALA", "Aland Islands"},
      {"CW", "531", "CUW", "Curacao"},
      {"RE", "638", "REU", "Reunion"},
      {"BL", "652", "BLM", "Saint Barthelemy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.alpha2));
    const Country* country = find_country(c.alpha2);
    // Stops the test on a missing row, since the lines below dereference the pointer.
    ASSERT_NE(country, nullptr);
    EXPECT_EQ(country->alpha2, c.alpha2);
    EXPECT_EQ(country->numeric, c.numeric);
    EXPECT_EQ(country->alpha3, c.alpha3);
    EXPECT_EQ(country->name, c.name);
  }
}

TEST(CountryTest, LookupIgnoresCaseAndRejectsWhatIsNotAnAlpha2Code) {
  const Country* france = find_country("FR");
  ASSERT_NE(france, nullptr);
  for (const std::string_view code : {"fr", "Fr", "fR"}) {
    // Comparing pointers shows that every spelling reaches the same row, not just one with equal
    // contents.
    EXPECT_EQ(find_country(code), france) << code;
  }
  // Covers codes that are too short or too long, well-formed but without a row, or holding a
  // digit. "FRA" and "250" are real codes of France, but in the other two columns, which this
  // lookup does not search.
  for (const std::string_view code : {"", "F", "FRA", "ZZ", "zz", "F1", "250"}) {
    EXPECT_EQ(find_country(code), nullptr) << code;
  }
  // The first and last rows, where a search by halving goes wrong first.
  const auto table = countries();
  // Addresses are compared, so the result must point into the table that `countries()` exposes.
  EXPECT_EQ(find_country(table.front().alpha2), &table.front());
  EXPECT_EQ(find_country(table.back().alpha2), &table.back());
}

}  // namespace
}  // namespace plimo
