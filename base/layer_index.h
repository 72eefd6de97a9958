/*
 * Gives layer positions a type of their own, so that a plain integer does not turn into a layer
 * index unnoticed. `LayerIndex` wraps a zero-based position, `LayerIndices` walks a range of them
 * without storing any, and `LayerValues` owns a vector that is read and written through them. An
 * index carries no link to a list and may lie outside it, so the bounds are checked when it is
 * used: `get` and `get_mut` answer with null, the subscript throws std::out_of_range.
 */
#pragma once
// The typed position of one deck layer and a list holding one value per layer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::base {

class LayerIndex {
  public:
    constexpr LayerIndex() = default;
    constexpr explicit LayerIndex(size_t position) : pos_(position) {}

    constexpr size_t get() const { return pos_; }
    // The operator's number, counted from 1.
    constexpr size_t display_number() const {
        // The largest position stays as it is, because adding 1 would wrap to 0.
        return pos_ == std::numeric_limits<size_t>::max() ? pos_ : pos_ + 1;
    }
    constexpr bool is_within(size_t len) const { return pos_ < len; }
    // Position 5 in a list of 3 gives 2. An empty list gives 0, which is still outside it, so
    // callers must handle that length themselves.
    constexpr LayerIndex clamp_within(size_t len) const {
        if (pos_ < len) return *this;
        return LayerIndex(len == 0 ? 0 : len - 1);
    }
    // The shortest list that contains this position: position 4 needs 5 elements.
    constexpr size_t required_len() const { return display_number(); }

    constexpr auto operator<=>(const LayerIndex&) const = default;
    constexpr bool operator==(const LayerIndex&) const = default;

    std::string debug() const { return "LayerIndex(" + std::to_string(pos_) + ")"; }

  private:
    size_t pos_ = 0;
};

inline std::ostream& operator<<(std::ostream& os, LayerIndex i) {
    return os << i.debug();
}

// Positions start .. end-1, from either end.
class LayerIndices {
  public:
    // Elements are made on dereference and returned by value, so there is nothing to point to:
    // `pointer` is void and `reference` is the plain type.
    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LayerIndex;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = LayerIndex;
        constexpr iterator() = default;
        constexpr explicit iterator(size_t p) : p_(p) {}
        constexpr LayerIndex operator*() const { return LayerIndex(p_); }
        constexpr iterator& operator++() {
            ++p_;
            return *this;
        }
        constexpr iterator operator++(int) {
            auto t = *this;
            ++p_;
            return t;
        }
        constexpr iterator& operator--() {
            --p_;
            return *this;
        }
        constexpr iterator operator--(int) {
            auto t = *this;
            --p_;
            return t;
        }
        constexpr iterator& operator+=(difference_type d) {
            // A negative d converts to a large unsigned number and the sum wraps back: 5 plus -2
            // gives 3.
            p_ += d;
            return *this;
        }
        constexpr iterator& operator-=(difference_type d) {
            p_ -= d;
            return *this;
        }
        constexpr iterator operator+(difference_type d) const { return iterator(p_ + d); }
        friend constexpr iterator operator+(difference_type d, iterator i) { return i + d; }
        constexpr iterator operator-(difference_type d) const { return iterator(p_ - d); }
        constexpr difference_type operator-(iterator o) const {
            // Converted before subtracting, so that a backward distance comes out negative.
            return static_cast<difference_type>(p_) - static_cast<difference_type>(o.p_);
        }
        constexpr LayerIndex operator[](difference_type d) const { return LayerIndex(p_ + d); }
        constexpr auto operator<=>(const iterator&) const = default;
        constexpr bool operator==(const iterator&) const = default;

      private:
        size_t p_ = 0;
    };
    using reverse_iterator = std::reverse_iterator<iterator>;

    constexpr explicit LayerIndices(size_t end) : end_(end) {}
    constexpr iterator begin() const { return iterator(0); }
    constexpr iterator end() const { return iterator(end_); }
    // A reverse iterator reads the position before the one it holds, so a length of 3 yields 2, 1,
    // 0.
    constexpr reverse_iterator rbegin() const { return reverse_iterator(end()); }
    constexpr reverse_iterator rend() const { return reverse_iterator(begin()); }
    constexpr size_t size() const { return end_; }
    constexpr bool empty() const { return end_ == 0; }

  private:
    size_t end_;
};

