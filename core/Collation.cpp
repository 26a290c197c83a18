#include "Collation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "Errors.h"

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/usetiter.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace warolin {

namespace {

std::unique_ptr<icu::Collator> MakeCollator(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (!collator)
        throw std::runtime_error("Keine Sortierung für das Gebietsschema verfügbar");
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

std::string_view AsView(const std::vector<std::uint8_t>& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

} // namespace

// The collator's primary weights of every character below kLimit, ranked
// into one byte each, so that a key of most path names is a table look-up per
// character instead of a walk through the collator (several times faster,
// and the key is a third as long). A character is left out when its weight
// can depend on its neighbours: a combining mark, or a member of one of the
// locale's contractions or prefix rules. Any text with a character left out
// is keyed by the collator itself.
class ListCollator::PrimaryTable {
  public:
    static std::unique_ptr<PrimaryTable> Build(const icu::Collator& base);

    bool Append(std::string_view text, std::vector<std::uint8_t>& out) const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        const std::size_t start = out.size();
        // At most one character per byte, each with at most kMaxWeights ranks.
        out.resize(start + text.size() * kMaxWeights);
        std::uint8_t* next = out.data() + start;
        for (int32_t i = 0; i < length;) {
            UChar32 c = bytes[i];
            if (c < 0x80) {
                ++i;
            } else {
                U8_NEXT(bytes, i, length, c);
                if (c < 0 || c >= kLimit) {
                    out.resize(start);
                    return false;
                }
            }
            const Weights& w = chars_[static_cast<std::size_t>(c)];
            if (!w.usable) {
                out.resize(start);
                return false;
            }
            next = std::copy_n(w.ranks.begin(), w.count, next);
        }
        out.resize(static_cast<std::size_t>(next - out.data()));
        return true;
    }

    static constexpr std::size_t kMaxWeights = 6;

  private:
    static constexpr UChar32 kLimit = 0x250; // Latin-1, Latin Extended-A and -B
    struct Weights {
        bool usable = false;
        std::uint8_t count = 0;
        std::array<std::uint8_t, kMaxWeights> ranks{};
    };
    std::array<Weights, kLimit> chars_{};
};

// One function of four steps (each character's weights, the contractions
// that rule characters out, the ranks, the self-check): every step works on
// the tables the one before built, and apart they would only hand those on.
std::unique_ptr<ListCollator::PrimaryTable>
ListCollator::PrimaryTable::Build(const icu::Collator& base) {
    const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(&base);
    if (!rules)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // Shifted punctuation and numeric ordering make primary weights depend on
    // more than the character itself.
    if (rules->getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE ||
        rules->getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF || U_FAILURE(status))
        return nullptr;

    // The primary weights of each character alone. Old-style 32-bit collation
    // elements carry 16 bits of a primary weight; a longer weight goes on in
    // a continuation element, marked 0xC0 in its low byte.
    const auto isContinuation = [](int32_t ce) { return (ce & 0xC0) == 0xC0; };
    std::array<std::vector<std::uint32_t>, kLimit> primaries;
    std::array<bool, kLimit> usable{};
    std::unique_ptr<icu::CollationElementIterator> elements(
        rules->createCollationElementIterator(icu::UnicodeString()));
    if (!elements)
        return nullptr;
    for (UChar32 c = 0; c < kLimit; ++c) {
        const auto at = static_cast<std::size_t>(c);
        if (u_getCombiningClass(c) != 0)
            continue;
        elements->setText(icu::UnicodeString(c), status);
        std::vector<int32_t> ces;
        for (;;) {
            const int32_t ce = elements->next(status);
            if (U_FAILURE(status) || ce == icu::CollationElementIterator::NULLORDER)
                break;
            ces.push_back(ce);
        }
        if (U_FAILURE(status))
            return nullptr;
        usable[at] = true;
        for (std::size_t i = 0; i < ces.size(); ++i) {
            if (isContinuation(ces[i])) {
                usable[at] = false; // a continuation without its start: not a form we know
                break;
            }
            std::uint32_t primary = static_cast<std::uint32_t>(ces[i]) & 0xFFFF0000u;
            if (i + 1 < ces.size() && isContinuation(ces[i + 1]))
                primary |= static_cast<std::uint32_t>(ces[++i]) >> 16;
            if (primary != 0)
                primaries[at].push_back(primary);
        }
        usable[at] = usable[at] && primaries[at].size() <= kMaxWeights;
    }

    // A contraction (or a prefix rule) can only change weights where all of
    // its characters stand together; leaving out its last character keeps
    // every text that could hold it away from the table.
    icu::UnicodeSet contractions;
    ucol_getContractionsAndExpansions(rules->toUCollator(), contractions.toUSet(), nullptr, true,
                                      &status);
    if (U_FAILURE(status))
        return nullptr;
    for (bool changed = true; changed;) {
        changed = false;
        icu::UnicodeSetIterator it(contractions);
        while (it.next()) {
            if (!it.isString())
                continue;
            const icu::UnicodeString& text = it.getString();
            bool allUsable = true;
            UChar32 last = -1;
            for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
                last = text.char32At(i);
                allUsable = allUsable && last < kLimit && usable[static_cast<std::size_t>(last)];
            }
            if (allUsable && last >= 0) {
                usable[static_cast<std::size_t>(last)] = false;
                changed = true;
            }
        }
    }

    // Rank the weights; one byte each must do.
    std::vector<std::uint32_t> distinct;
    for (std::size_t at = 0; at < kLimit; ++at)
        if (usable[at])
            distinct.insert(distinct.end(), primaries[at].begin(), primaries[at].end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > 255)
        return nullptr;
    auto table = std::make_unique<PrimaryTable>();
    for (std::size_t at = 0; at < kLimit; ++at) {
        Weights& w = table->chars_[at];
        w.usable = usable[at];
        for (std::size_t k = 0; w.usable && k < primaries[at].size(); ++k) {
            const auto rank = std::lower_bound(distinct.begin(), distinct.end(), primaries[at][k]) -
                              distinct.begin();
            w.ranks[w.count++] = static_cast<std::uint8_t>(rank + 1);
        }
    }

    // Self-check against the collator at primary strength: the table must
    // order the single characters as the collator does, or it is not used.
    std::unique_ptr<icu::Collator> primary(base.clone());
    if (!primary)
        return nullptr;
    primary->setStrength(icu::Collator::PRIMARY);
    const auto keyOf = [&](UChar32 c) {
        const Weights& w = table->chars_[static_cast<std::size_t>(c)];
        return std::string(w.ranks.begin(), w.ranks.begin() + w.count);
    };
    std::vector<UChar32> sample;
    for (UChar32 c = 0x20; c < kLimit; ++c)
        if (table->chars_[static_cast<std::size_t>(c)].usable)
            sample.push_back(c);
    std::stable_sort(sample.begin(), sample.end(),
                     [&](UChar32 a, UChar32 b) { return keyOf(a) < keyOf(b); });
    for (std::size_t i = 1; i < sample.size(); ++i) {
        const int ours = keyOf(sample[i - 1]).compare(keyOf(sample[i]));
        const int theirs = primary->compare(icu::UnicodeString(sample[i - 1]),
                                            icu::UnicodeString(sample[i]), status);
        if (U_FAILURE(status) || (ours < 0) != (theirs < 0) || (ours == 0) != (theirs == 0))
            return nullptr;
    }
    return table;
}

ListCollator::ListCollator() : ListCollator(LocaleFromEnvironment()) {}

ListCollator::ListCollator(const std::string& locale)
    : locale_(locale), collator_(MakeCollator(locale)) {}

ListCollator::~ListCollator() = default;

std::string ListCollator::LocaleFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX")
            return "";
        return name;
    }
    return "";
}

