// The list comparison: locale-aware, case ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace warolin {

/// Compares paths in the user's default locale (LC_ALL, LC_COLLATE or LANG,
/// in that order) at secondary strength, so that case is ignored but accents
/// are not. Sorting breaks ties by byte order so that it is deterministic.
class ListCollator {
  public:
    /// The collator for the user's locale; falls back to the root locale.
    ListCollator();
    /// The collator for a named ICU locale such as "de_DE".
    explicit ListCollator(const std::string& locale);
    ~ListCollator();
    ListCollator(const ListCollator&) = delete;
    ListCollator& operator=(const ListCollator&) = delete;

    /// The locale it was made for, as named ("" for the root locale).
    const std::string& Locale() const { return locale_; }

    /// Appends the sort key of `text` (without its terminating zero) to `out`.
    void AppendSortKey(std::string_view text, std::vector<std::uint8_t>& out) const;

    /// The sort key of `text` alone.
    std::vector<std::uint8_t> SortKey(std::string_view text) const;

    /// <0, 0 or >0: `a` before, equal to or after `b`, ignoring case.
    int Compare(std::string_view a, std::string_view b) const;

    /// The order in which `items` sort: a permutation of their positions.
    /// When `sortedKeys` is given it receives the keys in that order: full
    /// sort keys, or primary keys when every item allowed them.
    std::vector<std::uint32_t> SortOrder(const std::vector<std::string_view>& items,
                                         class SortKeys* sortedKeys = nullptr) const;

    /// The order in which texts made of a prefix and a name sort, as the
    /// joined texts would: item i is prefixes[prefixOf[i]] followed by
    /// nameOf(i). The keys of a prefix are made once, however many items
    /// share it. `stopped`, when given, is asked now and then; once it gives
    /// true the sort ends with ECancelled.
    std::vector<std::uint32_t>
    SortOrder(const std::vector<std::string_view>& prefixes,
              const std::vector<std::uint32_t>& prefixOf,
              const std::function<std::string_view(std::uint32_t)>& nameOf,
              const std::function<bool()>& stopped = {}) const;

    /// Appends a primary key of `text`: bytes that compare as the text's
    /// primary collation weights do (letters, digits and punctuation, without
    /// case or accents), computed from a table instead of by the collator.
    /// Texts with equal primary keys still need Compare to be told apart.
    /// Gives false, and appends nothing, when the text holds a character the
    /// table cannot answer for (outside Latin, a combining mark, part of a
    /// contraction of the locale, invalid UTF-8) or when the collator's
    /// settings rule the table out.
    bool AppendPrimaryKey(std::string_view text, std::vector<std::uint8_t>& out) const;

    /// The locale name taken from the environment ("" for the root locale).
    static std::string LocaleFromEnvironment();

  private:
    class PrimaryTable;
    /// The table behind AppendPrimaryKey, built on first use; null when the
    /// collator's settings rule it out.
    const PrimaryTable* Primaries() const;

    std::string locale_;
    std::unique_ptr<icu::Collator> collator_;
    mutable std::once_flag primariesBuilt_;
    mutable std::unique_ptr<PrimaryTable> primaries_;
};

/// Sort keys of many strings in one buffer.
class SortKeys {
  public:
    /// Primary keys order by primary weights only; ties need Compare.
    enum class Kind { Full, Primary };

    Kind KeyKind() const { return kind_; }
    void SetKind(Kind kind) { kind_ = kind; }
    void Reserve(std::size_t count, std::size_t bytes);
    void Clear();
    void Append(const ListCollator& collator, std::string_view text);
    void AppendKey(std::string_view key);
    std::size_t Count() const { return offsets_.size() - 1; }
    std::string_view At(std::size_t i) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + offsets_[i],
                offsets_[i + 1] - offsets_[i]};
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> offsets_{0};
    Kind kind_ = Kind::Full;

    friend class ListCollator;
};

/// A list of strings sorted by the list comparison, with its sort keys held
/// in one buffer, searched by bisection.
class SortedList {
  public:
    /// Sorts `items` in place and remembers their sort keys. The searches
    /// read `items` too, so it must stay as it is while the list is searched.
    void Build(const ListCollator& collator, std::vector<std::string>& items);
    /// Positions [first, last) of the entries equal to `key` under the collator.
    std::pair<std::size_t, std::size_t> EqualRange(const ListCollator& collator,
                                                   std::string_view key) const;

  private:
    SortKeys keys_;
    const std::vector<std::string>* items_ = nullptr;
};

} // namespace warolin