template <class T>
class LayerValues {
  public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    LayerValues() = default;
    explicit LayerValues(std::vector<T> values) : values_(std::move(values)) {}
    LayerValues(std::initializer_list<T> values) : values_(values) {}
    template <class It>
    LayerValues(It first, It last) : values_(first, last) {}

    // Calls f once per position in ascending order, so f may carry state from one layer to the
    // next.
    template <class F>
    static LayerValues from_fn(size_t n, F&& f) {
        LayerValues out;
        out.values_.reserve(n);
        for (size_t i = 0; i < n; ++i) out.values_.push_back(f(LayerIndex(i)));
        return out;
    }

    size_t len() const { return values_.size(); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }

    // The pointer leads into the vector: a later push or growing resize may move the elements and
    // leave it dangling.
    const T* get(LayerIndex i) const { return i.is_within(len()) ? &values_[i.get()] : nullptr; }
    T* get_mut(LayerIndex i) { return i.is_within(len()) ? &values_[i.get()] : nullptr; }

    // Positions outside the list are a programming error; callers with outside
    // positions use get/get_mut or clamp first.
    const T& operator[](LayerIndex i) const { return values_.at(i.get()); }
    T& operator[](LayerIndex i) { return values_.at(i.get()); }

    // Takes the length once; a later change of the list does not reach the range.
    LayerIndices indices() const { return LayerIndices(len()); }

    iterator begin() { return values_.begin(); }
    iterator end() { return values_.end(); }
    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }

    // (index, element) pairs in ascending order.
    template <class F>
    void for_each_enumerated(F&& f) const {
        for (size_t i = 0; i < values_.size(); ++i) f(LayerIndex(i), values_[i]);
    }
    template <class F>
    void for_each_enumerated_mut(F&& f) {
        for (size_t i = 0; i < values_.size(); ++i) f(LayerIndex(i), values_[i]);
    }
    std::vector<std::pair<LayerIndex, const T*>> iter_enumerated() const {
        std::vector<std::pair<LayerIndex, const T*>> out;
        out.reserve(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) out.emplace_back(LayerIndex(i), &values_[i]);
        return out;
    }

    // Shrinking erases the tail and never calls `make`; growing calls it once per added position,
    // in order. Erasing, unlike vector::resize, does not require that T can be
    // default-constructed.
    template <class F>
    void resize_with(size_t n, F&& make) {
        if (n <= values_.size()) {
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(n), values_.end());
            return;
        }
        values_.reserve(n);
        while (values_.size() < n) values_.push_back(make());
    }
    void resize(size_t n, const T& value) {
        resize_with(n, [&] { return value; });
    }
    void truncate(size_t n) {
        if (n < values_.size())
            values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(n), values_.end());
    }
    // Splitting a, b, c at 1 keeps a and returns b, c. A position at or past the end returns an
    // empty list and leaves this one as it was.
    LayerValues split_off(size_t at) {
        LayerValues tail;
        if (at >= values_.size()) return tail;
        tail.values_.assign(
            std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(at)),
            std::make_move_iterator(values_.end()));
        // Moving out leaves the old elements in place in a moved-from state, so they must still be
        // erased.
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at), values_.end());
        return tail;
    }
    void push(T v) { values_.push_back(std::move(v)); }

    const std::vector<T>& as_vector() const { return values_; }
    std::vector<T>& as_vector_mut() { return values_; }

    bool operator==(const LayerValues&) const = default;

  private:
    std::vector<T> values_;
};

}  // namespace vantrel::base

template <>
struct std::hash<vantrel::base::LayerIndex> {
    // Equal indices hash alike, since equality also compares the position alone. This lets a
    // `LayerIndex` be a key in the unordered containers.
    size_t operator()(vantrel::base::LayerIndex i) const noexcept {
        return std::hash<size_t>{}(i.get());
    }
};
