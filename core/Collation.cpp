#include "Collation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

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

ListCollator::ListCollator() : ListCollator(LocaleFromEnvironment()) {}

ListCollator::ListCollator(const std::string& locale) : collator_(MakeCollator(locale)) {}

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

int ListCollator::Compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                  status);
}

void SortKeys::Clear() {
    bytes_.clear();
    offsets_.assign(1, 0);
}

void SortKeys::Append(const ListCollator& collator, std::string_view text) {
    collator.AppendSortKey(text, bytes_);
    offsets_.push_back(bytes_.size());
}

void SortKeys::AppendKey(std::string_view key) {
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    offsets_.push_back(bytes_.size());
}

std::vector<std::uint32_t> ListCollator::SortOrder(const std::vector<std::string_view>& items,
                                                   SortKeys* sortedKeys) const {
    SortKeys keys;
    for (auto item : items)
        keys.Append(*this, item);
    std::vector<std::uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = keys.At(a).compare(keys.At(b));
        return c != 0 ? c < 0 : items[a] < items[b];
    });
    if (sortedKeys) {
        sortedKeys->Clear();
        for (auto i : order)
            sortedKeys->AppendKey(keys.At(i));
    }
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
}

std::pair<std::size_t, std::size_t> SortedList::EqualRange(const ListCollator& collator,
                                                           std::string_view key) const {
    const auto sortKey = collator.SortKey(key);
    const std::string_view wanted = AsView(sortKey);
    const std::size_t count = keys_.Count();
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (keys_.At(mid) < wanted)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t end = lo;
    while (end < count && keys_.At(end) == wanted)
        ++end;
    return {lo, end};
}

} // namespace warolin