void ListCollator::AppendSortKey(std::string_view text, std::vector<std::uint8_t>& out) const {
    // Converted into a buffer kept between calls: a reading computes many
    // thousands of keys, and a fresh UnicodeString would allocate for most.
    // Invalid UTF-8 becomes U+FFFD, as UnicodeString::fromUTF8 has it.
    thread_local std::vector<UChar> utf16;
    if (utf16.size() < text.size() + 1)
        utf16.resize(text.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        length = 0; // cannot happen: a UTF-8 text never needs more UTF-16 units than bytes
    const std::size_t start = out.size();
    std::size_t room = std::max<std::size_t>(text.size() * 3 + 16, 32);
    for (;;) {
        out.resize(start + room);
        const int32_t needed = collator_->getSortKey(utf16.data(), length, out.data() + start,
                                                     static_cast<int32_t>(room));
        if (needed <= static_cast<int32_t>(room)) {
            out.resize(start + static_cast<std::size_t>(needed) - 1); // drop the terminating zero
            return;
        }
        room = static_cast<std::size_t>(needed);
    }
}

std::vector<std::uint8_t> ListCollator::SortKey(std::string_view text) const {
    std::vector<std::uint8_t> key;
    AppendSortKey(text, key);
    return key;
}

const ListCollator::PrimaryTable* ListCollator::Primaries() const {
    std::call_once(primariesBuilt_, [this] { primaries_ = PrimaryTable::Build(*collator_); });
    return primaries_.get();
}

bool ListCollator::AppendPrimaryKey(std::string_view text, std::vector<std::uint8_t>& out) const {
    const PrimaryTable* table = Primaries();
    return table && table->Append(text, out);
}

int ListCollator::Compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                  status);
}

