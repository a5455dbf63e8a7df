// A set of small numbers kept as a list, the first few inside the object.
//
// Holds the roles of one user as numbers of role slots. Most users hold one
// to four roles, which then live beside the user's key with no allocation of
// their own; membership is a scan, fine for the sets a user holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace zorv::auth {

class SlotList {
 public:
  SlotList() noexcept = default;
  SlotList(SlotList&& o) noexcept : size_(o.size_), cap_(o.cap_) {
    if (o.on_heap()) {
      heap_ = o.heap_;
    } else {
      std::memcpy(inline_, o.inline_, sizeof inline_);
    }
    o.size_ = 0;
    o.cap_ = kInline;
  }
  SlotList& operator=(SlotList&& o) noexcept {
    if (this != &o) {
      this->~SlotList();
      new (this) SlotList(std::move(o));
    }
    return *this;
  }
  SlotList(const SlotList&) = delete;
  SlotList& operator=(const SlotList&) = delete;
  ~SlotList() {
    if (on_heap()) delete[] heap_;
  }

  std::uint32_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint32_t* begin() const noexcept { return on_heap() ? heap_ : inline_; }
  const std::uint32_t* end() const noexcept { return begin() + size_; }

  bool contains(std::uint32_t v) const noexcept { return std::find(begin(), end(), v) != end(); }

  // Adds `v`; false when it was there already.
  bool insert(std::uint32_t v) {
    if (contains(v)) return false;
    if (size_ == cap_) grow();
    data()[size_++] = v;
    return true;
  }

  // Removes `v`, keeping the order of the others; false when it was absent.
  bool erase(std::uint32_t v) noexcept {
    std::uint32_t* d = data();
    std::uint32_t* it = std::find(d, d + size_, v);
    if (it == d + size_) return false;
    std::copy(it + 1, d + size_, it);
    --size_;
    return true;
  }

 private:
  static constexpr std::uint32_t kInline = 4;

  bool on_heap() const noexcept { return cap_ > kInline; }
  std::uint32_t* data() noexcept { return on_heap() ? heap_ : inline_; }

  void grow() {
    const std::uint32_t cap = cap_ * 2;
    auto* fresh = new std::uint32_t[cap];
    std::copy(begin(), end(), fresh);
    if (on_heap()) delete[] heap_;
    heap_ = fresh;
    cap_ = cap;
  }

  std::uint32_t size_ = 0;
  std::uint32_t cap_ = kInline;
  union {
    std::uint32_t inline_[kInline] = {};
    std::uint32_t* heap_;
  };
};

}  // namespace zorv::auth
