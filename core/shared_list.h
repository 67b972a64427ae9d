#pragma once

// An immutable list shared by reference count: copying one copies a pointer.
// A list that several holders keep (the issues library, in the store and in
// the store's report record; the issue tables, in the store and in what a
// reader takes of them) is then held once however often it is handed on.
// Nothing changes the elements while any holder can see them: a holder that
// needs another list makes a new one and puts it in place of its own. Reads
// are those of a const std::vector, which it converts to by reference, so
// code that reads a list does not see it. The count is atomic: a list may be
// copied on one thread while another drops its copy.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace orv {

template <class T> class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    SharedList() = default;
    // Takes the elements over. Explicit: it allocates the shared block (an
    // empty list takes none).
    explicit SharedList(std::vector<T> items)
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items)))
    {
    }
    explicit SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
    // Replaces the list whole; what it held before stays with its other holders.
    SharedList& operator=(std::vector<T> items)
    {
        SharedList(std::move(items)).swap(*this);
        return *this;
    }
    SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

    const std::vector<T>& items() const noexcept { return items_ ? *items_ : none(); }
    operator const std::vector<T>&() const noexcept { return items(); }

    std::size_t size() const noexcept { return items().size(); }
    bool empty() const noexcept { return items().empty(); }
    const_iterator begin() const noexcept { return items().begin(); }
    const_iterator end() const noexcept { return items().end(); }
    const T& operator[](std::size_t i) const { return items()[i]; }
    const T& front() const { return items().front(); }
    const T& back() const { return items().back(); }

    // A plain copy that belongs to the caller.
    std::vector<T> copy() const { return items(); }

    void swap(SharedList& other) noexcept { items_.swap(other.items_); }
    friend void swap(SharedList& a, SharedList& b) noexcept { a.swap(b); }

    // Compares the elements, not where they are kept.
    friend bool operator==(const SharedList& a, const SharedList& b) { return a.items() == b.items(); }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

private:
    static const std::vector<T>& none() noexcept
    {
        static const std::vector<T> list;
        return list;
    }

    std::shared_ptr<const std::vector<T>> items_;
};

} // namespace orv
