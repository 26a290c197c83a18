// The primary keys that sort long lists must give exactly the collator's
// order, in every locale, and fall back to the collator wherever they cannot.
#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Collation.h"
#include "Errors.h"

namespace warolin {
namespace {

// Pieces of names: the characters that tailorings treat specially (Danish
// "aa", Czech "ch", Spanish "ll", Catalan "l·", Turkish dotless i), letters
// with accents and ligatures, punctuation, a control character, a combining
// mark, letters outside Latin and a byte that is no UTF-8.
const std::vector<std::string> kPieces = {
    "a",  "A",        "b",  "B", "c",    "C",    "h",    "H",      "l",     "L",  "o",  "s",
    "z",  "0",        "1",  "9", " ",    ".",    "-",    "_",      "/",     "·",  "ä",  "Ä",
    "ö",  "Ö",        "ü",  "ß", "é",    "è",    "ê",    "ı",      "İ",     "i",  "I",  "ł",
    "ø",  "æ",        "Å",  "å", "ŉ",    "ǅ",    "ch",   "ll",     "aa",    "Ch", "dž", "\x01",
    "\t", "\xCC\x88", "中", "Ω", "\xFF", "Foto", "FOTO", "Müller", "Muller"};

// The pieces that `collator` can key from its table alone.
std::vector<std::string> TablePieces(const ListCollator& collator) {
    std::vector<std::string> pieces;
    for (const auto& piece : kPieces) {
        std::vector<std::uint8_t> key;
        if (collator.AppendPrimaryKey(piece, key))
            pieces.push_back(piece);
    }
    // Without a table every piece goes to the collator anyway.
    return pieces.empty() ? kPieces : pieces;
}

std::vector<std::string> RandomNames(std::size_t count, unsigned seed,
                                     const std::vector<std::string>& pieces) {
    std::mt19937 random(seed);
    std::vector<std::string> names;
    while (names.size() < count) {
        std::string name;
        const int length = static_cast<int>(random() % 7);
        for (int i = 0; i < length; ++i)
            name += pieces[random() % pieces.size()];
        names.push_back(name);
        // The same name in another case, to give the ties a workout.
        if (!name.empty() && random() % 4 == 0) {
            std::string other = name;
            for (char& ch : other)
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 'a' + 'A');
            names.push_back(other);
        }
    }
    return names;
}

// The order the collator itself gives, ties broken by bytes.
std::vector<std::string_view> ReferenceOrder(const ListCollator& collator,
                                             std::vector<std::string_view> items) {
    std::stable_sort(items.begin(), items.end(), [&](std::string_view a, std::string_view b) {
        const int c = collator.Compare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return items;
}

std::vector<std::string_view> Sorted(const ListCollator& collator,
                                     const std::vector<std::string_view>& items) {
    std::vector<std::string_view> out;
    for (auto i : collator.SortOrder(items))
        out.push_back(items[i]);
    return out;
}

struct LocaleRow {
    const char* name;
    const char* locale;
};

class PrimaryKeyOrder : public ::testing::TestWithParam<LocaleRow> {};

TEST_P(PrimaryKeyOrder, LongListsSortExactlyAsTheCollatorSorts) {
    const ListCollator collator(GetParam().locale);
    const auto tablePieces = TablePieces(collator);
    for (bool tableOnly : {true, false}) {
        const auto names = RandomNames(3000, 17, tableOnly ? tablePieces : kPieces);
        const std::vector<std::string_view> items(names.begin(), names.end());
        SortKeys keys;
        collator.SortOrder(items, &keys);
        std::vector<std::uint8_t> probe;
        if (tableOnly && collator.AppendPrimaryKey("a", probe)) {
            EXPECT_EQ(keys.KeyKind(), SortKeys::Kind::Primary);
        }
        EXPECT_EQ(Sorted(collator, items), ReferenceOrder(collator, items))
            << (tableOnly ? "table characters only" : "with characters the table leaves out");
    }
}

// Entries are sorted as directory part and name, each keyed once; the order
// must be the one of the whole texts, also where a separator sorts after a
// character that follows a shorter directory's name ("a b/c" before "a/b").
TEST_P(PrimaryKeyOrder, EntriesSortAsTheirWholeTexts) {
    const ListCollator collator(GetParam().locale);
    const auto tablePieces = TablePieces(collator);
    for (bool tableOnly : {true, false}) {
        const auto& pieces = tableOnly ? tablePieces : kPieces;
        std::vector<std::string> prefixNames = RandomNames(60, 5, pieces);
        prefixNames.insert(prefixNames.end(), {"a", "a b", "a-b", "ab", "A", "a/b", "a/b/c"});
        std::vector<std::string> prefixes{""};
        for (const auto& name : prefixNames)
            prefixes.push_back(name + "/");
        const std::vector<std::string_view> prefixViews(prefixes.begin(), prefixes.end());
        const auto names = RandomNames(3000, 29, pieces);
        std::mt19937 random(31);
        std::vector<std::uint32_t> prefixOf(names.size());
        std::vector<std::string> joined(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            prefixOf[i] = static_cast<std::uint32_t>(random() % prefixes.size());
            joined[i] = prefixes[prefixOf[i]] + names[i];
        }
        const auto order = collator.SortOrder(
            prefixViews, prefixOf, [&](std::uint32_t i) -> std::string_view { return names[i]; });
        std::vector<std::string_view> got;
        for (auto i : order)
            got.push_back(joined[i]);
        EXPECT_EQ(got, ReferenceOrder(collator, {joined.begin(), joined.end()}))
            << (tableOnly ? "table characters only" : "with characters the table leaves out");

        // A sort that may be stopped gives the same order while nobody stops
        // it, and ends soon once somebody does.
        int asked = 0;
        const auto nameOf = [&](std::uint32_t i) -> std::string_view { return names[i]; };
        EXPECT_EQ(collator.SortOrder(prefixViews, prefixOf, nameOf, [&] { return ++asked > 1000; }),
                  order);
        asked = 0;
        EXPECT_THROW(collator.SortOrder(prefixViews, prefixOf, nameOf, [&] { return ++asked > 2; }),
                     ECancelled);
        EXPECT_EQ(asked, 3);
    }
}

TEST_P(PrimaryKeyOrder, EqualRangeFindsWhatTheCollatorCallsEqual) {
    const ListCollator collator(GetParam().locale);
    auto names = RandomNames(2000, 23, TablePieces(collator));
    std::vector<std::string> items = names;
    SortedList list;
    list.Build(collator, items);
    // Probes: names of the list in another case, names not in it, and names
    // with characters outside the table.
    std::vector<std::string> probes = {"foto", "MÜLLER", "muller", "zzz", "",   "a\xCC\x88",
                                       "Ä",    "中",     "aa",     "ch",  "L·l"};
    for (std::size_t i = 0; i < names.size(); i += 97)
        probes.push_back(names[i]);
    for (const auto& probe : probes) {
        const auto [first, last] = list.EqualRange(collator, probe);
        std::size_t expectedFirst = items.size(), expectedCount = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (collator.Compare(items[i], probe) == 0) {
                expectedFirst = std::min(expectedFirst, i);
                ++expectedCount;
            }
        }
        EXPECT_EQ(last - first, expectedCount) << "probe \"" << probe << '"';
        if (expectedCount > 0) {
            EXPECT_EQ(first, expectedFirst) << "probe \"" << probe << '"';
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, PrimaryKeyOrder,
    ::testing::Values(LocaleRow{"root", ""}, LocaleRow{"german", "de_DE"},
                      LocaleRow{"german_phonebook", "de@collation=phonebook"},
                      LocaleRow{"swedish", "sv_SE"}, LocaleRow{"danish_aa", "da_DK"},
                      LocaleRow{"czech_ch", "cs_CZ"}, LocaleRow{"hungarian", "hu_HU"},
                      LocaleRow{"turkish_dotless_i", "tr_TR"},
                      LocaleRow{"french_canadian_backwards_accents", "fr_CA"},
                      LocaleRow{"spanish_traditional_ll", "es@collation=traditional"},
                      LocaleRow{"catalan_middle_dot", "ca"}, LocaleRow{"croatian", "hr_HR"},
                      LocaleRow{"welsh", "cy"}, LocaleRow{"japanese", "ja_JP"},
                      LocaleRow{"shifted_punctuation", "en@colAlternate=shifted"},
                      LocaleRow{"numeric", "en@colNumeric=yes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrimaryKeyTest, LongPlainListsTakeTheTable) {
    // Otherwise the order tests above would only prove the collator right.
    for (const char* locale : {"", "de_DE", "sv_SE", "tr_TR", "fr_CA"}) {
        const ListCollator collator(locale);
        const auto pieces = TablePieces(collator);
        // Most of Latin is in the table: only the tailored or combining pieces are not.
        EXPECT_GE(pieces.size(), kPieces.size() - 10) << locale;
        const auto names = RandomNames(3000, 5, pieces);
        const std::vector<std::string_view> items(names.begin(), names.end());
        SortKeys keys;
        collator.SortOrder(items, &keys);
        EXPECT_EQ(keys.KeyKind(), SortKeys::Kind::Primary) << locale;
        EXPECT_EQ(keys.Count(), items.size());
    }
    // One name the table cannot answer for sends the whole list to the collator.
    const auto names = RandomNames(3000, 5, TablePieces(ListCollator("de_DE")));
    std::vector<std::string_view> mixed(names.begin(), names.end());
    mixed.push_back("a\xCC\x88");
    SortKeys keys;
    ListCollator("de_DE").SortOrder(mixed, &keys);
    EXPECT_EQ(keys.KeyKind(), SortKeys::Kind::Full);
}

TEST(PrimaryKeyTest, LeavesOutWhatItCannotAnswerFor) {
    const ListCollator german("de_DE");
    std::vector<std::uint8_t> key;
    EXPECT_TRUE(german.AppendPrimaryKey("Brief an Müller 1.doc", key));
    EXPECT_FALSE(key.empty());
    for (const char* text : {"a\xCC\x88", "中文", "Ω", "bad\xFF"}) {
        std::vector<std::uint8_t> other = {42};
        EXPECT_FALSE(german.AppendPrimaryKey(text, other)) << text;
        EXPECT_EQ(other, std::vector<std::uint8_t>{42}) << "nothing appended for " << text;
    }
    // In Danish "aa" is one letter after z, so a lone "a" may not be keyed alone.
    const ListCollator danish("da_DK");
    EXPECT_FALSE(danish.AppendPrimaryKey("Haar", key));
    // Shifted punctuation rules the table out altogether.
    const ListCollator shifted("en@colAlternate=shifted");
    EXPECT_FALSE(shifted.AppendPrimaryKey("abc", key));
}

TEST(PrimaryKeyTest, KeysIgnoreCaseAndAccentsButNotLetters) {
    const ListCollator german("de_DE");
    const auto keyOf = [&](const char* text) {
        std::vector<std::uint8_t> key;
        EXPECT_TRUE(german.AppendPrimaryKey(text, key)) << text;
        return key;
    };
    EXPECT_EQ(keyOf("Foto"), keyOf("FOTO"));
    EXPECT_EQ(keyOf("Müller"), keyOf("Muller"));
    EXPECT_LT(keyOf("a.txt"), keyOf("B.txt"));
    EXPECT_LT(keyOf("B.txt"), keyOf("c.txt"));
    EXPECT_LT(keyOf("Straße"), keyOf("Strasse1"));
    EXPECT_LT(keyOf("a b"), keyOf("a/b")); // blank before slash, as the collator has it
    EXPECT_LT(keyOf("9"), keyOf("a"));
}

} // namespace
} // namespace warolin
