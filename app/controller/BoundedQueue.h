// A first-in, first-out queue of fixed capacity, where an element may also be put before the
// others. Adding to a full queue is refused; nothing is ever evicted to make room.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace gw {

template <typename Element>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    std::size_t count() const { return storage_.size(); }
    bool empty() const { return storage_.empty(); }

    // False (and nothing stored) when the queue already holds `capacity` elements.
    [[nodiscard]] bool append(Element element) {
        if (storage_.size() >= capacity_) return false;
        storage_.push_back(std::move(element));
        return true;
    }

    // Puts the element before every other, to come out first; false (and nothing stored) when the
    // queue is full.
    [[nodiscard]] bool prepend(Element element) {
        if (storage_.size() >= capacity_) return false;
        storage_.push_front(std::move(element));
        return true;
    }

    // The element that comes out next, left in place; null when empty.
    const Element* first() const { return storage_.empty() ? nullptr : &storage_.front(); }

    // The first element, oldest first, that `matches`, left in place; null when none does.
    template <typename Predicate>
    Element* findFirst(Predicate matches) {
        for (Element& element : storage_) {
            if (matches(element)) return &element;
        }
        return nullptr;
    }

    // The oldest element, removed; nothing when empty.
    std::optional<Element> removeFirst() {
        if (storage_.empty()) return std::nullopt;
        Element first = std::move(storage_.front());
        storage_.pop_front();
        return first;
    }

    // Every element, oldest first; the queue is empty afterwards and keeps its capacity.
    std::vector<Element> takeAll() {
        std::vector<Element> all(std::make_move_iterator(storage_.begin()), std::make_move_iterator(storage_.end()));
        storage_.clear();
        return all;
    }

private:
    std::size_t capacity_;
    std::deque<Element> storage_;
};

}  // namespace gw
