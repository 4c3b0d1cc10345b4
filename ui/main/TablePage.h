// One page of a pane's list: which page, how many rows a page holds and how many rows the whole
// (filtered) list has. The owning pane keeps the list; the page says which rows of it to show.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace gw {

struct TablePage {
    int index = 0;  // zero-based
    int size = 1;   // rows per page, at least 1
    int total = 0;  // rows in the whole list

    bool operator==(const TablePage&) const = default;

    // The rows of this page: empty past the end, the list itself when the page covers all of it.
    template <typename T>
    std::vector<T> slice(const std::vector<T>& list) const {
        const std::size_t length = list.size();
        const std::size_t start = std::size_t(std::max(0, std::min(total, index * size)));
        const std::size_t end = std::min(std::size_t(std::max(0, std::min(total, int(start) + size))), length);
        if (start >= length) return {};
        if (start == 0 && end == length) return list;
        return std::vector<T>(list.begin() + std::ptrdiff_t(start), list.begin() + std::ptrdiff_t(end));
    }
};

}  // namespace gw
