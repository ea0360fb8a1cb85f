/*
 * Implements member lookup, the bump arena behind Document and the conversion to OwnedValue. alloc
 * hands out pieces of blocks from current_ onward and appends a new block when none has room;
 * clear only rewinds the blocks, so later allocations reuse the same memory.
 */
#include "common/json_value.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace common::json {

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members()) {
    // Returns the first match, so a later member with the same key is never found here.
    if (same_key(m.key, key)) return &m.value;
  }
  return nullptr;
}

void Document::clear() {
  // Memory is kept; values read before clear point into storage that later allocations overwrite.
  for (Block& b : blocks_) b.used = 0;
  current_ = 0;
  root_ = Value{};
}

std::size_t Document::reserved_bytes() const {
  std::size_t n = 0;
  for (const Block& b : blocks_) n += b.size;
  return n;
}

void* Document::alloc(std::size_t bytes) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  constexpr std::size_t kBlock = 16 * 1024;
  // Rounds up to the alignment so every piece stays aligned: with an alignment of 16, a request of
  // 20 bytes takes 32.
  bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
  // A zero-byte request still advances used, so each call returns a distinct pointer.
  if (bytes == 0) bytes = kAlign;
  while (current_ < blocks_.size()) {
    Block& b = blocks_[current_];
    if (b.size - b.used >= bytes) {
      void* p = reinterpret_cast<char*>(b.mem.get()) + b.used;
      b.used += bytes;
      return p;
    }
    // A big request that does not fit a kept block gets a block of its own
    // further on; smaller ones move to the next block.
    ++current_;
  }
  // A request larger than kBlock gets a block of exactly its rounded size; size stays a multiple
  // of kAlign, so the division below is exact.
  std::size_t size = std::max(kBlock, bytes);
  Block b;
  b.mem.reset(new std::max_align_t[size / kAlign]);
  b.size = size;
  b.used = bytes;
  void* p = b.mem.get();
  blocks_.push_back(std::move(b));
  current_ = blocks_.size() - 1;
  return p;
}

OwnedValue to_owned(const Value& value) {
  OwnedValue out;
  switch (value.kind) {
    case Kind::Null:
      break;
    case Kind::Bool:
      out.v = value.boolean;
      break;
    case Kind::UInt:
      out.v = value.uint;
      break;
    case Kind::Int:
      out.v = value.sint;
      break;
    case Kind::Float:
      out.v = value.real;
      break;
    case Kind::String:
      out.v = std::string(value.str());
      break;
    case Kind::Array: {
      OwnedValue::Array items;
      items.reserve(value.count);
      for (const Value& e : value.elements()) items.push_back(to_owned(e));
      out.v = std::move(items);
      break;
    }
    case Kind::Object: {
      OwnedValue::Object fields;
      fields.reserve(value.count);
      // Repeated keys are rare; index the keys only when a scan would be slow.
      std::unordered_map<std::string_view, std::size_t> index;
      // Objects of up to 16 members are merged by a linear scan of the fields so far; from 17
      // members a hash index on the key views is built.
      const bool indexed = value.count > 16;
      for (const Member& m : value.members()) {
        std::size_t at = fields.size();
        if (indexed) {
          auto [it, fresh] = index.emplace(m.key, fields.size());
          if (!fresh) at = it->second;
        } else {
          for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].first == m.key) {
              at = k;
              break;
            }
          }
        }
        // A repeated key replaces the earlier value in place, keeping its first position.
        if (at < fields.size()) {
          fields[at].second = to_owned(m.value);
        } else {
          fields.emplace_back(std::string(m.key), to_owned(m.value));
        }
      }
      out.v = std::move(fields);
      break;
    }
  }
  return out;
}

}  // namespace common::json
