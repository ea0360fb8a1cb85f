#pragma once
// Failures are values with a message. A layer that passes a failure on makes
// a new message from its own prefix and the inner message; the kind and the
// errno go with it.

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// What a caller may act on (a 404 for a missing file, a fallback where a
// directory may not be written, a refusal worded its own way). The message
// is what people read; a caller decides on the kind, never on the text.
// Most failures are `other`: nobody tells them apart.
enum class ErrorKind : std::uint8_t {
  other,
  not_found,         // ENOENT
  exists,            // EEXIST
  access_denied,     // EACCES
  too_large,         // beyond a bound: a file, a request body
  invalid_input,     // a document that does not parse (JSON, a sequence, an archive)
  invalid_data,      // bytes that should be UTF-8 text and are not
  io,                // any other failure of the system (with its errno) or of a connection
  interrupted,       // stopped by SIGINT or SIGTERM
  cannot_draw,       // a frame whose pixmap cannot be made
  module_missing,    // a module of ours that cannot be loaded (missing, unusable, not of this build)
  ended_abnormally,  // a blocking job ended by an escaped exception
  worker_ended,  // a worker process ended without its work: `errnum` is its wait status (process/worker.hpp)
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
  int errnum = 0;  // the system's errno behind the failure, when there is one (for `worker_ended`: see there)

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::other, int err = 0)
      : message(std::move(msg)), kind(k), errnum(err) {}

  // "prefix" + inner message, e.g. Error("x").prefixed("scene 0: ").
  [[nodiscard]] Error prefixed(std::string_view prefix) const {
    std::string m;
    m.reserve(prefix.size() + message.size());
    m.append(prefix);
    m.append(message);
    return Error(std::move(m), kind, errnum);
  }

  // The same message as a failure of another kind: a layer that knows what
  // the inner failure means to its callers (a sequence file that cannot be
  // read is the request's fault).
  [[nodiscard]] Error as(ErrorKind k) && {
    kind = k;
    return std::move(*this);
  }
};

// Errors are copied and moved along every layer: a message and two words.
static_assert(sizeof(Error) <= sizeof(std::string) + 8);

// A value or the failure that stands in its place. The failure is an
// `Error` everywhere but at an edge whose failures are answers of their own
// (an HTTP request's refusal: server/http/extract.hpp), which names its
// type `E`; the QM_TRY macros pass either on alike.
template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a value and its failure are told apart by their types");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E err) : v_(std::in_place_index<1>, std::move(err)) {}      // NOLINT

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return *std::get_if<1>(&v_);
  }
  E&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&v_));
  }

 private:
  std::variant<T, E> v_;
};

// Result<void>: success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E err) : err_(std::move(err)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(failed_);
    return err_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(err_);
  }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace common

// Propagate a failure: QM_TRY(auto x, expr) or QM_TRY_VOID(expr).
#define QM_CONCAT_INNER(a, b) a##b
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
#define QM_TRY(decl, expr) QM_TRY_IMPL(QM_CONCAT(qm_try_, __LINE__), decl, expr)
#define QM_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define QM_TRY_VOID(expr)                                   \
  do {                                                      \
    auto qm_try_v = (expr);                                 \
    if (!qm_try_v.ok()) return std::move(qm_try_v).error(); \
  } while (0)

// The same inside a coroutine: QM_CO_TRY(auto x, co_await job()) or
// QM_CO_TRY_VOID(co_await job()). The awaited expression runs once.
#define QM_CO_TRY(decl, expr) QM_CO_TRY_IMPL(QM_CONCAT(qm_co_try_, __LINE__), decl, expr)
#define QM_CO_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                               \
  if (!tmp.ok()) co_return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define QM_CO_TRY_VOID(expr)                                         \
  do {                                                               \
    auto qm_co_try_v = (expr);                                       \
    if (!qm_co_try_v.ok()) co_return std::move(qm_co_try_v).error(); \
  } while (0)
