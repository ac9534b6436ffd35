#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace quorvel {

// A list that is read and never changed once made, whose copies share its
// elements. The Access Center's journals hold a hundred thousand events:
// the loader's caches, a snapshot, the screen's state and the process's
// last snapshot each keep the same list instead of a copy of it, and two
// lists compare equal at once when they are the same one.
template <class Item>
class SharedList {
public:
    using value_type = Item;
    using const_iterator = typename std::vector<Item>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    SharedList() : items_(std::make_shared<const std::vector<Item>>()) {}
    // Implicit, so that a list made as a vector is handed on as one.
    SharedList(std::vector<Item> items) // NOLINT(google-explicit-constructor)
        : items_(std::make_shared<const std::vector<Item>>(std::move(items))) {}
    SharedList(std::initializer_list<Item> items) : SharedList(std::vector<Item>(items)) {}

    // NOLINTNEXTLINE(google-explicit-constructor)
    operator const std::vector<Item>&() const noexcept { return *items_; }
    const std::vector<Item>& items() const noexcept { return *items_; }

    const_iterator begin() const noexcept { return items_->begin(); }
    const_iterator end() const noexcept { return items_->end(); }
    std::size_t size() const noexcept { return items_->size(); }
    bool empty() const noexcept { return items_->empty(); }
    const Item& operator[](std::size_t index) const { return (*items_)[index]; }
    const Item& front() const { return items_->front(); }
    const Item& back() const { return items_->back(); }

    void clear() { items_ = std::make_shared<const std::vector<Item>>(); }

    // Whether both are the one list, not merely equal ones.
    bool sameListAs(const SharedList& other) const noexcept { return items_ == other.items_; }

    friend bool operator==(const SharedList& left, const SharedList& right) {
        return left.items_ == right.items_ || *left.items_ == *right.items_;
    }
    friend bool operator==(const SharedList& left, const std::vector<Item>& right) {
        return *left.items_ == right;
    }

private:
    std::shared_ptr<const std::vector<Item>> items_;
};

} // namespace quorvel
