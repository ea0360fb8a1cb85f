// Function calls in number expressions.

#include "engine/eval_context.hpp"

namespace engine {

// Every call of every expression comes through here.
common::Result<double> eval_call(const FloatCall&, const EvalContext&) {
  return common::Error("function calls are not available yet");
}

}  // namespace engine
