/*
 * Holds text in one heap block: a Header with an atomic count and the length, followed by the
 * bytes and a terminating NUL. Copies share the block and raise the count; the holder that drops
 * the count from 1 destroys and frees it. A default or empty-text SharedStr holds no block, and
 * every accessor treats a null rep_ as the empty string.
 */
#pragma once
// An immutable string shared by an atomic reference count: copying shares the
// text, it never copies it. One allocation holds the count, the length and the
// bytes. The empty string needs no allocation.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace common {

class SharedStr {
 public:
  SharedStr() noexcept = default;
  explicit SharedStr(std::string_view text) {
    if (text.empty()) return;
    // Room for the header, the bytes and a NUL so c_str can hand out the buffer directly: "abc"
    // takes sizeof(Header) + 4 bytes.
    void* mem = ::operator new(sizeof(Header) + text.size() + 1);
    rep_ = new (mem) Header{{1}, text.size()};
    char* bytes = data_of(rep_);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
  }
  explicit SharedStr(const char* text) : SharedStr(std::string_view(text)) {}
  explicit SharedStr(const std::string& text) : SharedStr(std::string_view(text)) {}

  SharedStr(const SharedStr& o) noexcept : rep_(o.rep_) {
    // Relaxed suffices: the source already holds a reference, so the block cannot be freed
    // meanwhile.
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedStr(SharedStr&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  SharedStr& operator=(const SharedStr& o) noexcept {
    // Copy-and-swap: the count rises before tmp's destructor releases the old block, so
    // self-assignment keeps the text alive.
    SharedStr tmp(o);
    swap(tmp);
    return *this;
  }
  SharedStr& operator=(SharedStr&& o) noexcept {
    SharedStr tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~SharedStr() { release(); }

  void swap(SharedStr& o) noexcept { std::swap(rep_, o.rep_); }

  [[nodiscard]] std::string_view view() const noexcept {
    return rep_ ? std::string_view(data_of(rep_), rep_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  [[nodiscard]] const char* c_str() const noexcept { return rep_ ? data_of(rep_) : ""; }
  [[nodiscard]] const char* data() const noexcept { return c_str(); }
  [[nodiscard]] std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] std::string str() const { return std::string(view()); }

  // True when both hold the very same allocation (or both are empty).
  [[nodiscard]] bool same_object(const SharedStr& o) const noexcept { return rep_ == o.rep_; }
  // Number of holders of the text; 0 for the empty string.
  [[nodiscard]] long use_count() const noexcept {
    return rep_ ? static_cast<long>(rep_->refs.load(std::memory_order_relaxed)) : 0;
  }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    // The same block, or both empty, is equal without comparing bytes.
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SharedStr& a, const SharedStr& b) noexcept { return a.view() <=> b.view(); }

 private:
  struct Header {
    std::atomic<std::size_t> refs;
    std::size_t size;
  };
  static char* data_of(Header* h) noexcept { return reinterpret_cast<char*>(h + 1); }

  void release() noexcept {
    // acq_rel orders every other holder's earlier reads before the destruction done by the holder
    // that drops the count from 1.
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      rep_->~Header();
      ::operator delete(rep_);
    }
    rep_ = nullptr;
  }

  Header* rep_ = nullptr;
};

}  // namespace common

template <>
struct std::hash<common::SharedStr> {
  std::size_t operator()(const common::SharedStr& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