void SortKeys::Reserve(std::size_t count, std::size_t bytes) {
    offsets_.reserve(count + 1);
    bytes_.reserve(bytes);
}

void SortKeys::Clear() {
    bytes_.clear();
    offsets_.assign(1, 0);
    kind_ = Kind::Full;
}

void SortKeys::Append(const ListCollator& collator, std::string_view text) {
    collator.AppendSortKey(text, bytes_);
    offsets_.push_back(bytes_.size());
}

void SortKeys::AppendKey(std::string_view key) {
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    offsets_.push_back(bytes_.size());
}

namespace {

// Below this many items the table is not worth building.
constexpr std::size_t kPrimaryKeysFrom = 256;

} // namespace

std::vector<std::uint32_t> ListCollator::SortOrder(const std::vector<std::string_view>& items,
                                                   SortKeys* sortedKeys) const {
    std::size_t bytes = 0, longest = 0;
    for (auto item : items) {
        bytes += item.size();
        longest = std::max(longest, item.size());
    }
    SortKeys keys;
    // Primary keys when every item allows them; the few ties they leave
    // (texts equal but for case or accents) go to the collator.
    bool primary = items.size() >= kPrimaryKeysFrom && Primaries() != nullptr;
    if (primary) {
        // Room for keys a quarter longer than their texts (ß and the like give
        // two weights), and for the working room Append takes at the end.
        keys.Reserve(items.size(), bytes + bytes / 4 + longest * PrimaryTable::kMaxWeights);
        keys.SetKind(SortKeys::Kind::Primary);
        for (auto item : items) {
            if (!primaries_->Append(item, keys.bytes_)) {
                primary = false;
                break;
            }
            keys.offsets_.push_back(keys.bytes_.size());
        }
    }
    if (!primary) {
        keys.Clear();
        keys.Reserve(items.size(), bytes * 2);
        for (auto item : items)
            keys.Append(*this, item);
    }
    std::vector<std::uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = keys.At(a).compare(keys.At(b));
        if (c == 0 && primary)
            c = Compare(items[a], items[b]);
        return c != 0 ? c < 0 : items[a] < items[b];
    });
    if (sortedKeys) {
        sortedKeys->Clear();
        sortedKeys->Reserve(items.size(), keys.bytes_.size());
        sortedKeys->SetKind(keys.KeyKind());
        for (auto i : order)
            sortedKeys->AppendKey(keys.At(i));
    }
    return order;
}

namespace {

/// Compares a1 a2 with b1 b2 byte by byte, as the joined texts.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
                  std::string_view b2) {
    for (;;) {
        if (a1.empty()) {
            a1 = a2;
            a2 = {};
        }
        if (b1.empty()) {
            b1 = b2;
            b2 = {};
        }
        if (a1.empty() || b1.empty())
            return static_cast<int>(!a1.empty()) - static_cast<int>(!b1.empty());
        const std::size_t n = std::min(a1.size(), b1.size());
        if (const int c = std::memcmp(a1.data(), b1.data(), n))
            return c;
        a1.remove_prefix(n);
        b1.remove_prefix(n);
    }
}

} // namespace

