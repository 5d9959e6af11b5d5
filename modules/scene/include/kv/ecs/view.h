#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "kv/ecs/registry.h"

namespace kv::ecs {

// Iterates the entities that carry every listed component, in the dense order of the first
// type's pool. The end is fixed when the view is built, so the loop body must not add to the
// first pool. Building a view creates any missing pool (empty) and allocates nothing else.
template <typename First, typename... Rest>
class View {
 public:
  explicit View(Registry& registry)
      : first_(&registry.pool<First>()), rest_(&registry.pool<Rest>()...), end_(first_->size()) {}

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entity;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entity*;
    using reference = Entity;

    Iterator() = default;
    Iterator(const View* view, std::size_t pos) : view_(view), pos_(pos) { skip_(); }

    Entity operator*() const { return view_->first_->entities()[pos_]; }
    Iterator& operator++() {
      ++pos_;
      skip_();
      return *this;
    }
    Iterator operator++(int) {
      Iterator copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

   private:
    void skip_() {
      // A first pool that shrank during the loop ends the iteration instead of reading past
      // its end.
      const std::size_t limit = std::min(view_->end_, view_->first_->size());
      while (pos_ < limit && !view_->all_contain_(view_->first_->entities()[pos_])) {
        ++pos_;
      }
      if (pos_ >= limit) {
        pos_ = view_->end_;
      }
    }

    const View* view_ = nullptr;
    std::size_t pos_ = 0;
  };

  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, end_); }

  template <typename T>
  T& get(Entity e) const {
    if constexpr (std::is_same_v<T, First>) {
      return first_->get(e);
    } else {
      return std::get<ComponentPool<T>*>(rest_)->get(e);
    }
  }

 private:
  bool all_contain_(Entity e) const {
    return first_->contains(e) &&
           std::apply([e](auto*... p) { return (p->contains(e) && ...); }, rest_);
  }

  ComponentPool<First>* first_;
  std::tuple<ComponentPool<Rest>*...> rest_;
  std::size_t end_;
};

}  // namespace kv::ecs
