#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quoravel::platform::ui {

// Off-screen objects kept for reuse, by identifier (a table's cells, by
// reuse identifier). Main thread; owned by its table.
template <class T>
class ReusePool {
public:
    void enqueue(const std::string& identifier, std::shared_ptr<T> item) {
        if (item)
            pool_[identifier].push_back(std::move(item));
    }
    // The most recently enqueued one, or none.
    std::shared_ptr<T> dequeue(const std::string& identifier) {
        auto it = pool_.find(identifier);
        if (it == pool_.end() || it->second.empty())
            return nullptr;
        auto item = std::move(it->second.back());
        it->second.pop_back();
        return item;
    }
    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& [id, items] : pool_)
            n += items.size();
        return n;
    }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& [id, items] : pool_)
            for (const auto& item : items)
                f(item);
    }
    void clear() { pool_.clear(); }

private:
    std::unordered_map<std::string, std::vector<std::shared_ptr<T>>> pool_;
};

} // namespace quoravel::platform::ui