std::vector<std::uint32_t>
ListCollator::SortOrder(const std::vector<std::string_view>& prefixes,
                        const std::vector<std::uint32_t>& prefixOf,
                        const std::function<std::string_view(std::uint32_t)>& nameOf,
                        const std::function<bool()>& stopped) const {
    const std::size_t count = prefixOf.size();
    // Asked once in so many steps: often enough to end within a few
    // milliseconds, seldom enough to cost nothing.
    std::uint32_t steps = 0;
    const auto step = [&] {
        if (stopped && ++steps % 4096 == 0 && stopped())
            throw ECancelled();
    };
    const auto joined = [&](std::uint32_t i) {
        std::string text(prefixes[prefixOf[i]]);
        text.append(nameOf(i));
        return text;
    };
    // Byte order of the joined texts decides between texts the collator
    // finds equal, so that the order is always the same.
    const auto byBytes = [&](std::uint32_t a, std::uint32_t b) {
        return CompareJoined(prefixes[prefixOf[a]], nameOf(a), prefixes[prefixOf[b]], nameOf(b)) <
               0;
    };
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);

    // Primary keys are made character by character, so the key of a joined
    // text is the prefix's key followed by the name's.
    SortKeys prefixKeys, nameKeys;
    bool primary = count >= kPrimaryKeysFrom && Primaries() != nullptr;
    if (primary) {
        for (auto prefix : prefixes) {
            if (!primaries_->Append(prefix, prefixKeys.bytes_)) {
                primary = false;
                break;
            }
            prefixKeys.offsets_.push_back(prefixKeys.bytes_.size());
        }
    }
    if (primary) {
        std::size_t bytes = 0;
        for (std::uint32_t i = 0; i < count; ++i)
            bytes += nameOf(i).size();
        nameKeys.Reserve(count, bytes + bytes / 4 + 255 * PrimaryTable::kMaxWeights);
        for (std::uint32_t i = 0; i < count && primary; ++i) {
            step();
            primary = primaries_->Append(nameOf(i), nameKeys.bytes_);
            nameKeys.offsets_.push_back(nameKeys.bytes_.size());
        }
    }
    if (primary) {
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            step();
            const std::uint32_t pa = prefixOf[a], pb = prefixOf[b];
            int c = pa == pb ? nameKeys.At(a).compare(nameKeys.At(b))
                             : CompareJoined(prefixKeys.At(pa), nameKeys.At(a), prefixKeys.At(pb),
                                             nameKeys.At(b));
            if (c == 0)
                c = Compare(joined(a), joined(b));
            return c != 0 ? c < 0 : byBytes(a, b);
        });
        return order;
    }
    nameKeys = SortKeys();
    SortKeys keys;
    for (std::uint32_t i = 0; i < count; ++i) {
        step();
        keys.Append(*this, joined(i));
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        step();
        const int c = keys.At(a).compare(keys.At(b));
        return c != 0 ? c < 0 : byBytes(a, b);
    });
    return order;
}

void SortedList::Build(const ListCollator& collator, std::vector<std::string>& items) {
    std::vector<std::string_view> views(items.begin(), items.end());
    const auto order = collator.SortOrder(views, &keys_);
    std::vector<std::string> sorted;
    sorted.reserve(items.size());
    for (auto i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
    items_ = &items;
}

std::pair<std::size_t, std::size_t> SortedList::EqualRange(const ListCollator& collator,
                                                           std::string_view key) const {
    // The first position in [from, to) for which `before` no longer holds.
    const auto bisect = [](std::size_t from, std::size_t to, const auto& before) {
        while (from < to) {
            const std::size_t mid = from + (to - from) / 2;
            if (before(mid))
                from = mid + 1;
            else
                to = mid;
        }
        return from;
    };
    const std::size_t count = keys_.Count();
    if (keys_.KeyKind() == SortKeys::Kind::Primary) {
        // Entries equal to `key` share its primary key, so that narrows the
        // range; within it the list stands in the collator's order. A key
        // that has no primary key is looked for in the whole list.
        const auto& items = *items_;
        std::size_t lo = 0, hi = count;
        std::vector<std::uint8_t> probe;
        if (collator.AppendPrimaryKey(key, probe)) {
            const std::string_view wanted = AsView(probe);
            lo = bisect(0, count, [&](std::size_t i) { return keys_.At(i) < wanted; });
            hi = bisect(lo, count, [&](std::size_t i) { return keys_.At(i) == wanted; });
        }
        const std::size_t first =
            bisect(lo, hi, [&](std::size_t i) { return collator.Compare(items[i], key) < 0; });
        const std::size_t last =
            bisect(first, hi, [&](std::size_t i) { return collator.Compare(items[i], key) == 0; });
        return {first, last};
    }
    const auto sortKey = collator.SortKey(key);
    const std::string_view wanted = AsView(sortKey);
    const std::size_t first = bisect(0, count, [&](std::size_t i) { return keys_.At(i) < wanted; });
    const std::size_t last =
        bisect(first, count, [&](std::size_t i) { return keys_.At(i) == wanted; });
    return {first, last};
}

} // namespace warolin
