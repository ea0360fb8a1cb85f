#include "server/render/frame_budget.hpp"

#include "common/log.hpp"

namespace server {

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    release();
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
  }
  return *this;
}

void ByteBudget::Lease::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
}

ByteBudget::Lease ByteBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  auto served = [&] {
    return serving_ == ticket && (used_ == 0 || bytes <= capacity_ - std::min(used_, capacity_));
  };
  if (!served()) {
    // A frame held back here explains a slow preview or export: others'
    // pixmaps fill the budget. The line is written outside the lock, the
    // request already in line.
    const std::uint64_t in_use = used_;
    const std::uint64_t ahead = ticket - serving_;
    lock.unlock();
    QM_DEBUG("server::render", "frame waits for the pixmap budget", common::log::field("bytes", bytes),
             common::log::field("in_use", in_use), common::log::field("ahead", ahead));
    lock.lock();
  }
  cv_.wait(lock, served);
  used_ += bytes;
  ++serving_;
  lock.unlock();
  // The next in line may fit as well.
  cv_.notify_all();
  return Lease(this, bytes);
}

void ByteBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  cv_.notify_all();
}

std::uint64_t ByteBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

ByteBudget& frame_byte_budget() {
  static ByteBudget* budget = new ByteBudget(kFrameBytesInFlight);  // frame jobs may outlive static teardown
  return *budget;
}

}  // namespace server
