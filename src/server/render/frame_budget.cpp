#include "server/render/frame_budget.hpp"

#include "common/log.hpp"
#include "process/worker.hpp"

namespace server {

namespace {

// Holds the budget's mutex for a scope; the condition variable waits on it.
class Locked {
 public:
  explicit Locked(pthread_mutex_t& m) : m_(m) { ::pthread_mutex_lock(&m_); }
  ~Locked() {
    if (held_) ::pthread_mutex_unlock(&m_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  void unlock() {
    ::pthread_mutex_unlock(&m_);
    held_ = false;
  }
  void lock() {
    ::pthread_mutex_lock(&m_);
    held_ = true;
  }

 private:
  pthread_mutex_t& m_;
  bool held_ = true;
};

}  // namespace

ByteBudget::ByteBudget(std::uint64_t capacity) : capacity_(capacity) {
  pthread_mutexattr_t ma;
  ::pthread_mutexattr_init(&ma);
  ::pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  ::pthread_mutex_init(&mutex_, &ma);
  ::pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  ::pthread_condattr_init(&ca);
  ::pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  ::pthread_cond_init(&cv_, &ca);
  ::pthread_condattr_destroy(&ca);
}

ByteBudget::~ByteBudget() {
  ::pthread_cond_destroy(&cv_);
  ::pthread_mutex_destroy(&mutex_);
}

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
  Locked lock(mutex_);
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
  while (!served()) ::pthread_cond_wait(&cv_, &mutex_);
  used_ += bytes;
  ++serving_;
  lock.unlock();
  // The next in line may fit as well.
  ::pthread_cond_broadcast(&cv_);
  return Lease(this, bytes);
}

void ByteBudget::give_back(std::uint64_t bytes) {
  {
    Locked lock(mutex_);
    used_ -= bytes;
  }
  ::pthread_cond_broadcast(&cv_);
}

std::uint64_t ByteBudget::in_use() const {
  Locked lock(mutex_);
  return used_;
}

ByteBudget& frame_byte_budget() {
  // Never unmapped or destroyed: frame jobs may outlive static teardown.
  // Without shared memory the workers each count their own.
  static ByteBudget* budget = [] {
    auto shared = process::SharedWithWorkers<ByteBudget>::make(kFrameBytesInFlight);
    return shared ? shared->release() : new ByteBudget(kFrameBytesInFlight);
  }();
  return *budget;
}

}  // namespace server
