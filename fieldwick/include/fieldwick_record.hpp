// fieldwick::record and fieldwick::owned_record: one CSV record's fields, a view that the next
// read of its reader replaces, and a copy that owns its bytes; both with checked, named and
// typed access to the fields.
//
//     for (const fieldwick::record &rec : in) {
//         total += rec.get<double>("price");          // parse_error naming line and field
//         if (auto n = rec.try_get<int>(3)) count += *n;  // empty: no field 3, or not an int
//     }
//
// Design note:
// 1. operator[](i) is unchecked, as std::vector's is; at(i), a name and get<T> check and throw.
// 2. Names are the fields read_header() read. A record and its reader share them; an
//    owned_record keeps them alive on its own.
// 3. get<T> converts the whole field with std::from_chars: no spaces, no leading '+', no locale;
//    a number out of T's range does not convert. std::string_view and std::string take the
//    bytes as they are.
// 4. field_access holds every accessor once, for both record types (CRTP): a record type gives
//    size(), its fields by index, names(), number(), line() and byte_offset().
#ifndef FIELDWICK_RECORD_HPP
#define FIELDWICK_RECORD_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_record.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "fieldwick_error.hpp"

namespace fieldwick {

namespace detail {

// The names of a header, one copy shared by its reader and by the records that outlive it.
struct header_names {
    std::string bytes;
    std::vector<std::size_t> ends{0};  // where each name ends, after a 0 for the first's start
    std::size_t size() const noexcept { return ends.size() - 1; }
    std::string_view operator[](std::size_t i) const noexcept {
        return std::string_view(bytes).substr(ends[i], ends[i + 1] - ends[i]);
    }
    // The first name equal to name, or -1.
    std::ptrdiff_t index_of(std::string_view name) const noexcept {
        for (std::size_t i = 0; i < size(); ++i)
            if ((*this)[i] == name) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
};
using shared_names = std::shared_ptr<const header_names>;

template <class T>
inline constexpr bool is_text =
    std::is_same<T, std::string_view>::value || std::is_same<T, std::string>::value;
// The integer types get<T> converts: not bool, nor the character types, which are not numbers.
template <class T>
inline constexpr bool is_number = (std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                   !std::is_same<T, char>::value &&
                                   !std::is_same<T, wchar_t>::value &&
                                   !std::is_same<T, char16_t>::value &&
                                   !std::is_same<T, char32_t>::value) ||
                                  std::is_same<T, float>::value || std::is_same<T, double>::value;

// The field as a T, or nothing when it does not convert whole.
template <class T>
std::optional<T> convert(std::string_view field) {
    static_assert(is_text<T> || is_number<T>,
                  "get<T> converts to an integer type, float, double, std::string_view or "
                  "std::string");
    if constexpr (is_text<T>) {
        return T(field);
    } else {
        T value{};
        const char *const end = field.data() + field.size();
        const std::from_chars_result r = std::from_chars(field.data(), end, value);
        if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
        return value;
    }
}

// The fields of a record type, in order.
template <class Rec>
class field_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    field_iterator() noexcept = default;
    field_iterator(const Rec *rec, std::size_t i) noexcept : rec_(rec), i_(i) {}
    std::string_view operator*() const noexcept { return (*rec_)[i_]; }
    field_iterator &operator++() noexcept {
        ++i_;
        return *this;
    }
    field_iterator operator++(int) noexcept {
        field_iterator was = *this;
        ++i_;
        return was;
    }
    bool operator==(const field_iterator &o) const noexcept { return i_ == o.i_; }
    bool operator!=(const field_iterator &o) const noexcept { return i_ != o.i_; }

private:
    const Rec *rec_ = nullptr;
    std::size_t i_ = 0;
};

// The checked, named and typed accessors of both record types (design note 4).
template <class Rec>
class field_access {
public:
    using iterator = field_iterator<Rec>;
    iterator begin() const noexcept { return iterator(self(), 0); }
    iterator end() const noexcept { return iterator(self(), self()->size()); }

    // Field i; std::out_of_range past the last.
    std::string_view at(std::size_t i) const {
        if (i >= self()->size())
            throw std::out_of_range("fieldwick: record " + std::to_string(self()->number()) +
                                    " has " + std::to_string(self()->size()) +
                                    " fields, no field " + std::to_string(i));
        return (*self())[i];
    }
    // The field under the header name; std::out_of_range for a name the header does not hold
    // or a record too short for it.
    std::string_view operator[](std::string_view name) const { return at(index_of(name)); }

