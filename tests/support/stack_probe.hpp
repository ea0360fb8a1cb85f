#pragma once
// How much stack a piece of code uses: it runs on a thread of its own whose
// stack is painted with a pattern first; afterwards the lowest byte that no
// longer holds the pattern marks the deepest point reached.

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace qm_test {

// Bytes of stack `fn` used at its deepest, run on a thread with `stack_bytes`
// of stack (0 when the thread could not be started). The thread has no
// overflow guard: give it room to spare.
inline std::size_t stack_used_by(const std::function<void()>& fn, std::size_t stack_bytes) {
  constexpr unsigned char kPaint = 0xA5;
  void* base =
      ::mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return 0;
  std::memset(base, kPaint, stack_bytes);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, base, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started =
      pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  std::size_t used = 0;
  if (started) {
    pthread_join(thread, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(base);
    std::size_t untouched = 0;
    while (untouched < stack_bytes && bytes[untouched] == kPaint) ++untouched;
    used = stack_bytes - untouched;
  }
  ::munmap(base, stack_bytes);
  return used;
}

}  // namespace qm_test