    // Field i, or the field under name, as a T (design note 3): std::out_of_range as at(), and
    // parse_error of kind conversion for a field that does not convert.
    template <class T>
    T get(std::size_t i) const {
        std::optional<T> v = convert<T>(at(i));
        if (!v) throw parse_error(conversion_error(i));
        return std::move(*v);
    }
    template <class T>
    T get(std::string_view name) const {
        return get<T>(index_of(name));
    }
    // As get, empty where get throws.
    template <class T>
    std::optional<T> try_get(std::size_t i) const {
        if (i >= self()->size()) return std::nullopt;
        return convert<T>((*self())[i]);
    }
    template <class T>
    std::optional<T> try_get(std::string_view name) const {
        const header_names *names = self()->names();
        const std::ptrdiff_t i = names ? names->index_of(name) : -1;
        if (i < 0) return std::nullopt;
        return try_get<T>(static_cast<std::size_t>(i));
    }

private:
    const Rec *self() const noexcept { return static_cast<const Rec *>(this); }
    std::size_t index_of(std::string_view name) const {
        const header_names *names = self()->names();
        const std::ptrdiff_t i = names ? names->index_of(name) : -1;
        if (i < 0)
            throw std::out_of_range("fieldwick: no field named \"" + std::string(name) + "\"");
        return static_cast<std::size_t>(i);
    }
    fieldwick::error conversion_error(std::size_t i) const noexcept {
        fieldwick::error e;
        e.kind = error_kind::conversion;
        e.byte = self()->byte_offset();
        e.line = self()->line();
        e.record = self()->number();
        e.field = i;
        return e;
    }
};

}  // namespace detail

class reader;

// One record: a view of fields that stays valid until the next read from its reader.
class record : public detail::field_access<record> {
public:
    record() noexcept = default;

    // The number of fields: 0 only for an empty line read under CSV_OPT_ALL_NEWLINES.
    std::size_t size() const noexcept { return count_; }
    // Field i, for i below size(), unchecked (at(i) checks); its bytes may hold any value, NUL
    // included.
    std::string_view operator[](std::size_t i) const noexcept {
        return std::string_view(bytes_ + ends_[i], ends_[i + 1] - ends_[i]);
    }
    using field_access<record>::operator[];

    // The byte that ended the record (0 to 255), or -1 when the input ended it.
    int terminator() const noexcept { return terminator_; }
    // The offset in the whole input of the byte after the terminator that ended the record or
    // empty line before this one, 0 for the first: spaces before the first field count as the
    // record's, the LF of a CR LF line end before it does not.
    std::uint64_t byte_offset() const noexcept { return offset_; }
    // How many records the reader gave before this one: 0 for the first (a header included).
    std::uint64_t number() const noexcept { return number_; }
    // 1 plus the LF bytes before byte_offset(), those inside quoted fields included.
    std::uint64_t line() const noexcept { return line_; }

    // The header names that named access looks up; null before read_header().
    const detail::header_names *names() const noexcept { return names_ ? names_->get() : nullptr; }

private:
    friend class reader;
    friend class owned_record;
    const char *bytes_ = nullptr;  // the arena the field bytes lie in
    // Arena offsets: the first field's start, then the end of each field, which is where the
    // next one starts.
    const std::size_t *ends_ = nullptr;
    std::size_t count_ = 0;
    int terminator_ = -1;
    std::uint64_t offset_ = 0, number_ = 0, line_ = 1;
    const detail::shared_names *names_ = nullptr;  // the reader's
};

// A record that owns its bytes, and its header's names: it stays valid after later reads and
// after its reader is gone.
class owned_record : public detail::field_access<owned_record> {
public:
    owned_record() = default;
    explicit owned_record(const record &rec)
        : terminator_(rec.terminator_),
          offset_(rec.offset_),
          number_(rec.number_),
          line_(rec.line_),
          names_(rec.names_ ? *rec.names_ : nullptr) {
        const std::size_t first = rec.count_ ? rec.ends_[0] : 0;
        const std::size_t last = rec.count_ ? rec.ends_[rec.count_] : 0;
        bytes_.assign(rec.bytes_ + first, last - first);
        ends_.resize(rec.count_ + 1);
        for (std::size_t i = 0; i <= rec.count_; ++i)
            ends_[i] = rec.count_ ? rec.ends_[i] - first : 0;
    }

    std::size_t size() const noexcept { return ends_.empty() ? 0 : ends_.size() - 1; }
    std::string_view operator[](std::size_t i) const noexcept {
        return std::string_view(bytes_).substr(ends_[i], ends_[i + 1] - ends_[i]);
    }
    using field_access<owned_record>::operator[];

    int terminator() const noexcept { return terminator_; }
    std::uint64_t byte_offset() const noexcept { return offset_; }
    std::uint64_t number() const noexcept { return number_; }
    std::uint64_t line() const noexcept { return line_; }
    const detail::header_names *names() const noexcept { return names_.get(); }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
    int terminator_ = -1;
    std::uint64_t offset_ = 0, number_ = 0, line_ = 1;
    detail::shared_names names_;
};

}  // namespace fieldwick

#endif  // C++17
#endif
